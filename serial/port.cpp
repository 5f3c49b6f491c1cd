/*
 * Gives every platform's port the same exact-count read, built on its WaitInput, PeekInput and
 * ConsumeInput, and words the message for a line that went down.
 */
#include "serial/port.h"

#include <algorithm>

namespace korbalind::serial {

int Port::ReadPort(std::span<std::uint8_t> out) {
    if (out.size() > kMaxTransfer || !PortOpen()) {
        return -1;
    }
    WaitInput(out.size(), std::chrono::microseconds(0));
    const auto waiting = PeekInput();
    if (waiting.size() == out.size()) {
        // Copied before it is consumed: the peeked span is valid only until the next call.
        std::copy(waiting.begin(), waiting.end(), out.begin());
        ConsumeInput(out.size());
        return static_cast<int>(out.size());
    }
    if (waiting.size() > out.size()) {
        ConsumeInput(waiting.size());
    }
    return -1;
}

std::string Port::HangUpText(const std::string& device, const std::string& cause) {
    std::string text = "serial port ";
    text.append(device).append(" hung up");
    if (!cause.empty()) {
        text.append(" (").append(cause).append(")");
    }
    return text.append(": the cable or adapter was disconnected");
}

}  // namespace korbalind::serial
