// The main window's details: the details view and its pass band, the reasons a run
// ended or a port would not open, and the keys. Kept apart from the design's own
// controls and commands in Main.cpp.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/Main.h"
#include "app/details_view.h"
#include "app/keyboard.h"
#include "app/reason_first.h"
#include "serial/port_advice.h"
#include "serial/port_info.h"
#include "serial/port_names.h"

namespace korbalind::app {
namespace {

constexpr int kPassBandHeight = 20;
// How often the pass band's clock moves on while a run goes on.
constexpr int kPassBandTickMs = 1000;

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// "python3, pid 4242" for the programs that share the port, without ourselves and
// without the receiver's own end of a pseudo-terminal.
std::vector<serial::Holder> SharingPrograms(const std::string& device) {
    auto holders = serial::FindOtherHolders(device);
    std::erase_if(holders, [&device](const serial::Holder& holder) {
        return serial::HoldsOtherEnd(holder.pid, device);
    });
    return holders;
}

}  // namespace

void FormMain::BuildPassBand() {
    L_Passes = new QLabel(this);
    L_Passes->setFixedSize(kClientWidth, kPassBandHeight);
    L_Passes->setIndent(10);
    QFont font("Arial");
    font.setPixelSize(12);
    L_Passes->setFont(font);
    L_Passes->setText("Passes: ok 0, failed 0");
    L_Passes->hide();
}

void FormMain::BuildDetailsAndKeys() {
    details_ = new DetailsView(this, {L_Passes, P_VerInfo, LB_Info}, [this](bool shown) {
        // The bands keep their design heights; the window grows by them.
        const int extra = shown ? L_Passes->height() + P_VerInfo->height() + LB_Info->height() : 0;
        const int frame = frameGeometry().height() - height();
        SetOuterHeight(kStartUpHeight + extra);
        KeepOnScreen(frame);
    });
    // A long reason wraps rather than hiding its path past the log's right edge.
    LB_Info->setWordWrap(true);
    LB_Info->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LB_Info->setResizeMode(QListView::Adjust);
    // Beside "Exit", which stays the last entry.
    const auto entries = PopupMenu->actions();
    PopupMenu->insertAction(entries.isEmpty() ? nullptr : entries.last(), details_->action());
    details_->Restore();

    keys_ = new WindowKeys(this);
    keys_->AddAccessKeys(Open.button, {"Open", "Save"});
    keys_->AddAccessKeys(Start.button, {"Start"});
    keys_->AddAccessKeys(Reset.button, {"Reset"});
    keys_->AddAccessKeys(Close1.button, {"Close"});
    // The window's flow begins with choosing the file; Tab goes on to Start.
    Open.button->setFocus(Qt::OtherFocusReason);

    // A status line emptied (Reset, Open, a type choice) takes its reasons along.
    connect(E_Start, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            statusNotes_.clear();
            UpdateStatusTip();
        }
    });

    auto* tick = new QTimer(this);
    tick->setInterval(kPassBandTickMs);
    connect(tick, &QTimer::timeout, this, [this] {
        if (running_) {
            UpdatePassBand();
        }
    });
    tick->start();
}

void FormMain::KeepOnScreen(int frameHeight) {
    const QScreen* shownOn = screen();
    if (!isVisible() || shownOn == nullptr) {
        return;
    }
    // A window grown downwards past the screen's foot moves up as far as needed.
    const QRect room = shownOn->availableGeometry();
    const int top = frameGeometry().top();
    const int overflow = top + frameHeight + height() - (room.bottom() + 1);
    if (overflow > 0) {
        move(frameGeometry().left(), std::max(room.top(), top - overflow));
    }
}

void FormMain::UpdatePassBand() {
    L_Passes->setText(FromUtf8(passHistory_.LiveText()));
}

void FormMain::UpdateStatusTip() {
    QString status = E_Start->text();
    if (!status.isEmpty()) {
        std::string text = status.toStdString();
        text = ReasonFirst(text, runFile_, PathKind::File);
        text = ReasonFirst(text, runDevice_, PathKind::Port);
        status = FromUtf8(text);
    }
    QStringList lines;
    if (!status.isEmpty()) {
        lines << status;
    }
    lines << statusNotes_;
    // A slow adapter's warning stays at hand for as long as its port is open.
    const auto warning = portWarnings_.find(port_->Device());
    if (port_->PortOpen() && warning != portWarnings_.end()) {
        lines << FromUtf8(warning->second);
    }
    E_Start->setToolTip(lines.join('\n'));
}

void FormMain::ReportRunEnd(const RunOutcome& outcome, const RunRequest& request) {
    RunEndFacts facts;
    facts.stop = stopCause_;
    facts.signalName = stopSignal_;
    facts.download = request.type == UpgradeType::Download;
    facts.file = request.file;
    facts.device = request.device;
    facts.portName = CB_Com->currentText().toStdString();
    if (outcome.end == RunEnd::PortNotOpened && request.device.empty()) {
        facts.device.clear();
    }
    statusNotes_.clear();
    for (const std::string& line : RunEndReport(outcome, facts)) {
        AppendInfo(line);
        statusNotes_ << FromUtf8(line);
        if (closing_) {
            // The window goes away with the run: the reason stays where it was started.
            std::fprintf(stderr, "Korbalind: %s\n", line.c_str());
        }
    }
    UpdateStatusTip();
    if (outcome.end == RunEnd::PortNotOpened && !statusNotes_.isEmpty()) {
        // The status line stays as it was; the lamp's tooltip and the details view
        // say why.
        Shape_ComState->setToolTip(statusNotes_.front());
        details_->OpenOnce();
    }
}

void FormMain::CheckPortSharing() {
    const std::string device = port_->Device();
    const auto sharing = SharingPrograms(device);
    if (sharing.empty()) {
        return;
    }
    std::string pids;
    for (const auto& holder : sharing) {
        pids.append(" ").append(std::to_string(holder.pid));
    }
    const std::string text =
        "Another program also has the serial port open and may take the receiver's bytes: " +
        serial::HolderText(sharing) + "; close it (or `kill" + pids + "`) before Start \u2014 " +
        device;
    AppendInfo(text);
    Shape_ComState->setToolTip(FromUtf8(text));
    statusNotes_ = QStringList{FromUtf8(text)};
    UpdateStatusTip();
    details_->OpenOnce();
}

void FormMain::StopBy(StopCause cause, const std::string& signalName) {
    if (running_) {
        stopCause_ = cause;
        stopSignal_ = signalName;
    }
    SB_Close1Click();
}

}  // namespace korbalind::app
