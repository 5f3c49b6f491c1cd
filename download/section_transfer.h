// Sends the section stream of a download file: each section header record as one
// write, each data block in 1024-byte packets, every unit acknowledged before the
// next goes out. The file is read by position; one packet at a time is in memory.
#pragma once

#include <cstdint>

#include "core/byte_source.h"
#include "link/link.h"

namespace korbalind::download {

struct TransferState {
    std::uint64_t offset = 79;    // the next unit's position in the file
    std::uint32_t sequence = 1;   // the next packet's number, across all sections
    std::uint64_t streamEnd = 0;  // for byte progress only
    // The section being sent is the last: the ACK of its last unit may be proven by the
    // receiver's first erase or program frame instead.
    bool lastSection = false;
    bool resent = false;  // the unit about to go out went before, unanswered
};

// Sends one section header record; true when acknowledged (the offset then moved past it).
bool SendSectionHeader(link::Link& link, const ByteSource& file, TransferState& state);
// Sends the data block at the offset, if there is one; true when sent or absent.
bool SendSectionData(link::Link& link, const ByteSource& file, TransferState& state);
// Sends one packet of length payload bytes from the offset; true when acknowledged.
bool SendDataPacket(link::Link& link, const ByteSource& file, TransferState& state,
                    std::size_t length);

// Sends every section; false after ten unacknowledged headers or packets in a row, a
// short read, or a closed port.
bool TransferSections(link::Link& link, const ByteSource& file, std::uint8_t sectionCount);

}  // namespace korbalind::download
