// The main window: the view of the design's controls (main_window_ui.h). It wires each
// control to the command it sets going (run_controller.h, header_fields.h) and shows
// what they say; a run reports through its window operations (window_reports.h).
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>

#include "app/main_window_ui.h"
#include "app/pass_history.h"
#include "app/run_controller.h"
#include "app/run_report.h"
#include "app/window_reports.h"
#include "dld/header.h"
#include "serial/port.h"

namespace korbalind::app {

class DetailsView;
class HeaderFields;

inline constexpr const char* kApplicationTitle = "[Korbalind 4.2.18]";

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    // The window's outer height includes a 30-pixel frame the window manager draws.
    static constexpr int kFrameHeight = 30;
    static constexpr int kClientWidth = app::kClientWidth;
    static constexpr int kStartUpHeight = 335;

    explicit MainWindow(QString exeDir, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The commands (in the design: SB_OpenClick, SB_StaClick, CB_ComSelect, CB_UpgSelect,
    // SB_ResetClick, SB_InfoClick, SB_HWInfoClick, SB_Close1Click, NShowFormClick).
    void ChooseFile();
    void StartRun();
    void ChoosePort(int index);
    void ChooseUpgradeType(int index);
    void ResetWindow();
    void ToggleInfoLog();
    void ToggleDetail();
    void CloseProgram();
    void ShowAbout();
    // The activation message of a second start: the window comes to the front.
    void ComeToFront() { BringToFront(*this); }
    // "Open with": a file named on the command line or handed over by a second start is
    // taken as if chosen with Open, unless a run is going on. True when taken.
    bool OpenWith(const QString& path);
    // The seven upgrade types of the window's design instead of the start-up list.
    void ShowAllUpgradeTypes() { ui_.ShowDesignedUpgradeTypes(); }
    // A stop from outside the window (a signal): ends a run as Close does, and says so.
    void StopBy(StopCause cause, const std::string& signalName = {});

    // For tests: the file dialogs' answers instead of the dialogs themselves. The
    // dialog is given the file (or folder) it would open at.
    void SetDialogAnswers(std::function<QString(bool save, const QString& startAt)> answer) {
        dialogAnswer_ = std::move(answer);
    }
    [[nodiscard]] const MainWindowUi& ui() const { return ui_; }
    // The window operations a run reports through.
    WindowReports& ops() { return reports_; }
    [[nodiscard]] RunController& controller() { return *controller_; }
    serial::Port& port() { return controller_->port(); }
    [[nodiscard]] const dld::HeaderState& header() const { return controller_->header(); }
    [[nodiscard]] bool running() const { return controller_->running(); }
    DetailsView& details() { return *details_; }
    [[nodiscard]] const PassHistory& passHistory() const { return controller_->passHistory(); }

  signals:
    void quitRequested();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The window manager's close request is Close: it ends a run and the program.
    void closeEvent(QCloseEvent* event) override;

  private:
    void WireCommands();
    void WireController();
    // The details view, its menu entry and shortcut, and the buttons' keys and focus.
    void BuildDetailsAndKeys();
    void StartUpState();
    // Open's first steps, also taken by "Open with": nothing chosen, nothing loaded.
    void ForgetFile();
    void ShowRunEnd(const RunEnded& ended, bool download);
    void SetOuterHeight(int height);
    void SetLamp(bool open);
    // A port that would not open or is shared, a file that cannot be read: the details
    // view opens (once) with the reason, and tipOn (the lamp, the file name) tells it on
    // hover. alone: the reason is said nowhere else yet.
    void SayMustRead(QWidget* tipOn, const QString& reason, bool alone);
    void TakeChosenFile(const QString& chosen, bool save);
    void QuitUnlessRunning();

    MainWindowUi ui_;
    WindowReports reports_{ui_, this};
    QString exeDir_;
    RunController* controller_ = nullptr;
    HeaderFields* headerFields_ = nullptr;
    DetailsView* details_ = nullptr;
    std::function<QString(bool, const QString&)> dialogAnswer_;
};

}  // namespace korbalind::app
