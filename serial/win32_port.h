// The serial port on Windows: the system calls behind the shared port core, through the
// Win32 communications API in overlapped mode.
#pragma once

#include <windows.h>

#include <memory>

#include "serial/port_core.h"

namespace korbalind::serial {

class Win32Port final : public PortCore {
  public:
    Win32Port() = default;
    ~Win32Port() override;
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    [[nodiscard]] int PortHandle() const override;

  private:
    // One overlapped call's record and its own manual-reset event.
    struct Call {
        OVERLAPPED overlapped{};
        HANDLE event = nullptr;
        Call();
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        void Begin();
    };

    Status OpenDevice(const std::string& device) override;
    void CloseDevice() override;
    IoResult ReadHeld(std::vector<std::uint8_t>& into) override;
    IoResult AwaitInput(Clock::time_point deadline) override;
    IoResult WriteSome(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override;
    IoResult DrainOutput(Clock::time_point deadline) override;
    bool PurgeHeldInput() override;

    static IoResult Failure(const std::string& call, DWORD error);
    Status Configure(const std::string& device);
    // The bytes in the driver's input queue; counts the line errors it reports.
    IoResult QueryInput(DWORD& queued);
    // Waits for a started call until it ends, the deadline, or (watchStop) a stop; a
    // call that did not end is cancelled and its end awaited, bounded.
    IoResult Finish(std::unique_ptr<Call>& call, const char* what, Clock::time_point deadline,
                    bool watchStop);
    // Cancels a started call and waits (bounded) for its end: false when the driver
    // never ended it, and the record is then given up to the driver for good.
    bool Cancel(std::unique_ptr<Call>& call, DWORD& moved);
    // How the byte-received wait stands: ERROR_SUCCESS once it ended, ERROR_IO_INCOMPLETE
    // while it runs, else the error it ended with.
    DWORD ArrivalEnd();
    [[nodiscard]] HANDLE StopEvent() const;
    static bool RunsUnderWine();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    // Made fresh at every open: a record the driver still holds is never used again.
    std::unique_ptr<Call> read_;
    std::unique_ptr<Call> write_;
    // The byte-received wait outlives an input wait that timed out: its record stays.
    std::unique_ptr<Call> arrival_;
    DWORD arrivalMask_ = 0;
    bool arrivalPending_ = false;
    // The driver has signalled a byte received: from then on a wait trusts the event.
    bool arrivalSignals_ = false;
    const bool underWine_ = RunsUnderWine();
};

}  // namespace korbalind::serial
