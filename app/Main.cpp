#include "app/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/About.h"
#include "app/artwork.h"
#include "app/details_view.h"
#include "app/keyboard.h"
#include "app/port_list.h"
#include "app/reason_first.h"
#include "app/second_name.h"
#include "dld/header_edit.h"
#include "runner/run_driver.h"
#include "serial/port_advice.h"
#include "serial/port_names.h"

namespace korbalind::app {
namespace {

constexpr int kLogShownHeight = 463;
constexpr int kLogHiddenHeight = 330;

// Texts from the run are UTF-8, as the paths in them are.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont ArialPixels(int pixels, bool bold) {
    QFont font("Arial");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Text colours for an enabled control only: a disabled one keeps the style's greyed
// look, so locked controls look locked.
void Paint(QWidget* widget, const QFont& font, const QColor& text) {
    widget->setFont(font);
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, QRect where) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(where);
    Paint(label, ArialPixels(14, true), Qt::black);
    return label;
}

QLineEdit* MakeBox(QWidget* parent, QRect where, bool readOnly) {
    auto* box = new QLineEdit(parent);
    box->setGeometry(where);
    box->setReadOnly(readOnly);
    Paint(box, ArialPixels(14, false), QColor(0, 0, 128));
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    box->setPalette(palette);
    return box;
}

ButtonPanel MakeButton(QWidget* parent, const QString& caption, QRect where,
                       std::optional<Glyph> glyph) {
    ButtonPanel made;
    made.panel = new QFrame(parent);
    made.panel->setGeometry(where);
    made.panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    made.button = new KeyButton(made.panel);
    made.button->setText(caption);
    made.button->setAutoRaise(true);
    made.button->setGeometry(2, 2, where.width() - 4, where.height() - 4);
    if (glyph) {
        made.button->setIcon(GlyphIcon(*glyph));
        made.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    Paint(made.button, ArialPixels(14, true), Qt::black);
    return made;
}

// The upgrade-type list as the window's design holds it; the item index is the type.
QStringList DesignedUpgradeTypes() {
    return {"Download",   "Upload Data", "Upload Default", "Upload Key",
            "Upload App", "Upload ALL",  "Upload NET"};
}

QFrame* MakeBand(QWidget* parent, int height) {
    auto* band = new QFrame(parent);
    band->setFixedSize(FormMain::kClientWidth, height);
    return band;
}

}  // namespace

FormMain::FormMain(QString exeDir, QWidget* parent)
    : QWidget(parent),
      exeDir_(std::move(exeDir)),
      passHistory_([this](const std::string& line) { AppendInfo(line); },
                   [this] { UpdatePassBand(); }) {
    // A fixed border without title-bar buttons: Close and Exit end the program. Some
    // window managers show a close button anyway; closeEvent makes it Close.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("[MIRVANE 4.2.18]");
    // The task-bar text: on X11 the icon name is what a minimised window shows.
    setWindowIconText(kApplicationTitle);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildBanner();
    BuildMainPanel();
    BuildButtonBar();
    BuildPassBand();
    BuildHeaderPanel();
    BuildInfoLog();
    for (QWidget* band : {static_cast<QWidget*>(I_Logo), static_cast<QWidget*>(P_Main),
                          static_cast<QWidget*>(P_But), static_cast<QWidget*>(L_Passes),
                          static_cast<QWidget*>(P_VerInfo), static_cast<QWidget*>(LB_Info)}) {
        layout->addWidget(band);
    }
    layout->addStretch();
    port_->SetStopSignal(&runStop_);
    port_->SetStateListener([this](bool open) {
        SetLamp(open);
        if (open) {
            CheckPortSharing();
        }
    });
    port_->SetWarningListener([this](const std::string& text) {
        portWarnings_[port_->Device()] = text;
        AppendInfo(text);
        SetLamp(port_->PortOpen());
    });

    // FormCreate, in order: start-up state, the STB rows of the header panel, caption, copy.
    StartUpState();
    P_VerInfo->setFixedHeight(145);
    SetOuterHeight(kStartUpHeight);
    CopyExecutable();
    BuildDetailsAndKeys();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

FormMain::~FormMain() {
    port_->ClosePort();
}

void FormMain::BuildBanner() {
    I_Logo = new QLabel(this);
    I_Logo->setFixedSize(kClientWidth, 100);
    I_Logo->setPixmap(BannerPicture(QSize(kClientWidth, 100)));
    I_Logo->setScaledContents(true);
}

void FormMain::BuildMainPanel() {
    P_Main = MakeBand(this, 170);
    Shape_ComState = new QFrame(P_Main);
    Shape_ComState->setObjectName("Shape_ComState");  // its style sheet is its own
    Shape_ComState->setGeometry(10, 16, 11, 11);
    SetLamp(false);
    Label1 = MakeLabel(P_Main, "COM:", QRect(26, 10, 44, 22));
    auto* portList = new PortList(P_Main);
    CB_Com = portList;
    CB_Com->setGeometry(70, 10, 100, 22);
    CB_Com->setMaxVisibleItems(10);
    Paint(CB_Com, ArialPixels(14, false), QColor(0, 0, 128));
    for (int i = 0; i < serial::kPortListSize; ++i) {
        CB_Com->addItem(QString::fromStdString(serial::PortItemName(i)));
    }
    portList->RefreshToolTips();
    Label3 = MakeLabel(P_Main, "", QRect(184, 10, 90, 22));
    E_Bau = MakeBox(P_Main, QRect(274, 10, 100, 22), true);
    E_Bau->setText("115200[bps]");
    // Fixed texts take no focus: when Start is locked, focus moving on would select them.
    E_Bau->setFocusPolicy(Qt::NoFocus);
    Close2 = MakeButton(P_Main, "Close", QRect(378, 8, 62, 26), Glyph::Close);
    Label2 = MakeLabel(P_Main, "Upgrade:", QRect(10, 42, 76, 22));
    CB_Upg = new QComboBox(P_Main);
    CB_Upg->setGeometry(88, 42, 182, 22);
    Paint(CB_Upg, ArialPixels(14, false), QColor(0, 0, 128));
    CB_Upg->addItems(DesignedUpgradeTypes());
    Open = MakeButton(P_Main, "Open", QRect(10, 74, 80, 28), Glyph::Open);
    E_FileName = MakeBox(P_Main, QRect(97, 77, 342, 22), true);
    Start = MakeButton(P_Main, "Start", QRect(10, 108, 80, 28), Glyph::Start);
    E_Start = MakeBox(P_Main, QRect(97, 111, 342, 22), true);
    for (QLineEdit* box : {E_FileName, E_Start}) {
        box->setFocusPolicy(Qt::ClickFocus);  // a click may still select text to copy
    }
    ProgressBarMain = new QProgressBar(P_Main);
    ProgressBarMain->setGeometry(13, 148, 420, 12);
    ProgressBarMain->setRange(0, 100);
    ProgressBarMain->setValue(0);
    ProgressBarMain->setTextVisible(false);

    connect(CB_Com, qOverload<int>(&QComboBox::activated), this, &FormMain::CB_ComSelect);
    connect(CB_Upg, qOverload<int>(&QComboBox::activated), this, &FormMain::CB_UpgSelect);
    connect(Open.button, &QToolButton::clicked, this, &FormMain::SB_OpenClick);
    connect(Start.button, &QToolButton::clicked, this, &FormMain::SB_StaClick);
    connect(Close2.button, &QToolButton::clicked, this, &FormMain::SB_Close1Click);
}

void FormMain::BuildButtonBar() {
    P_But = MakeBand(this, 35);
    Info = MakeButton(P_But, "Info", QRect(10, 4, 80, 28), Glyph::Info);
    Reset = MakeButton(P_But, "Reset", QRect(272, 4, 80, 28), Glyph::Reset);
    Close1 = MakeButton(P_But, "Close", QRect(358, 4, 80, 28), Glyph::Close);
    connect(Info.button, &QToolButton::clicked, this, &FormMain::SB_InfoClick);
    connect(Reset.button, &QToolButton::clicked, this, &FormMain::SB_ResetClick);
    connect(Close1.button, &QToolButton::clicked, this, &FormMain::SB_Close1Click);

    PopupMenu = new QMenu(this);
    PopupMenu->addAction("About...", this, &FormMain::NShowFormClick);
    PopupMenu->addSeparator();
    PopupMenu->addAction("Exit", this, &FormMain::SB_Close1Click);
}

void FormMain::BuildHeaderPanel() {
    P_VerInfo = MakeBand(this, 145);
    P_VerInfo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* column = new QVBoxLayout(P_VerInfo);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    P_DetailInfo = new QFrame(P_VerInfo);
    P_DetailInfo->setFixedHeight(110);
    const std::pair<const char*, int> captions[] = {{"HW Ver Info: ", 8}, {"HW Detail Info: ", 34}};
    for (const auto& [caption, y] : captions) {
        auto* label = new QLabel(caption, P_DetailInfo);
        label->setGeometry(8, y, 110, 18);
        Paint(label, ArialPixels(12, false), Qt::black);
    }
    L_Name = new QLabel(P_DetailInfo);
    L_Name->setGeometry(120, 8, 310, 18);
    L_Detail = new QLabel(P_DetailInfo);
    L_Detail->setGeometry(120, 34, 310, 70);
    L_Detail->setWordWrap(true);
    for (QLabel* value : {L_Name, L_Detail})
        Paint(value, ArialPixels(12, true), Qt::red);
    column->addWidget(P_DetailInfo);

    auto* fields = new QWidget(P_VerInfo);
    fields->setFixedHeight(141);
    const QFont navy = ArialPixels(14, false);
    const auto label = [&](const char* caption, QRect where) {
        auto* l = new QLabel(caption, fields);
        l->setGeometry(where);
        Paint(l, navy, QColor(0, 0, 128));
    };
    label("Ident for nocheck:", QRect(6, 6, 122, 22));
    E_Ident = MakeBox(fields, QRect(128, 6, 34, 22), true);
    E_Ident->setMaxLength(1);
    label("Manufacture Ident:", QRect(170, 6, 126, 22));
    E_Manu = MakeBox(fields, QRect(298, 6, 140, 22), true);
    label("Hardware Module:", QRect(6, 32, 122, 22));
    E_HarMod = MakeBox(fields, QRect(128, 32, 100, 22), true);
    label("Hardware Version:", QRect(236, 32, 120, 22));
    E_HarVer = MakeBox(fields, QRect(358, 32, 80, 22), true);
    label("Software Module:", QRect(6, 58, 122, 22));
    E_SofMod = MakeBox(fields, QRect(128, 58, 100, 22), true);
    label("Software Version:", QRect(236, 58, 120, 22));
    E_SofVer = MakeBox(fields, QRect(358, 58, 80, 22), true);
    label("STB ID:", QRect(6, 84, 60, 22));
    E_Stbid = MakeBox(fields, QRect(66, 84, 307, 22), true);
    label("STB SN:", QRect(6, 110, 60, 22));
    E_StbSn = MakeBox(fields, QRect(66, 110, 257, 22), true);
    HWInfo = MakeButton(fields, "Detail", QRect(340, 108, 80, 26), std::nullopt);
    Paint(HWInfo.button, navy, QColor(0, 0, 128));
    column->addWidget(fields);
    connect(HWInfo.button, &QToolButton::clicked, this, &FormMain::SB_HWInfoClick);
    for (QLineEdit* box :
         {E_Ident, E_Manu, E_HarMod, E_HarVer, E_SofMod, E_SofVer, E_Stbid, E_StbSn}) {
        box->installEventFilter(this);
    }
}

void FormMain::BuildInfoLog() {
    LB_Info = new QListWidget(this);
    LB_Info->setFixedSize(kClientWidth, 130);
    // The window's default face; Liberation Sans stands in where it is missing.
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans"});
    font.setPixelSize(11);
    LB_Info->setFont(font);
}

void FormMain::ShowAllUpgradeTypes() {
    CB_Upg->clear();
    CB_Upg->addItems(DesignedUpgradeTypes());
    CB_Upg->setCurrentIndex(0);
}

void FormMain::StartUpState() {
    dld::ClearHeader(header_);
    ClearHeaderView();
    SetIdentEditable(false);
    P_VerInfo->hide();
    LB_Info->hide();
    Info.panel->hide();
    Close2.panel->hide();
    P_But->show();
    HWInfo.button->setEnabled(false);
    P_DetailInfo->hide();
    Label3->setText("Baudrates:");
    E_Start->clear();
    E_FileName->clear();
    SetOuterHeight(kStartUpHeight);
    CB_Upg->clear();
    CB_Upg->addItem("Upload");
    CB_Com->setCurrentIndex(0);  // selecting by program opens no port
    CB_Upg->setCurrentIndex(0);
}

void FormMain::CopyExecutable() {
    CopyUnderSecondName(exeDir_);
}

void FormMain::SetOuterHeight(int height) {
    setFixedSize(kClientWidth, height - kFrameHeight);
}

void FormMain::SetLamp(bool open) {
    Shape_ComState->setStyleSheet(
        // Scoped to the lamp: its tooltip keeps the palette's colours.
        QString("#Shape_ComState { background:%1; border:1px solid black; border-radius:5px; }")
            .arg(open ? "#00ff00" : "#ff0000"));
    Shape_ComState->setProperty("lampOpen", open);
    // A slow adapter's warning stays at hand for as long as its port is open.
    const auto warning = portWarnings_.find(port_->Device());
    const QString tip = open && warning != portWarnings_.end() ? Text(warning->second) : QString();
    Shape_ComState->setToolTip(tip);
    if (E_Start != nullptr) {
        UpdateStatusTip();
    }
}

void FormMain::NotePortFailure(const std::string& message) {
    // No message box interrupts the technician and the status line stays as it was:
    // the details view opens (once) with the reason, and the red lamp tells it on hover.
    const QString reason =
        Text(ReasonFirst(message, CurrentDevice().toStdString(), PathKind::Port));
    AppendInfo(reason.toStdString());
    Shape_ComState->setToolTip(reason);
    statusNotes_ = QStringList{reason};
    UpdateStatusTip();
    details_->OpenOnce();
}

std::string FormMain::UnknownPortText() const {
    return serial::UnknownPortText(serial::PortItemName(CB_Com->currentIndex()));
}

void FormMain::SetIdentEditable(bool editable) {
    // Read-only boxes wear the button face; an editable one the window colour.
    E_Ident->setReadOnly(!editable);
    QPalette palette = E_Ident->palette();
    palette.setColor(QPalette::Base, editable ? QApplication::palette().color(QPalette::Base)
                                              : palette.color(QPalette::Button));
    E_Ident->setPalette(palette);
}

void FormMain::ClearHeaderView() {
    for (QLineEdit* box :
         {E_Ident, E_Manu, E_HarMod, E_HarVer, E_SofMod, E_SofVer, E_Stbid, E_StbSn}) {
        box->clear();
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        box->setPalette(palette);
    }
}

void FormMain::ShowHeader() {
    const auto& show = header_.show;
    E_Ident->setText(QString::number(show.ident));
    E_Manu->setText(QString::fromStdString(show.manufactureIdent));
    E_HarMod->setText(QString::fromStdString(show.hardwareModule));
    E_HarVer->setText(QString::fromStdString(show.hardwareVersion));
    E_SofMod->setText(QString::fromStdString(show.softwareModule));
    E_SofVer->setText(QString::fromStdString(show.softwareVersion));
    E_Stbid->setText(QString::fromStdString(show.stbId));
    E_StbSn->setText(QString::fromStdString(show.stbSn));
    HWInfo.button->setEnabled(true);
}

QString FormMain::CurrentDevice() const {
    const auto device = serial::ResolvePort(serial::PortItemName(CB_Com->currentIndex()));
    return device ? QString::fromStdString(*device) : QString();
}

// ---- window operations ----

void FormMain::SetStatus(std::string_view text) {
    const QString shown = Text(text);
    E_Start->setText(shown);
    // The start of a long text is what says what happened; the whole text is a tooltip.
    E_Start->setCursorPosition(0);
    // The tooltip has it whole, reason first and any path last.
    statusNotes_.clear();
    UpdateStatusTip();
    // Painted now, as a native edit box does: the run may not pump events for a while.
    E_Start->repaint();
}

void FormMain::AppendInfo(std::string_view text) {
    LB_Info->addItem(Text(text));
}

void FormMain::ResetProgress() {
    ProgressBarMain->setValue(0);
}

void FormMain::StepProgress(int max, int step) {
    ProgressBarMain->setRange(0, max);
    int position = ProgressBarMain->value() + step;
    if (position > max) {
        position -= max;  // the bar starts over, as the platform's control steps
    }
    ProgressBarMain->setValue(position);
}

void FormMain::PumpEvents() {
    QCoreApplication::processEvents();
}

void FormMain::LockRunControls() {
    sequenceLocked_ = true;
    ApplyRunLock();
}

void FormMain::UnlockRunControls() {
    sequenceLocked_ = false;
    ApplyRunLock();
}

void FormMain::ApplyRunLock() {
    // A sequence must not see its port or header change. A run keeps its direction and
    // file from Start to its end: the type list, Open and Start come back only then.
    CB_Com->setEnabled(!sequenceLocked_);
    P_VerInfo->setEnabled(!sequenceLocked_);
    const bool idle = !running_ && !sequenceLocked_;
    CB_Upg->setEnabled(idle);
    Open.panel->setEnabled(idle);
    Start.panel->setEnabled(idle);
}

void FormMain::PauseAfterSuccess(std::chrono::milliseconds pause) {
    if (closing_) {
        return;
    }
    // Painting, timers and the instance socket are handled; user input (clicks, keys,
    // and on X11 the window manager's close request) waits for the next pass's event
    // pump, as it would if the pause handled nothing.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(pause);
    pauseLoop_ = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    pauseLoop_ = nullptr;
}

void FormMain::ShowError(std::string_view text) {
    QMessageBox::critical(this, "Error", Text(text), QMessageBox::Ok);
}

bool FormMain::Confirm(std::string_view text) {
    QMessageBox box(QMessageBox::Question, "Confirm", Text(text), QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton("&Yes", QMessageBox::YesRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(yes);
}

// ---- commands ----

QString FormMain::DialogStartPoint(bool save) const {
    // Each dialog opens at the file it last confirmed, else where either last confirmed one.
    const QString& kept = save ? saveDialogFile_ : openDialogFile_;
    return kept.isEmpty() ? lastFolder_ : kept;
}

void FormMain::SB_OpenClick() {
    E_Start->clear();
    E_FileName->clear();
    dld::ClearHeader(header_);
    ClearHeaderView();
    ResetProgress();
    const bool save = CB_Upg->currentIndex() != 0;
    const QString startAt = DialogStartPoint(save);
    QString chosen;
    if (dialogAnswer_) {
        chosen = dialogAnswer_(save, startAt);
    } else {
        QFileDialog dialog(this, save ? "Save Upload File" : "Open Download File");
        dialog.setDefaultSuffix("dld");
        dialog.setNameFilters(save ? QStringList{"Settings Files(*.dld)", "All File(*.*)"}
                                   : QStringList{"Settings Files(*.dld)"});
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        const QFileInfo start(startAt);
        if (start.isDir()) {
            dialog.setDirectory(start.absoluteFilePath());
        } else if (!startAt.isEmpty()) {
            dialog.setDirectory(start.absolutePath());
            dialog.selectFile(start.fileName());
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().first();
        }
    }
    if (!chosen.isEmpty()) {
        TakeChosenFile(chosen, save);
    }
}

void FormMain::TakeChosenFile(const QString& chosen, bool save) {
    // Shown as the system writes paths (C:\... on Windows); Qt hands them over with "/".
    E_FileName->setText(QDir::toNativeSeparators(chosen));
    E_FileName->setToolTip(QDir::toNativeSeparators(chosen));
    lastFolder_ = QFileInfo(chosen).absolutePath();
    if (save) {
        saveDialogFile_ = chosen;
        return;
    }
    openDialogFile_ = chosen;
    openedImage_ = SnapshotImage(chosen.toStdString());
    (void)dld::LoadHeader(chosen.toStdString(), header_);
    ShowHeader();
}

bool FormMain::OpenWith(const QString& path) {
    if (running_ || closing_) {
        return false;  // a run keeps the file it started with
    }
    if (CB_Upg->currentIndex() != 0) {
        CB_Upg->setCurrentIndex(0);
        CB_UpgSelect(0);
    }
    // The same steps as a confirmed Open dialog.
    E_Start->clear();
    E_FileName->clear();
    dld::ClearHeader(header_);
    ClearHeaderView();
    ResetProgress();
    TakeChosenFile(QFileInfo(path).absoluteFilePath(), false);
    return true;
}

void FormMain::SB_StaClick() {
    if (running_) {
        return;
    }
    const bool download = CB_Upg->currentIndex() == 0;
    RunRequest request;
    request.device = CurrentDevice().toStdString();
    // Recorded as the command line records a port it was given by its list name.
    request.portName = serial::PortItemName(CB_Com->currentIndex());
    request.type = static_cast<UpgradeType>(CB_Upg->currentIndex());
    if (!E_FileName->text().isEmpty()) {
        // The run's messages name the file as the system writes paths (C:\... on
        // Windows), as the file name box shows it.
        request.file =
            QDir::toNativeSeparators(download ? openDialogFile_ : saveDialogFile_).toStdString();
    }
    if (download) {
        request.opened = openedImage_;
    }
    // A run locks Start, so focus moves on; it comes back when the run ends.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    running_ = true;
    stopCause_ = StopCause::None;
    runFile_ = request.file;
    runDevice_ = request.device;
    passHistory_.BeginRun();
    runStop_.Clear();  // a Reset before this Start stopped the run before it
    ApplyRunLock();
    RunDriver driver(*port_, *this, header_);
    driver.SetIdentEditable([this](bool editable) { SetIdentEditable(editable); });
    driver.SetPause([this](std::chrono::milliseconds pause) { PauseAfterSuccess(pause); });
    jobRecording_.Attach(driver, request, *this);
    driver.AddEventSink(passHistory_.Sink());
    RunOutcome outcome = driver.Start(request);
    running_ = false;
    jobRecording_.AfterRun(*this);
    if (outcome.end == RunEnd::PortNotOpened && request.device.empty()) {
        outcome.message = UnknownPortText();
    }
    if (outcome.overwriteDeclined) {
        saveDialogFile_.clear();
        E_FileName->clear();
    }
    if (outcome.end == RunEnd::PassesDone && !download) {
        ShowHeader();  // the new file's header, loaded by the upload
    }
    if (outcome.end == RunEnd::PortLost && !closing_) {
        SetStatus(outcome.message);  // the connect wait ended because the device went away
    }
    ReportRunEnd(outcome, request);
    UpdatePassBand();
    UnlockRunControls();
    if (focused != nullptr && focused->isEnabled() && focused->isVisible()) {
        focused->setFocus(Qt::OtherFocusReason);
    }
    if (closing_) {
        jobRecording_.Close(*this);  // what the job log did not take is said
        emit quitRequested();
    }
}

void FormMain::CB_ComSelect(int) {
    // Also during a connect wait: the wait goes on with the newly opened port.
    port_->ClosePort();
    const QString device = CurrentDevice();
    if (device.isEmpty()) {
        NotePortFailure(UnknownPortText());
    } else if (auto opened = port_->OpenPort(device.toStdString()); !opened) {
        NotePortFailure(opened.error());
    }
}

void FormMain::CB_UpgSelect(int index) {
    Open.button->setText(index == 0 ? "Open" : "Save");
    Open.button->setIcon(GlyphIcon(index == 0 ? Glyph::Open : Glyph::Save));
    E_Start->clear();
    E_FileName->clear();
    ResetProgress();
}

void FormMain::SB_ResetClick() {
    if (running_) {
        stopCause_ = StopCause::Reset;
    }
    ResetProgress();
    dld::ClearHeader(header_);
    ClearHeaderView();
    runStop_.Request();
    port_->ClosePort();
    E_Start->clear();
    E_FileName->clear();
    UnlockRunControls();
    HWInfo.button->setEnabled(false);
    if (!P_DetailInfo->isHidden()) {
        HWInfo.button->setText("Detail");
        Paint(HWInfo.button, HWInfo.button->font(), QColor(0, 0, 128));
        P_DetailInfo->hide();
    }
    CB_Com->setCurrentIndex(0);
    CB_Upg->setCurrentIndex(0);
    Open.button->setText("Open");
    Open.button->setIcon(GlyphIcon(Glyph::Open));
}

void FormMain::SB_InfoClick() {
    LB_Info->setHidden(!LB_Info->isHidden());
    SetOuterHeight(LB_Info->isHidden() ? kLogHiddenHeight : kLogShownHeight);
}

void FormMain::SB_HWInfoClick() {
    if (!P_DetailInfo->isHidden()) {
        HWInfo.button->setText("Detail");
        Paint(HWInfo.button, HWInfo.button->font(), QColor(0, 0, 128));
        P_DetailInfo->hide();
        return;
    }
    HWInfo.button->setText("Hide");
    Paint(HWInfo.button, HWInfo.button->font(), Qt::red);
    P_DetailInfo->setFixedHeight(110);
    P_DetailInfo->show();
    L_Name->setText(QString::fromStdString(dld::HwVersionName(header_.header)));
    L_Detail->setText(QString::fromStdString(dld::HwVersionDetail(header_.header)));
}

void FormMain::SB_Close1Click() {
    if (running_ && stopCause_ == StopCause::None) {
        stopCause_ = StopCause::Close;
    }
    runStop_.Request();
    port_->ClosePort();
    closing_ = true;
    if (pauseLoop_ != nullptr) {
        pauseLoop_->quit();
    }
    // A run in progress ends at its next turn (the port is closed) and unwinds first;
    // an upload then leaves no complete-looking file behind.
    if (!running_) {
        jobRecording_.Close(*this);  // what the job log did not take is said
        emit quitRequested();
    }
}

void FormMain::closeEvent(QCloseEvent* event) {
    SB_Close1Click();
    // During a run the window stays until the run has unwound; the program then ends.
    if (running_) {
        event->ignore();
        return;
    }
    event->accept();
}

void FormMain::NShowFormClick() {
    FormAbout about(this);
    about.exec();
}

void FormMain::OnActivation() {
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
}

void FormMain::contextMenuEvent(QContextMenuEvent* event) {
    PopupMenu->popup(event->globalPos());
}

bool FormMain::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (box == nullptr ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress && !key->text().isEmpty()) {
        // The key filters: E_Ident takes 0 and 1, the version boxes digits and '.';
        // every other character, backspace included, is dropped.
        const QChar c = key->text().front();
        if (box == E_Ident && c != '0' && c != '1')
            return true;
        if ((box == E_HarVer || box == E_SofVer) && !c.isDigit() && c != '.')
            return true;
    }
    if (event->type() == QEvent::KeyRelease) {
        E_IdentKeyUp(box);
    }
    return QWidget::eventFilter(watched, event);
}

void FormMain::E_IdentKeyUp(QLineEdit* box) {
    if (!box->isModified()) {
        return;
    }
    static const std::pair<QLineEdit * FormMain::*, std::uint8_t> kCodes[] = {
        {&FormMain::E_Ident, 0},  {&FormMain::E_Manu, 1},   {&FormMain::E_HarMod, 2},
        {&FormMain::E_HarVer, 3}, {&FormMain::E_SofMod, 4}, {&FormMain::E_SofVer, 5}};
    std::uint8_t code = dld::kNoField;
    std::string text;
    for (const auto& [member, fieldCode] : kCodes) {
        if (this->*member == box) {
            code = fieldCode;
            text = box->text().toStdString();
        }
    }
    if (auto changed = dld::EditHeaderField(header_, code, text); !changed) {
        ShowError(changed.error());
    }
}

}  // namespace korbalind::app
