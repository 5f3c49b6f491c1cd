// The serial port on POSIX systems, through termios.
#pragma once

#include <vector>

#include "serial/port.h"

namespace korbalind::serial {

class PosixPort final : public Port {
  public:
    PosixPort() = default;
    ~PosixPort() override;
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    Status OpenPort(const std::string& device) override;
    void ClosePort() override;
    [[nodiscard]] bool PortOpen() const override { return open_; }
    bool PurgePort() override;
    int WritePort(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::span<const std::uint8_t> PeekInput() const override { return pending_; }
    void ConsumeInput(std::size_t count) override;
    void WaitInput(std::size_t count, std::chrono::microseconds timeout) override;

    [[nodiscard]] const std::string& Device() const override { return device_; }
    [[nodiscard]] const std::string& LastError() const override { return lastError_; }
    [[nodiscard]] int PortHandle() const override { return fd_; }

  private:
    Status Configure();
    // Moves what the driver holds into pending_; false when the device vanished.
    bool Collect();
    // Reads what poll reported ready; false when the device vanished.
    bool Take(short revents);
    // Moves every byte the driver holds into pending_; false when the device failed.
    bool ReadAvailable();
    void Vanished(const std::string& cause);
    bool Drain(std::size_t bytesWritten);

    Status TakeOwnership(int fd);

    int fd_ = -1;
    bool open_ = false;
    // Set when we put the tty into exclusive mode; only then do we clear it on close.
    bool exclusive_ = false;
    std::string device_;
    std::string lastError_;
    // Bytes received and not yet taken: the input queue as PeekInput shows it.
    std::vector<std::uint8_t> pending_;
};

}  // namespace korbalind::serial
