// The serial port on Windows: the system calls behind the shared port core, through the
// Win32 communications API in overlapped mode.
#pragma once

#include <windows.h>

#include <array>
#include <memory>

#include "serial/port_core.h"
#include "serial/win32_calls.h"

namespace korbalind::serial {

class Win32Port final : public PortCore {
  public:
    explicit Win32Port(Win32Calls& calls = SystemWin32Calls());
    ~Win32Port() override;
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    [[nodiscard]] int PortHandle() const override;

  private:
    // One overlapped call's record, its own manual-reset event, and every buffer the
    // driver reads or writes while the call runs: a call given up to a stuck driver
    // keeps them all, so a late completion never lands in freed memory.
    struct Call {
        OVERLAPPED overlapped{};
        HANDLE event = nullptr;
        DWORD mask = 0;                           // WaitCommEvent's event bits
        std::array<std::uint8_t, 4096> buffer{};  // ReadFile's and WriteFile's bytes
        Call();
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        void Begin();
    };

    Status OpenDevice(const std::string& device) override;
    void DeviceOpened() override;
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
    // never ended it; the call is then given up to the driver for good and a fresh one
    // takes its place.
    bool Cancel(std::unique_ptr<Call>& call, DWORD& moved);
    // The arrival wait ended with an abort: one our purge explains, or one more of a
    // driver that aborts every wait, which then costs a pause rather than a spin.
    IoResult ArrivalAborted(Clock::time_point deadline);
    // How the byte-received wait stands: ERROR_SUCCESS once it ended, ERROR_IO_INCOMPLETE
    // while it runs, else the error it ended with.
    DWORD ArrivalEnd();
    [[nodiscard]] HANDLE StopEvent() const;
    static bool RunsUnderWine();

    Win32Calls& calls_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    // Made fresh at every open: a record the driver still holds is never used again.
    std::unique_ptr<Call> read_;
    std::unique_ptr<Call> write_;
    // The byte-received wait outlives an input wait that timed out: its record stays.
    std::unique_ptr<Call> arrival_;
    bool arrivalPending_ = false;
    // An input purge since the arrival wait began: it may have aborted that wait.
    bool purgedSinceArrival_ = false;
    int abortsInRow_ = 0;
    // The driver has signalled a byte received: from then on a wait trusts the event.
    bool arrivalSignals_ = false;
    const bool underWine_ = RunsUnderWine();
};

}  // namespace korbalind::serial
