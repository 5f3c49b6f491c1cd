// The first step of a download: the 79-byte header goes out until the receiver
// acknowledges it, then the receiver judges it with an ident verdict frame.
#pragma once

#include <cstdint>

#include "dld/header.h"
#include "link/link.h"

namespace korbalind::download {

inline constexpr std::uint8_t kNoVerdict = 255;
// No verdict came within link::kVerdictBound.
inline constexpr std::uint8_t kVerdictTimedOut = 254;

// Returns the status code of the verdict as a byte: 8 accepted, 7 ident check failed
// (also for a header without its 0x11 marker and for ten unacknowledged attempts),
// 6 different mode, another code the receiver's frame stood for, 255 when the verdict
// wait ended without one (a frame of no code, a stop), 254 when none came in time.
std::uint8_t SendDownloadHeader(link::Link& link, const dld::DownloadHeader& header);

}  // namespace korbalind::download
