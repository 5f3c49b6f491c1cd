// The receiver's own 79-byte header at the start of an upload: acknowledged, tested
// against its CRC, marked with the upload's type code and block count, written as the
// start of the new file.
#pragma once

#include <chrono>
#include <cstdint>

#include "session/run_context.h"
#include "upload/upload_sink.h"

namespace korbalind::upload {

// How long one attempt waits for the header before it answers NAK.
inline constexpr std::chrono::milliseconds kHeaderWait{1001};

// Returns 8 when the header was accepted and written, 7 otherwise.
std::uint8_t ReceiveUploadHeader(RunContext& ctx, UploadSink& file);

// Receives the header and tells the receiver and the user the verdict.
bool UploadHeaderExchange(RunContext& ctx, UploadSink& file);

}  // namespace korbalind::upload
