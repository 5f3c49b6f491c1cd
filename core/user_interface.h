// The run's user interface: the operations through which the transfer code reports to
// the user and keeps a window alive (status line, information log, progress, the event
// pump, the run controls, error and question boxes). The desktop window, the command
// line and the tests each implement it; the core reaches the user only through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace korbalind {

class UserInterface {
  public:
    virtual ~UserInterface() = default;

    // Replaces the status line.
    virtual void SetStatus(std::string_view text) = 0;
    // Appends one line to the information log.
    virtual void AppendInfo(std::string_view text) = 0;
    virtual void ResetProgress() = 0;
    // Sets the bar's range to 0..max and advances it by step, wrapping past the maximum.
    virtual void StepProgress(int max, int step) = 0;
    // Handles pending window events; Reset, Close and a port choice run in here.
    virtual void PumpEvents() = 0;
    // How long a wait on the receiver may block between two PumpEvents calls. A window
    // that runs a transfer on its own thread asks for about a frame; the command line,
    // the station and the tests have nothing to pump, so by default their waits block
    // until data, their deadline or a stop.
    [[nodiscard]] virtual std::chrono::milliseconds PumpInterval() const {
        return std::chrono::milliseconds::max();
    }
    // Disables the port and type lists, Open, Start and the header fields during a sequence.
    virtual void LockRunControls() = 0;
    virtual void UnlockRunControls() = 0;
    // A modal error box.
    virtual void ShowError(std::string_view text) = 0;
    // A modal question; true for Yes.
    virtual bool Confirm(std::string_view text) = 0;

    // Payload bytes moved so far out of total in the current transfer, for a rate and
    // time-left display. Optional.
    virtual void TransferProgress(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
};

// Window operations that show nothing, for tests and tools that only need the link.
class SilentUserInterface : public UserInterface {
  public:
    void SetStatus(std::string_view) override {}
    void AppendInfo(std::string_view) override {}
    void ResetProgress() override {}
    void StepProgress(int, int) override {}
    void PumpEvents() override {}
    void LockRunControls() override {}
    void UnlockRunControls() override {}
    void ShowError(std::string_view) override {}
    bool Confirm(std::string_view) override { return false; }
};

}  // namespace korbalind
