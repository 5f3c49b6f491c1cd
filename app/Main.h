// The main window: port and upgrade-type lists, file name and Open, Start and the status
// line, the progress bar, Reset and Close, the (hidden) header panel and information
// log. It is also the window operations through which a run reports and stays alive.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/job_recording.h"
#include "app/pass_history.h"
#include "app/run_report.h"
#include "core/window_ops.h"
#include "dld/header.h"
#include "runner/pass_facts.h"
#include "serial/system_port.h"

class QEventLoop;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QToolButton;

namespace korbalind::app {

class DetailsView;
class WindowKeys;

// A panel holding one flat button: the panel is what the lock-out disables.
struct ButtonPanel {
    QFrame* panel = nullptr;
    QToolButton* button = nullptr;
};

inline constexpr const char* kApplicationTitle = "[Korbalind 4.2.18]";

class FormMain : public QWidget, public WindowOps {
    Q_OBJECT
  public:
    // The window's outer height includes a 30-pixel frame the window manager draws.
    static constexpr int kFrameHeight = 30;
    static constexpr int kClientWidth = 447;
    static constexpr int kStartUpHeight = 335;

    explicit FormMain(QString exeDir, QWidget* parent = nullptr);
    ~FormMain() override;

    // Window operations.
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

    // Command handlers, named after their control and event.
    void SB_OpenClick();
    void SB_StaClick();
    void CB_ComSelect(int index);
    void CB_UpgSelect(int index);
    void SB_ResetClick();
    void SB_InfoClick();
    void SB_HWInfoClick();
    void SB_Close1Click();
    void NShowFormClick();
    void E_IdentKeyUp(QLineEdit* box);
    // The activation message of a second start.
    void OnActivation();
    // "Open with": a file named on the command line or handed over by a second start is
    // taken as if chosen with Open, unless a run is going on. True when taken.
    bool OpenWith(const QString& path);
    // The seven upgrade types of the window's design instead of the start-up list.
    void ShowAllUpgradeTypes();

    // For tests: the file dialogs' answers instead of the dialogs themselves. The
    // dialog is given the file (or folder) it would open at.
    void SetDialogAnswers(std::function<QString(bool save, const QString& startAt)> answer) {
        dialogAnswer_ = std::move(answer);
    }
    serial::Port& port() { return *port_; }
    const dld::HeaderState& header() const { return header_; }
    bool running() const { return running_; }
    DetailsView& details() { return *details_; }
    const PassHistory& passHistory() const { return passHistory_; }
    // A stop from outside the window (a signal): ends a run as Close does, and says so.
    void StopBy(StopCause cause, const std::string& signalName = {});

  signals:
    void quitRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The window manager's close request is Close: it ends a run and the program.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildBanner();
    void BuildMainPanel();
    void BuildButtonBar();
    void BuildHeaderPanel();
    void BuildInfoLog();
    void BuildPassBand();
    // The details view, its menu entry and shortcut, and the buttons' keys and focus.
    void BuildDetailsAndKeys();
    void StartUpState();
    void CopyExecutable();
    void ShowHeader();
    void ClearHeaderView();
    void SetOuterHeight(int height);
    void SetLamp(bool open);
    void NotePortFailure(const std::string& message);
    // The selected COM item maps to no device: say so and what the list has.
    std::string UnknownPortText() const;
    void SetIdentEditable(bool editable);
    // The one place that enables and disables the controls a run must not see changed.
    void ApplyRunLock();
    // The pause after a successful download pass: the status line is painted, input
    // waits for the next pass; a close that does arrive meanwhile cuts it short.
    void PauseAfterSuccess(std::chrono::milliseconds pause);
    QString DialogStartPoint(bool save) const;
    void TakeChosenFile(const QString& chosen, bool save);
    QString CurrentDevice() const;
    // The status line's tooltip: the status text with its reason first, then what the
    // run's end or the port said about it.
    void UpdateStatusTip();
    void ReportRunEnd(const RunOutcome& outcome, const RunRequest& request);
    // A port open: another program that also has it open may take the receiver's bytes.
    void CheckPortSharing();
    void UpdatePassBand();
    // Moves the window up when it grew past the foot of its screen.
    void KeepOnScreen(int frameHeight);

    QString exeDir_;
    // Requested by Reset and Close: every wait and write of the run's port ends at once.
    serial::StopSignal runStop_;
    std::unique_ptr<serial::Port> port_ = serial::MakeSystemPort();
    dld::HeaderState header_;
    JobRecording jobRecording_;
    QString openDialogFile_;
    // The download file as it was opened; Start refuses one that was replaced or changed
    // since, even when its header is the same.
    std::optional<OpenedImage> openedImage_;
    QString saveDialogFile_;
    QString lastFolder_;           // where either dialog last confirmed a file
    bool running_ = false;         // from Start to the end of the run
    bool sequenceLocked_ = false;  // from a sequence's begin to the end of its pass
    bool closing_ = false;
    std::map<std::string, std::string> portWarnings_;  // by device
    QEventLoop* pauseLoop_ = nullptr;
    std::function<QString(bool, const QString&)> dialogAnswer_;
    DetailsView* details_ = nullptr;
    WindowKeys* keys_ = nullptr;
    PassHistory passHistory_;
    StopCause stopCause_ = StopCause::None;
    std::string stopSignal_;
    std::string runFile_;  // the file and device of the run going on or last ended
    std::string runDevice_;
    QStringList statusNotes_;  // what the last run's end or port said, reason first

  public:
    // The controls, named as the window's design names them.
    QLabel* I_Logo = nullptr;
    QFrame* P_Main = nullptr;
    QFrame* Shape_ComState = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* CB_Com = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* E_Bau = nullptr;
    ButtonPanel Close2;
    QLabel* Label2 = nullptr;
    QComboBox* CB_Upg = nullptr;
    ButtonPanel Open;
    QLineEdit* E_FileName = nullptr;
    ButtonPanel Start;
    QLineEdit* E_Start = nullptr;
    QProgressBar* ProgressBarMain = nullptr;
    QFrame* P_But = nullptr;
    QLabel* L_Passes = nullptr;  // the details view's pass band
    ButtonPanel Info;
    ButtonPanel Reset;
    ButtonPanel Close1;
    QFrame* P_VerInfo = nullptr;
    QFrame* P_DetailInfo = nullptr;
    QLabel* L_Name = nullptr;
    QLabel* L_Detail = nullptr;
    QLineEdit* E_Ident = nullptr;
    QLineEdit* E_Manu = nullptr;
    QLineEdit* E_HarMod = nullptr;
    QLineEdit* E_HarVer = nullptr;
    QLineEdit* E_SofMod = nullptr;
    QLineEdit* E_SofVer = nullptr;
    QLineEdit* E_Stbid = nullptr;
    QLineEdit* E_StbSn = nullptr;
    ButtonPanel HWInfo;
    QListWidget* LB_Info = nullptr;
    QMenu* PopupMenu = nullptr;
};

}  // namespace korbalind::app
