// The serial port on POSIX systems: the system calls behind the shared port core,
// through termios and poll.
#pragma once

#include <linux/serial.h>

#include "serial/port_core.h"

namespace korbalind::serial {

class PosixPort final : public PortCore {
  public:
    PosixPort() = default;
    ~PosixPort() override;
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    [[nodiscard]] int PortHandle() const override { return fd_; }

  private:
    Status OpenDevice(const std::string& device) override;
    void DeviceOpened() override;
    void CloseDevice() override;
    IoResult ReadHeld(std::vector<std::uint8_t>& into) override;
    IoResult AwaitInput(Clock::time_point deadline) override;
    IoResult WriteSome(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override;
    IoResult DrainOutput(Clock::time_point deadline) override;
    bool PurgeHeldInput() override;

    Status TakeOwnership(int fd, const std::string& device);
    Status Configure(const std::string& device);
    // Counts the line errors the driver saw since the last look (real ports only).
    void CountDriverErrors();

    int fd_ = -1;
    // Set when we put the tty into exclusive mode; only then do we clear it on close.
    bool exclusive_ = false;
    // The driver's error counters at the last look; unset when it keeps none (a pty).
    bool countersKept_ = false;
    serial_icounter_struct counters_{};
};

}  // namespace korbalind::serial
