#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include "app/about_window.h"
#include "app/artwork.h"
#include "app/details_view.h"
#include "app/file_dialog.h"
#include "app/header_fields.h"
#include "app/reason_first.h"
#include "app/run_controller.h"
#include "app/second_name.h"
#include "app/session_end.h"

namespace korbalind::app {

MainWindow::MainWindow(QString exeDir, QWidget* parent)
    : QWidget(parent), exeDir_(std::move(exeDir)) {
    // A fixed border without title-bar buttons: Close and Exit end the program. Some
    // window managers show a close button anyway; closeEvent makes it Close.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("[MIRVANE 4.2.18]");
    // The task-bar text: on X11 the icon name is what a minimised window shows.
    setWindowIconText(kApplicationTitle);
    ui_.Build(this);
    controller_ = new RunController(
        reports_, [this](bool editable) { headerFields_->SetIdentEditable(editable); }, this);
    reports_.SetController(controller_);
    headerFields_ = new HeaderFields(
        ui_, controller_->header(), [this](std::string_view text) { reports_.ShowError(text); },
        this);
    WireCommands();
    WireController();
    // At creation, in order: start-up state, the STB rows of the header panel, caption, copy.
    StartUpState();
    ui_.P_VerInfo->setFixedHeight(kHeaderPanelHeight);
    SetOuterHeight(kStartUpHeight);
    CopyUnderSecondName(exeDir_);
    BuildDetailsAndKeys();
    CentreOnScreen(*this);
}

MainWindow::~MainWindow() {
    // While the lamp is still there to turn red: the controller goes after the controls.
    controller_->port().ClosePort();
}

void MainWindow::WireCommands() {
    connect(ui_.CB_Com, qOverload<int>(&QComboBox::activated), this, &MainWindow::ChoosePort);
    connect(ui_.CB_Upg, qOverload<int>(&QComboBox::activated), this,
            &MainWindow::ChooseUpgradeType);
    connect(ui_.Open.button, &QToolButton::clicked, this, &MainWindow::ChooseFile);
    connect(ui_.Start.button, &QToolButton::clicked, this, &MainWindow::StartRun);
    connect(ui_.Close2.button, &QToolButton::clicked, this, &MainWindow::CloseProgram);
    connect(ui_.Info.button, &QToolButton::clicked, this, &MainWindow::ToggleInfoLog);
    connect(ui_.Reset.button, &QToolButton::clicked, this, &MainWindow::ResetWindow);
    connect(ui_.Close1.button, &QToolButton::clicked, this, &MainWindow::CloseProgram);
    connect(ui_.HWInfo.button, &QToolButton::clicked, this, &MainWindow::ToggleDetail);
    connect(ui_.NShowForm, &QAction::triggered, this, &MainWindow::ShowAbout);
    connect(ui_.NClose, &QAction::triggered, this, &MainWindow::CloseProgram);
    // A status line emptied (Reset, Open, a type choice) takes its reasons along.
    connect(ui_.E_Start, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            reports_.SetNotes({});
        }
    });
}

void MainWindow::WireController() {
    connect(controller_, &RunController::lampChanged, this, &MainWindow::SetLamp);
    connect(controller_, &RunController::portShared, this,
            [this](const QString& text) { SayMustRead(ui_.Shape_ComState, text, true); });
    connect(controller_, &RunController::runningChanged, this, [this] { reports_.ApplyRunLock(); });
    connect(controller_, &RunController::passBandChanged, this,
            [this] { ui_.L_Passes->setText(Utf8Text(controller_->passHistory().LiveText())); });
}

void MainWindow::StartUpState() {
    headerFields_->Clear();
    headerFields_->SetIdentEditable(false);
    ui_.ShowStartUpBands();
    ui_.ClearFileAndStatus();
    SetOuterHeight(kStartUpHeight);
    ui_.ShowStartUpLists();
}

void MainWindow::SetOuterHeight(int height) {
    setFixedSize(kClientWidth, height - kFrameHeight);
}

void MainWindow::SetLamp(bool open) {
    ui_.PaintLamp(open);
    // A slow adapter's warning stays at hand for as long as its port is open.
    const auto warning = controller_->PortWarning();
    ui_.Shape_ComState->setToolTip(open && warning ? Utf8Text(*warning) : QString());
    reports_.UpdateStatusTip();
}

void MainWindow::SayMustRead(QWidget* tipOn, const QString& reason, bool alone) {
    // No message box interrupts the technician and the status line stays as it was.
    tipOn->setToolTip(reason);
    if (alone) {
        reports_.AppendInfo(reason.toStdString());
        reports_.SetNotes({reason});
    }
    details_->OpenOnce();
}

void MainWindow::BuildDetailsAndKeys() {
    details_ =
        new DetailsView(this, {ui_.L_Passes, ui_.P_VerInfo, ui_.LB_Info}, [this](bool shown) {
            // The bands keep their design heights; the window grows by them.
            const int extra =
                shown ? ui_.L_Passes->height() + ui_.P_VerInfo->height() + ui_.LB_Info->height()
                      : 0;
            const int frame = frameGeometry().height() - height();
            SetOuterHeight(kStartUpHeight + extra);
            KeepOnScreen(*this, frame);
        });
    // Beside "Exit", which stays the last entry.
    ui_.PopupMenu->insertAction(ui_.NClose, details_->action());
    details_->Restore();
    ui_.AddKeys(this);
}

void MainWindow::ForgetFile() {
    ui_.ClearFileAndStatus();
    headerFields_->Clear();
    reports_.ResetProgress();
}

void MainWindow::ChooseFile() {
    ForgetFile();
    const bool save = ui_.CB_Upg->currentIndex() != 0;
    const QString startAt = controller_->DialogStartPoint(save);
    const QString chosen =
        dialogAnswer_ ? dialogAnswer_(save, startAt) : AskForFile(this, save, startAt);
    if (!chosen.isEmpty()) {
        TakeChosenFile(chosen, save);
    }
}

void MainWindow::TakeChosenFile(const QString& chosen, bool save) {
    // Shown as the system writes paths (C:\... on Windows); Qt hands them over with "/".
    ui_.E_FileName->setText(QDir::toNativeSeparators(chosen));
    ui_.E_FileName->setToolTip(QDir::toNativeSeparators(chosen));
    if (save) {
        controller_->TakeSaveFile(chosen);
        return;
    }
    const Status loaded = controller_->TakeOpenFile(chosen);
    headerFields_->Show();
    if (!loaded) {  // the cleared header stays; why is said now, not only at Start
        SayMustRead(ui_.E_FileName,
                    Utf8Text(ReasonFirst(loaded.error(), chosen.toStdString(), PathKind::File)),
                    true);
    }
}

bool MainWindow::OpenWith(const QString& path) {
    if (controller_->running() || controller_->closing()) {
        return false;  // a run keeps the file it started with
    }
    if (ui_.CB_Upg->currentIndex() != 0) {
        ui_.CB_Upg->setCurrentIndex(0);
        ChooseUpgradeType(0);
    }
    // The same steps as a confirmed Open dialog.
    ForgetFile();
    TakeChosenFile(QFileInfo(path).absoluteFilePath(), false);
    return true;
}

void MainWindow::StartRun() {
    if (controller_->running()) {
        return;
    }
    const bool download = ui_.CB_Upg->currentIndex() == 0;
    // A run locks Start, so focus moves on; it comes back when the run ends.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    const RunEnded ended = [&] {
        const SessionEndBlock sessionEnd(*this);
        return controller_->Run({ui_.CB_Com->currentText().toStdString(),
                                 ui_.CB_Upg->currentIndex(), !ui_.E_FileName->text().isEmpty()});
    }();
    ShowRunEnd(ended, download);
    emit controller_->passBandChanged();
    reports_.UnlockRunControls();
    if (focused != nullptr && focused->isEnabled() && focused->isVisible()) {
        focused->setFocus(Qt::OtherFocusReason);
    }
    if (controller_->closing()) {
        controller_->CloseJobLog();  // what the job log did not take is said
        emit quitRequested();
    }
}

void MainWindow::QuitUnlessRunning() {
    // A run in progress ends at its next turn (the port is closed) and unwinds first;
    // an upload then leaves no complete-looking file behind. Its end quits.
    if (!controller_->running()) {
        controller_->CloseJobLog();  // what the job log did not take is said
        emit quitRequested();
    }
}

void MainWindow::ShowRunEnd(const RunEnded& ended, bool download) {
    const RunOutcome& outcome = ended.outcome;
    if (outcome.overwriteDeclined) {
        ui_.E_FileName->clear();
    }
    if (outcome.end == RunEnd::PassesDone && !download) {
        headerFields_->Show();  // the new file's header, loaded by the upload
    }
    if (outcome.end == RunEnd::PortLost && !controller_->closing()) {
        reports_.SetStatus(outcome.message);  // the device went away during the connect wait
    }
    reports_.SayInLogAndTip(ended.report);
    if (outcome.end == RunEnd::PortNotOpened && !ended.report.empty()) {
        // The status line stays as it was; the lamp's tooltip and the details view say why.
        SayMustRead(ui_.Shape_ComState, Utf8Text(ended.report.front()), false);
    }
}

void MainWindow::ChoosePort(int index) {
    if (const Status opened = controller_->OpenPortItem(ui_.CB_Com->itemText(index).toStdString());
        !opened) {
        SayMustRead(ui_.Shape_ComState, Utf8Text(opened.error()), true);
    }
}

void MainWindow::ChooseUpgradeType(int index) {
    ui_.ShowOpenCaption(index != 0);
    ui_.ClearFileAndStatus();
    reports_.ResetProgress();
}

void MainWindow::ResetWindow() {
    reports_.ResetProgress();
    headerFields_->Clear();
    controller_->StopForReset();
    ui_.ClearFileAndStatus();
    reports_.UnlockRunControls();
    headerFields_->ResetDetail();
    ui_.CB_Com->setCurrentIndex(0);
    ui_.CB_Upg->setCurrentIndex(0);
    ui_.ShowOpenCaption(false);
}

void MainWindow::ToggleInfoLog() {
    ui_.LB_Info->setHidden(!ui_.LB_Info->isHidden());
    SetOuterHeight(ui_.LB_Info->isHidden() ? kLogHiddenHeight : kLogShownHeight);
}

void MainWindow::ToggleDetail() {
    headerFields_->ToggleDetail();
}

void MainWindow::CloseProgram() {
    controller_->StopForClose();
    QuitUnlessRunning();
}

void MainWindow::StopBy(StopCause cause, const std::string& signalName) {
    controller_->StopBy(cause, signalName);
    QuitUnlessRunning();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    CloseProgram();
    // During a run the window stays until the run has unwound; the program then ends.
    if (controller_->running()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::ShowAbout() {
    AboutWindow about(this);
    about.exec();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    ui_.PopupMenu->popup(event->globalPos());
}

}  // namespace korbalind::app
