// Status codes: each ties a status-line text to the 4-byte status frame that carries
// it, where it has one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korbalind::link {

enum class StatusCode : std::uint8_t {
    Connecting = 1,
    ConnectFailed = 2,
    ConnectSuccess = 3,
    Unused4 = 4,
    Verify = 5,
    DifferentMode = 6,
    IdentFailed = 7,
    IdentSuccess = 8,
    Transfer = 9,
    TransferFailed = 10,
    TransferSuccess = 11,
    EraseFlash = 12,
    EraseFailed = 13,
    EraseSuccess = 14,
    ProgramFlash = 15,
    ProgramFailed = 16,
    ProgramSuccess = 17,
    ProgramFlash2 = 18,
    ProgramFailed2 = 19,
    ProgramSuccess2 = 20,
    UpdateFailed = 21,
    UpdateSuccess = 22,
    StartUpload = 23,
    StartDownload = 24,
};

// The status text; empty for the codes that have none.
std::string_view StatusText(StatusCode code);

using StatusFrame = std::array<std::uint8_t, 4>;

// The frame sent for a code, when the code has one.
std::optional<StatusFrame> FrameOf(StatusCode code);

// The code a received frame stands for, by its command and result bytes; nothing for
// frames of no code.
std::optional<StatusCode> FrameToStatusCode(const StatusFrame& frame);

}  // namespace korbalind::link
