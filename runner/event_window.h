// Window operations that pass everything on to the run's window and report status
// texts and progress as run events.
#pragma once

#include <string>
#include <vector>

#include "core/user_interface.h"
#include "runner/run_event.h"

namespace korbalind {

// Stands between a run and its window for one port. The calls forwarded inline reach the inner
// window alone and make no event here. The last status and the byte count are kept for RunDriver,
// which copies them into the pass record.
class EventWindow : public UserInterface {
  public:
    // All three are kept as references, so the window, the sinks and the port name must outlive
    // this object; in RunDriver::Start the name is a local declared before it.
    EventWindow(UserInterface& inner, const std::vector<RunEventSink>& sinks,
                const std::string& port)
        : inner_(inner), sinks_(sinks), port_(port) {}

    void Emit(const RunEvent& event) const;

    void SetStatus(std::string_view text) override;
    void AppendInfo(std::string_view text) override { inner_.AppendInfo(text); }
    void ResetProgress() override;
    void StepProgress(int max, int step) override { inner_.StepProgress(max, step); }
    void PumpEvents() override { inner_.PumpEvents(); }
    [[nodiscard]] std::chrono::milliseconds PumpInterval() const override {
        return inner_.PumpInterval();
    }
    void LockRunControls() override { inner_.LockRunControls(); }
    void UnlockRunControls() override { inner_.UnlockRunControls(); }
    void ShowError(std::string_view text) override { inner_.ShowError(text); }
    bool Confirm(std::string_view text) override { return inner_.Confirm(text); }
    void TransferProgress(std::uint64_t done, std::uint64_t total) override;

    [[nodiscard]] const std::string& lastStatus() const { return lastStatus_; }
    [[nodiscard]] std::uint64_t bytesMoved() const { return bytesMoved_; }

  private:
    UserInterface& inner_;
    const std::vector<RunEventSink>& sinks_;
    const std::string& port_;
    std::string lastStatus_;
    std::uint64_t bytesMoved_ = 0;
};

}  // namespace korbalind
