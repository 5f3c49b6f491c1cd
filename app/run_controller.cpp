#include "app/run_controller.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include "app/reason_first.h"
#include "runner/keep_awake.h"
#include "serial/port_advice.h"
#include "serial/port_info.h"
#include "serial/port_names.h"

namespace korbalind::app {
namespace {

// How often the pass band's clock moves on while a run goes on.
constexpr std::chrono::seconds kPassBandTick{1};

// The programs that share the port, without ourselves and without the receiver's own
// end of a pseudo-terminal.
std::vector<serial::Holder> SharingPrograms(const std::string& device) {
    auto holders = serial::FindOtherHolders(device);
    std::erase_if(holders, [&device](const serial::Holder& holder) {
        return serial::HoldsOtherEnd(holder.pid, device);
    });
    return holders;
}

}  // namespace

RunController::RunController(UserInterface& ops, std::function<void(bool)> identEditable,
                             QObject* parent)
    : QObject(parent),
      ops_(ops),
      identEditable_(std::move(identEditable)),
      passHistory_([this](const std::string& line) { ops_.AppendInfo(line); },
                   [this] { emit passBandChanged(); }) {
    auto* tick = new QTimer(this);
    tick->setInterval(kPassBandTick);
    connect(tick, &QTimer::timeout, this, [this] {
        if (running_) {
            emit passBandChanged();  // its clock moves on
        }
    });
    tick->start();
    port_->SetStopSignal(&runStop_);
    port_->SetStateListener([this](bool open) {
        emit lampChanged(open);
        if (open) {
            CheckPortSharing();
        }
    });
    port_->SetWarningListener([this](const std::string& text) {
        portWarnings_[port_->Device()] = text;
        ops_.AppendInfo(text);
        emit lampChanged(port_->PortOpen());
    });
}

RunController::~RunController() {
    port_->ClosePort();
}

QString RunController::DeviceOf(const std::string& portName) {
    const auto device = serial::ResolvePort(portName);
    return device ? QString::fromStdString(*device) : QString();
}

std::string RunController::UnknownPortText(const std::string& portName) {
    return serial::UnknownPortText(portName);
}

Status RunController::OpenPortItem(const std::string& portName) {
    port_->ClosePort();
    const QString device = DeviceOf(portName);
    if (device.isEmpty()) {
        return Error{UnknownPortText(portName)};
    }
    if (const Status opened = port_->OpenPort(device.toStdString()); !opened) {
        return Error{ReasonFirst(opened.error(), device.toStdString(), PathKind::Port)};
    }
    return Ok();
}

std::optional<std::string> RunController::PortWarning() const {
    const auto warning = portWarnings_.find(port_->Device());
    if (warning == portWarnings_.end()) {
        return std::nullopt;
    }
    return warning->second;
}

void RunController::CheckPortSharing() {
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
    emit portShared(QString::fromStdString(text));
}

QString RunController::DialogStartPoint(bool save) const {
    const QString& kept = save ? saveDialogFile_ : openDialogFile_;
    return kept.isEmpty() ? lastFolder_ : kept;
}

void RunController::TakeSaveFile(const QString& path) {
    lastFolder_ = QFileInfo(path).absolutePath();
    saveDialogFile_ = path;
}

Status RunController::TakeOpenFile(const QString& path) {
    lastFolder_ = QFileInfo(path).absolutePath();
    openDialogFile_ = path;
    openedImage_ = SnapshotImage(path.toStdString());
    if (auto loaded = dld::LoadHeader(path.toStdString(), header_); !loaded) {
        return Error{loaded.error()};
    }
    return Ok();
}

RunRequest RunController::RequestFor(const StartChoice& choice) const {
    const bool download = choice.type == 0;
    RunRequest request;
    request.device = DeviceOf(choice.portName).toStdString();
    // Recorded as the command line records a port it was given by its list name.
    request.portName = choice.portName;
    request.type = static_cast<UpgradeType>(choice.type);
    // Reset during a sequence leaves the status line with what the sequence reports.
    request.stoppedStatus.clear();
    if (choice.fileShown) {
        // The run's messages name the file as the system writes paths (C:\... on
        // Windows), as the file name box shows it.
        request.file =
            QDir::toNativeSeparators(download ? openDialogFile_ : saveDialogFile_).toStdString();
    }
    if (download) {
        request.opened = openedImage_;
    }
    return request;
}

RunEnded RunController::Run(const StartChoice& choice) {
    RunRequest request = RequestFor(choice);
    running_ = true;
    stopCause_ = StopCause::None;
    runFile_ = request.file;
    runDevice_ = request.device;
    passHistory_.BeginRun();
    runStop_.Clear();  // a Reset before this Start stopped the run before it
    emit runningChanged();
    RunDriver driver(*port_, ops_, header_);
    driver.SetIdentEditable(identEditable_);
    driver.SetPause([this](std::chrono::milliseconds pause) { PauseAfterSuccess(pause); });
    jobRecording_.Attach(driver, request, ops_);
    driver.AddEventSink(passHistory_.Sink());
    RunEnded ended{[&] {
                       const KeepAwake awake("writing firmware into a receiver over a serial line");
                       return driver.Start(request);
                   }(),
                   {}};
    running_ = false;
    jobRecording_.AfterRun(ops_);
    if (ended.outcome.end == RunEnd::PortNotOpened && request.device.empty()) {
        ended.outcome.message = UnknownPortText(choice.portName);
    }
    if (ended.outcome.overwriteDeclined) {
        saveDialogFile_.clear();
    }
    ended.report = ReportRunEnd(ended.outcome, request, choice.portName);
    return ended;
}

std::vector<std::string> RunController::ReportRunEnd(const RunOutcome& outcome,
                                                     const RunRequest& request,
                                                     const std::string& portName) const {
    RunEndFacts facts;
    facts.stop = stopCause_;
    facts.signalName = stopSignal_;
    facts.download = request.type == UpgradeType::Download;
    facts.file = request.file;
    facts.device = request.device;
    facts.portName = portName;
    if (outcome.end == RunEnd::PortNotOpened && request.device.empty()) {
        facts.device.clear();
    }
    std::vector<std::string> lines = RunEndReport(outcome, facts);
    if (closing_) {
        for (const std::string& line : lines) {
            // The window goes away with the run: the reason stays where it was started.
            std::fprintf(stderr, "Korbalind: %s\n", line.c_str());
        }
    }
    return lines;
}

std::string RunController::ReasonFirstStatus(const std::string& status) const {
    return ReasonFirst(ReasonFirst(status, runFile_, PathKind::File), runDevice_, PathKind::Port);
}

void RunController::PauseAfterSuccess(std::chrono::milliseconds pause) {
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

void RunController::StopForReset() {
    if (running_) {
        stopCause_ = StopCause::Reset;
    }
    runStop_.Request();
    port_->ClosePort();
}

void RunController::StopBy(StopCause cause, const std::string& signalName) {
    stoppedBySignal_ = cause == StopCause::Signal;
    if (running_) {
        stopCause_ = cause;
        stopSignal_ = signalName;
    }
    StopForClose();
}

void RunController::StopForClose() {
    if (running_ && stopCause_ == StopCause::None) {
        stopCause_ = StopCause::Close;
    }
    runStop_.Request();
    port_->ClosePort();
    closing_ = true;
    if (pauseLoop_ != nullptr) {
        pauseLoop_->quit();
    }
}

}  // namespace korbalind::app
