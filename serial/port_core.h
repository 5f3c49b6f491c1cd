// What the serial ports of both systems share: the input queue, the waits that block
// until data, their deadline or a stop, the time bound of a write, line-error counts,
// and the texts for a line that went down or an adapter that is stuck. A system's port
// supplies only its system calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/port.h"

namespace korbalind::serial {

// Errors the line itself reported, counted from the port's open on.
struct LineErrorCounts {
    std::uint32_t parity = 0;
    std::uint32_t framing = 0;
    std::uint32_t overrun = 0;
};

class PortCore : public Port {
  public:
    Status OpenPort(const std::string& device) final;
    void ClosePort() final;
    [[nodiscard]] bool PortOpen() const final { return open_; }
    Status PurgePort() final;
    Status WritePort(std::span<const std::uint8_t> bytes) final;
    [[nodiscard]] std::span<const std::uint8_t> PeekInput() const final { return pending_; }
    void ConsumeInput(std::size_t count) final;
    void WaitInput(std::size_t count, std::chrono::microseconds timeout) final;
    [[nodiscard]] const std::string& Device() const final { return device_; }
    [[nodiscard]] const std::string& LastError() const final { return lastError_; }

    [[nodiscard]] const LineErrorCounts& LineErrors() const { return lineErrors_; }

  protected:
    using Clock = std::chrono::steady_clock;

    // How a system call ended. Gone: the device vanished (cause may be empty); Failed:
    // any other refusal, with the system's reason in cause.
    enum class Io { Done, TimedOut, Stopped, Gone, Failed };
    struct IoResult {
        Io io = Io::Done;
        std::size_t moved = 0;
        std::string cause;
    };

    PortCore() = default;

    // The system calls. Each call that waits ends at its deadline, or at once when the
    // port's stop signal (StopHandle) is requested.
    //
    // Opens and configures the device; on failure nothing stays open.
    virtual Status OpenDevice(const std::string& device) = 0;
    // Called once the port is open and announced.
    virtual void DeviceOpened() {}
    // Closes what OpenDevice opened; harmless when nothing is open.
    virtual void CloseDevice() = 0;
    // Appends every byte the driver holds, without waiting.
    virtual IoResult ReadHeld(std::vector<std::uint8_t>& into) = 0;
    // Blocks until the driver may hold input (Done), the deadline or a stop.
    virtual IoResult AwaitInput(Clock::time_point deadline) = 0;
    // Hands some of bytes to the driver (moved), waiting for room until the deadline.
    virtual IoResult WriteSome(std::span<const std::uint8_t> bytes, Clock::time_point deadline) = 0;
    // Waits until what was handed to the driver has left it.
    virtual IoResult DrainOutput(Clock::time_point deadline) = 0;
    // Discards what the driver holds of the input; false when it failed.
    virtual bool PurgeHeldInput() = 0;

    // What a system's wait watches beside the device: the stop signal's descriptor or
    // event, or -1 when there is none.
    [[nodiscard]] std::intptr_t StopHandle() const;
    // Line errors a system call saw; counted and told to the trace.
    void CountLineErrors(const LineErrorCounts& seen);

  private:
    [[nodiscard]] Error WriteFailed() const;
    // Moves what the driver holds into the input queue; false when the port closed.
    bool Collect();
    // Ends the port with a reason; what arrived before stays readable.
    void Lose(const std::string& reason);
    // A call that did not end with Done: closes the port unless it was a stop.
    void EndWith(const IoResult& result, const char* stuckWhat);

    bool open_ = false;
    std::string device_;
    std::string lastError_;
    // Bytes received and not yet taken: the input queue as PeekInput shows it.
    std::vector<std::uint8_t> pending_;
    LineErrorCounts lineErrors_;
};

}  // namespace korbalind::serial
