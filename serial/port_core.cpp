#include "serial/port_core.h"

#include <algorithm>

namespace korbalind::serial {
namespace {

// Bits on the wire per byte at 8E1: start, 8 data, parity, stop.
constexpr std::size_t kBitsPerByte = 11;
constexpr std::size_t kBitsPerSecond = 115200;
// What a driver and an adapter may add to a write's wire time before it is stuck.
constexpr std::chrono::milliseconds kDriverMargin(1000);

// Wire time of n bytes plus the driver's margin.
std::chrono::milliseconds WireBound(std::size_t bytes) {
    return kDriverMargin + std::chrono::milliseconds(bytes * kBitsPerByte * 1000 / kBitsPerSecond);
}

// A wait longer than this is a wait without end; it keeps the deadline's sum in range.
constexpr auto kLongestWait = std::chrono::hours(24 * 365);

std::string StuckText(const std::string& device, const char* what) {
    return "serial port " + device + " " + what + " (stuck adapter?)";
}

std::string FailedText(const std::string& device, const std::string& cause) {
    return "serial port " + device + " failed (" + cause + ")";
}

}  // namespace

Status PortCore::OpenPort(const std::string& device) {
    ClosePort();
    device_ = device;
    lastError_.clear();
    lineErrors_ = {};
    if (auto opened = OpenDevice(device); !opened) {
        CloseDevice();
        return opened;
    }
    open_ = true;
    NotifyState(true);
    DeviceOpened();
    return Ok();
}

void PortCore::ClosePort() {
    const bool wasOpen = open_;
    open_ = false;
    pending_.clear();
    CloseDevice();
    if (wasOpen) {
        NotifyState(false);
    }
}

void PortCore::Lose(const std::string& reason) {
    lastError_ = reason;
    auto arrived = std::move(pending_);
    ClosePort();
    pending_ = std::move(arrived);
}

void PortCore::EndWith(const IoResult& result, const char* stuckWhat) {
    switch (result.io) {
        case Io::Done:
        case Io::Stopped:
            // A stop ends the call, not the port: the run that asked for it closes it.
            return;
        case Io::TimedOut:
            Lose(StuckText(device_, stuckWhat));
            return;
        case Io::Gone:
            // However the loss shows (hang-up, an error on read or write), one message.
            Lose(HangUpText(device_, result.cause));
            return;
        case Io::Failed:
            Lose(FailedText(device_, result.cause));
            return;
    }
}

std::intptr_t PortCore::StopHandle() const {
    return Stop() != nullptr ? Stop()->WaitHandle() : -1;
}

void PortCore::CountLineErrors(const LineErrorCounts& seen) {
    if (seen.parity == 0 && seen.framing == 0 && seen.overrun == 0) {
        return;
    }
    lineErrors_.parity += seen.parity;
    lineErrors_.framing += seen.framing;
    lineErrors_.overrun += seen.overrun;
    TraceNote("line errors on " + device_ + ": parity " + std::to_string(lineErrors_.parity) +
              ", framing " + std::to_string(lineErrors_.framing) + ", overrun " +
              std::to_string(lineErrors_.overrun));
}

Status PortCore::PurgePort() {
    pending_.clear();
    if (!PurgeHeldInput()) {
        return Error{device_ + " did not discard the input it held"};
    }
    return Ok();
}

void PortCore::ConsumeInput(std::size_t count) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(count, pending_.size())));
}

bool PortCore::Collect() {
    const std::size_t before = pending_.size();
    const IoResult read = ReadHeld(pending_);
    Trace(Direction::Received, std::span<const std::uint8_t>(pending_).subspan(before));
    if (read.io != Io::Done) {
        EndWith(read, "does not deliver its data");
        return false;
    }
    return true;
}

void PortCore::WaitInput(std::size_t count, std::chrono::microseconds timeout) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::min<std::chrono::microseconds>(timeout, kLongestWait));
    if (!open_ || !Collect()) {
        return;
    }
    while (pending_.size() < count && !StopRequested()) {
        const IoResult waited = AwaitInput(deadline);
        if (waited.io == Io::TimedOut) {
            // A driver whose signal went missing still holds what came: one last look
            // makes a lost wake-up cost time, not the unit.
            Collect();
            return;
        }
        if (waited.io == Io::Stopped) {
            return;
        }
        if (waited.io != Io::Done) {
            EndWith(waited, "does not deliver its data");
            return;
        }
        // Each arrival wakes the wait, which takes what came and goes on waiting.
        if (!Collect()) {
            return;
        }
    }
}

// A write that ended early: how the line failed, or the stop that ended it.
Error PortCore::WriteFailed() const {
    return Error{lastError_.empty() ? "the run was stopped" : lastError_};
}

Status PortCore::WritePort(std::span<const std::uint8_t> bytes) {
    // What is not discarded now is judged as noise by the next wait.
    (void)PurgePort();
    if (Status refused = RefusedWrite(bytes.size()); !refused) {
        return refused;
    }
    const auto deadline = Clock::now() + WireBound(bytes.size());
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const IoResult written = WriteSome(bytes.subspan(sent), deadline);
        const std::size_t moved = std::min(written.moved, bytes.size() - sent);
        Trace(Direction::Sent, bytes.subspan(sent, moved));
        sent += moved;
        if (written.io != Io::Done) {
            EndWith(written, "does not take data");
            return WriteFailed();
        }
        if (moved == 0) {
            EndWith({Io::TimedOut, 0, {}}, "does not take data");
            return WriteFailed();
        }
    }
    // The unit is sent only when it has left the output queue.
    const IoResult drained = DrainOutput(Clock::now() + WireBound(sent));
    if (drained.io != Io::Done) {
        EndWith(drained, "does not send its data");
        return WriteFailed();
    }
    return Ok();
}

}  // namespace korbalind::serial
