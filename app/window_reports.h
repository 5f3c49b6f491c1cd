// The window operations on the main window's controls: what a run writes to the status
// line, the information log and the progress bar, the event pump, the lock-out of the
// controls a run must not see changed, and the error and confirmation boxes. Also the
// status line's tooltip: the status text with its reason first, then what the run's end
// or the port said about it.
#pragma once

#include <QStringList>
#include <chrono>
#include <string>
#include <vector>

#include "core/user_interface.h"

class QWidget;

namespace korbalind::app {

struct MainWindowUi;
class RunController;

class WindowReports : public UserInterface {
  public:
    // window: the owner of the message boxes.
    WindowReports(const MainWindowUi& ui, QWidget* window) : ui_(ui), window_(window) {}
    // The run whose state the lock-out and the tooltip read; set once, before any run.
    void SetController(const RunController* controller) { controller_ = controller; }

    void SetStatus(std::string_view text) override;
    void AppendInfo(std::string_view text) override;
    void ResetProgress() override;
    void StepProgress(int max, int step) override;
    void PumpEvents() override;
    // A transfer runs on the window's own thread: its waits hand the events on each frame.
    [[nodiscard]] std::chrono::milliseconds PumpInterval() const override {
        return std::chrono::milliseconds(15);
    }
    void LockRunControls() override;
    void UnlockRunControls() override;
    void ShowError(std::string_view text) override;
    bool Confirm(std::string_view text) override;

    // The one place that enables and disables the controls a run must not see changed.
    void ApplyRunLock();
    // What the port or the run's end said, reason first, under the status text.
    void SetNotes(QStringList notes);
    // Lines that say why a run ended: into the information log, and the status line's
    // tooltip under the status text.
    void SayInLogAndTip(const std::vector<std::string>& lines);
    [[nodiscard]] const QStringList& notes() const { return notes_; }
    void UpdateStatusTip();

  private:
    const MainWindowUi& ui_;
    QWidget* window_;
    const RunController* controller_ = nullptr;
    bool sequenceLocked_ = false;  // from a sequence's begin to the end of its pass
    QStringList notes_;
};

}  // namespace korbalind::app
