#include "serial/port.h"

#include <algorithm>
#include <string>

namespace korbalind::serial {

Status Port::ReadPort(std::span<std::uint8_t> out) {
    if (out.size() > kMaxTransfer) {
        return Error{"a unit of " + std::to_string(out.size()) + " bytes is longer than one read"};
    }
    if (!PortOpen()) {
        return Error{"the port is closed"};
    }
    WaitInput(out.size(), std::chrono::microseconds(0));
    const auto waiting = PeekInput();
    if (waiting.size() == out.size()) {
        std::copy(waiting.begin(), waiting.end(), out.begin());
        ConsumeInput(out.size());
        return Ok();
    }
    if (waiting.size() > out.size()) {
        ConsumeInput(waiting.size());
        return Error{"more bytes than the unit waited: all were discarded"};
    }
    return Error{"fewer bytes than the unit waited: they stay"};
}

Status Port::RefusedWrite(std::size_t size) const {
    if (size > kMaxTransfer) {
        return Error{"a unit of " + std::to_string(size) + " bytes is longer than one write"};
    }
    if (!PortOpen()) {
        return Error{LastError().empty() ? "the port is closed" : LastError()};
    }
    if (StopRequested()) {
        return Error{"the run was stopped"};
    }
    return Ok();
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
