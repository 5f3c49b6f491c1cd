// The serial port on Windows, through the Win32 communications API in overlapped mode.
#pragma once

#include <windows.h>

#include <vector>

#include "serial/port.h"

namespace korbalind::serial {

class Win32Port final : public Port {
  public:
    Win32Port() = default;
    ~Win32Port() override;
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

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
    [[nodiscard]] int PortHandle() const override;

  private:
    Status Configure();
    // Moves what the driver holds into pending_; false when the device vanished.
    bool Collect();
    // Waits up to timeout for a byte-received event; false when the device vanished.
    bool AwaitArrival(std::chrono::milliseconds timeout);
    // Ends a port-event wait still pending, so its record can be reused or freed.
    void EndArrivalWait();
    // A failed call: the device vanished when the error says so, else a plain failure.
    void Failed(const char* call, DWORD error);
    void Vanished(const std::string& cause);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool open_ = false;
    std::string device_;
    std::string lastError_;
    // Bytes received and not yet taken: the input queue as PeekInput shows it.
    std::vector<std::uint8_t> pending_;

    // One manual-reset event per kind of overlapped call, made at open.
    HANDLE readEvent_ = nullptr;
    HANDLE writeEvent_ = nullptr;
    HANDLE arrivalEvent_ = nullptr;
    // The byte-received wait outlives a WaitInput that timed out: its record must stay.
    OVERLAPPED arrival_{};
    DWORD arrivalMask_ = 0;
    bool arrivalPending_ = false;
};

}  // namespace korbalind::serial
