#include "runner/run_driver.h"

#include <array>
#include <filesystem>

#include "core/file.h"
#include "core/fs_path.h"
#include "core/process_facts.h"
#include "core/temp_file.h"
#include "core/utc_time.h"
#include "dld/inspect.h"
#include "download/download_sequence.h"
#include "link/link.h"
#include "runner/counting_port.h"
#include "runner/event_window.h"
#include "runner/pass_facts.h"
#include "runner/verify_target.h"
#include "serial/stable_path.h"
#include "upload/flash_blocks.h"
#include "upload/image_check.h"
#include "upload/upload_sequence.h"
#include "upload/upload_types.h"

namespace korbalind {
namespace {

using link::StatusCode;

void CopyHeaderFacts(const dld::HeaderShowRecord& show, PassRecord& record) {
    record.manufactureIdent = show.manufactureIdent;
    record.hardwareModule = show.hardwareModule;
    record.hardwareVersion = show.hardwareVersion;
    record.softwareModule = show.softwareModule;
    record.softwareVersion = show.softwareVersion;
}

void CopyFileFacts(const FileFacts& facts, PassRecord& record) {
    record.fileSize = facts.size;
    record.fileSha256 = facts.sha256;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(FsPath(path), error);
    return error ? path : Utf8Path(absolute.lexically_normal());
}

}  // namespace

// What one run works with besides the driver's own members.
struct RunDriver::Scope {
    const RunRequest& request;
    RunContext& ctx;
    EventWindow& events;
    CountingPort& counting;
    const std::string& portName;
    FileFacts imageFacts;  // download: what every pass sends, hashed once
    std::string stablePath;
    std::string portError;  // how the port of the last failed pass was lost, if it was
};

RunOutcome RunDriver::Start(const RunRequest& request) {
    RunOutcome outcome;
    const std::string portName = request.portName.empty() ? request.device : request.portName;
    EventWindow events(ui_, sinks_, portName);
    CountingPort counting(port_);
    RunContext ctx{counting, events, header_};
    Scope scope{request, ctx, events, counting, portName, {}, {}, {}};
    const auto finish = [&](RunEnd end) {
        outcome.end = end;
        outcome.lastStatus = events.lastStatus();
        if (end == RunEnd::PassFailed) {
            if (outcome.message.empty()) {
                outcome.message = ctx.failure;
            }
            outcome.portError = port_.LastError().empty() ? scope.portError : port_.LastError();
        } else if (end == RunEnd::Stopped && outcome.passesStopped > 0) {
            outcome.message = ctx.failure;  // what the stopped sequence kept, if anything
        } else if (end == RunEnd::PortLost) {
            outcome.message = port_.LastError();
        }
        events.Emit(RunEvent::End(outcome));
        return outcome;
    };
    Status checked = Ok();
    const auto check = [&]() -> Status {
        if (Status failed = CheckChoice(ctx, request, outcome); !failed || !request.afterChecks) {
            return failed;
        }
        // The command line's own last check: its trace file.
        return request.afterChecks();
    };
    if (request.checkBeforeOpening) {
        checked = check();
    }
    if (checked) {
        if (auto opened = port_.OpenPort(request.device); !opened) {
            outcome.message = opened.error();
            return finish(RunEnd::PortNotOpened);
        }
        if (!request.checkBeforeOpening) {
            checked = check();
        }
    }
    if (!checked) {
        outcome.message = checked.error();
        return finish(RunEnd::CheckFailed);
    }
    if (ctx.type == UpgradeType::Download) {
        scope.imageFacts = BytesFacts(ctx.image.bytes());
    } else if (verify_) {
        scope.imageFacts = BytesFacts(verify_->image.bytes());
    }
    scope.stablePath = serial::StablePath(request.device);
    for (std::uint32_t number = 1;; ++number) {
        if (const Status gate = gate_ ? gate_() : Ok(); !gate) {
            outcome.message = gate.error();
            return finish(RunEnd::NotRecorded);
        }
        const PassResult pass = RunPass(scope, number, outcome);
        if (pass == PassResult::Succeeded) {
            ++outcome.passesSucceeded;
            if (request.type != UpgradeType::Download ||
                (request.passes != 0 &&
                 outcome.passesSucceeded + outcome.passesFailed >= request.passes)) {
                return finish(RunEnd::PassesDone);
            }
            Pause();
            // What the receiver still sends after its last program frame must not be
            // taken for the next receiver's answer, as after a failed pass.
            (void)port_.PurgePort();  // what stays is judged as noise by the next wait
            continue;
        }
        // A port closed by Reset or a stop while waiting for a receiver ends the run
        // without a failure; a device that vanished meanwhile is told apart, since the
        // connect wait itself writes nothing about it.
        const bool userStop = StopWasRequested();
        if (pass == PassResult::NoReceiver && (userStop || !port_.PortOpen())) {
            return finish(userStop ? RunEnd::Stopped : RunEnd::PortLost);
        }
        if (pass == PassResult::Stopped) {
            ++outcome.passesStopped;
            return finish(RunEnd::Stopped);
        }
        ++outcome.passesFailed;
        const bool countedOut =
            request.passes != 0 && outcome.passesSucceeded + outcome.passesFailed >= request.passes;
        if (!request.keepGoing || request.type != UpgradeType::Download || userStop || countedOut) {
            return finish(RunEnd::PassFailed);
        }
        if (auto ready = ReadyForNextReceiver(request); !ready) {
            outcome.message = "the port did not open again for the next receiver: " + ready.error();
            return finish(RunEnd::PassFailed);
        }
        Pause();
        // What the failed receiver still sent (the rest of its progress frames) must not
        // be taken for the next receiver's answer.
        (void)port_.PurgePort();  // what stays is judged as noise by the next wait
    }
}

void RunDriver::Pause() {
    const auto pause = std::chrono::milliseconds(1500);
    if (pause_) {
        pause_(pause);
    } else {
        // No window events are handled meanwhile; the port's own wait lets the time pass.
        link::Link quiet{port_, ui_};
        link::PauseBeforeRetry(quiet, pause);
    }
}

Status RunDriver::ReadyForNextReceiver(const RunRequest& request) {
    if (port_.PortOpen()) {
        return Ok();
    }
    // The line dropped with the receiver (a hang-up); an adapter that is still there
    // opens again, one that was unplugged does not.
    return port_.OpenPort(request.device);
}

// A port closed without an error of its own was closed on purpose: by Reset, a port
// choice or a stop request.
bool RunDriver::StopWasRequested() const {
    return port_.StopRequested() || (!port_.PortOpen() && port_.LastError().empty());
}

RunDriver::PassResult RunDriver::RunPass(Scope& scope, std::uint32_t number, RunOutcome& outcome) {
    RunContext& ctx = scope.ctx;
    ctx.ui.ResetProgress();
    ctx.ui.SetStatus(link::StatusText(StatusCode::Connecting));
    ctx.ui.PumpEvents();
    ctx.failure.clear();
    PassRecord record;
    serial::Port::Clock::time_point started{};
    const auto beginRecord = [&] {
        started = port_.Now();
        record.startTime = UtcTimestamp(std::chrono::system_clock::now());
        record.port = scope.portName;
        record.device = scope.request.device;
        record.stablePath = scope.stablePath;
        record.adapterSerial = AdapterSerial(scope.request.device);
        record.host = HostName();
        record.machineId = MachineId();
        record.runId = scope.request.runId;
        record.processId = ProcessId();
        const bool verifying = ctx.type != UpgradeType::Download && verify_;
        record.direction = ctx.type == UpgradeType::Download ? "download"
                           : verifying                       ? "verify"
                                                             : "upload";
        record.uploadType = upload::UploadTypeName(static_cast<std::uint8_t>(ctx.type));
        record.filePath = AbsolutePath(verifying ? scope.request.verifyImage : ctx.selectedFile);
        if (ctx.type == UpgradeType::Download) {
            CopyFileFacts(scope.imageFacts, record);  // what is sent
            CopyHeaderFacts(header_.show, record);
        } else if (verifying) {
            CopyFileFacts(scope.imageFacts, record);  // what is checked against
            CopyHeaderFacts(dld::MakeHeaderShow(verify_->inspection.header), record);
        }
        scope.counting.TakeCounts();
        scope.events.Emit(RunEvent::Pass(RunEventKind::PassStart, number, record));
    };

    PassResult result = PassResult::NoReceiver;
    const link::ConnectResult connect =
        link::WaitForReceiver(ctx.link, scope.request.connectTimeout);
    if (connect == link::ConnectResult::TimedOut) {
        ctx.failure = "no receiver answered within " +
                      std::to_string(scope.request.connectTimeout->count() / 1000) + " s";
    }
    if (connect == link::ConnectResult::Connected) {
        beginRecord();
        if (identEditable_)
            identEditable_(false);
        bool done = false;
        if (ctx.type == UpgradeType::Download) {
            done = download::RunDownload(ctx) && (!verify_ || VerifyAfterDownload(scope, record));
        } else {
            done = verify_ ? VerifyReceiver(scope, record)
                           : upload::UploadSequence(ctx, ctx.selectedFile);
        }
        result = done ? PassResult::Succeeded : PassResult::Failed;
    } else if (port_.PortOpen() && !port_.StopRequested()) {
        beginRecord();
        result = PassResult::Failed;
        ctx.ui.SetStatus(link::StatusText(StatusCode::ConnectFailed));
    }
    link::FlushStrays(ctx.link);  // what the last while of the pass dropped is told too
    ctx.ui.UnlockRunControls();
    if (identEditable_)
        identEditable_(true);
    if (result == PassResult::Succeeded) {
        ctx.ui.SetStatus(link::StatusText(StatusCode::UpdateSuccess));
    }
    if (result == PassResult::Failed) {
        result = JudgeFailure(scope, record);
    }
    if (record.startTime.empty()) {
        return result;
    }
    record.endTime = UtcTimestamp(std::chrono::system_clock::now());
    record.finished = true;
    record.succeeded = result == PassResult::Succeeded;
    if (record.succeeded) {
        record.outcome = PassOutcome::Succeeded;
    }
    record.result = scope.events.lastStatus();
    record.bytesMoved = scope.events.bytesMoved();
    record.durationSeconds = std::chrono::duration<double>(port_.Now() - started).count();
    outcome.passSeconds += record.durationSeconds;
    record.bytesPerSecond = record.durationSeconds > 0
                                ? static_cast<double>(record.bytesMoved) / record.durationSeconds
                                : 0;
    const LinkCounts counts = scope.counting.TakeCounts();
    record.naks = counts.naks;
    record.resends = counts.resends;
    record.misses = counts.misses;
    if (ctx.type != UpgradeType::Download && !verify_ && record.succeeded) {
        CopyFileFacts(ReadFileFacts(ctx.selectedFile), record);
        CopyHeaderFacts(header_.show, record);
    }
    scope.events.Emit(RunEvent::Pass(RunEventKind::PassEnd, number, record));
    return result;
}

bool RunDriver::VerifyReceiver(Scope& scope, PassRecord& record) {
    RunContext& ctx = scope.ctx;
    upload::ImageComparer comparer(verify_->image, verify_->inspection);
    // The blocks are compared as they arrive; a file is written only when one was named.
    const bool received = ctx.selectedFile.empty()
                              ? upload::UploadIntoSink(ctx, comparer)
                              : upload::UploadSequence(ctx, ctx.selectedFile, &comparer);
    if (!received) {
        record.verification = "failed";
        if (ctx.failure.empty()) {
            ctx.failure = "the check against the image did not finish: the upload failed";
        }
        return false;
    }
    const std::string verdict = comparer.Verdict();
    ctx.ui.SetStatus(verdict);
    if (comparer.same()) {
        record.verification = "same";
        return true;
    }
    record.verification = "differs";
    ctx.failure = "the receiver does not hold the image: " + verdict;
    return false;
}

bool RunDriver::VerifyAfterDownload(Scope& scope, PassRecord& record) {
    RunContext& ctx = scope.ctx;
    // The receiver restarts after its flash is written, as between two passes: what it
    // still sent before must not be taken for its next announcement.
    ctx.ui.UnlockRunControls();
    Pause();
    (void)port_.PurgePort();  // what stays is judged as noise by the next wait
    ctx.ui.AppendInfo("Flashed; the receiver's next connection checks it against " +
                      ctx.selectedFile + " (restart it into its loader)");
    ctx.ui.ResetProgress();
    ctx.ui.SetStatus(link::StatusText(StatusCode::Connecting));
    ctx.ui.PumpEvents();
    // The wait for the restarted receiver has the same bound as the wait for any receiver.
    const auto timeout = scope.request.connectTimeout;
    const link::ConnectResult connect = link::WaitForReceiver(ctx.link, timeout);
    if (connect != link::ConnectResult::Connected) {
        record.verification = "failed";
        if (ctx.failure.empty()) {
            ctx.failure = "the receiver did not connect again for the check against the image";
            if (connect == link::ConnectResult::TimedOut) {
                ctx.failure += " within " + std::to_string(timeout->count() / 1000) + " s";
            }
        }
        return false;
    }
    // The check is an upload of the type whose blocks the image's sections are; the run
    // goes on downloading afterwards.
    const UpgradeType downloadType = ctx.type;
    const std::uint8_t sections = ctx.sectionCount;
    const std::string file = ctx.selectedFile;
    ctx.type = verify_->type;
    ctx.sectionCount = upload::UploadBlockCount(static_cast<std::uint8_t>(verify_->type));
    ctx.selectedFile.clear();
    const bool same = VerifyReceiver(scope, record);
    ctx.type = downloadType;
    ctx.sectionCount = sections;
    ctx.selectedFile = file;
    return same;
}

// Tells a failed pass from one that was stopped and from one whose port was lost, and
// notes it in the record.
RunDriver::PassResult RunDriver::JudgeFailure(Scope& scope, PassRecord& record) const {
    scope.portError.clear();
    if (StopWasRequested()) {
        // The phase that was cut short did not fail: the status line says so.
        if (!scope.request.stoppedStatus.empty()) {
            scope.ctx.ui.SetStatus(scope.request.stoppedStatus);
        }
        record.outcome = PassOutcome::Stopped;
        record.message = scope.request.stopText;
        return PassResult::Stopped;
    }
    const std::string& portError = port_.LastError();
    if (!portError.empty()) {
        // Kept now: a --keep-going run opens the port again, which forgets it.
        scope.portError = portError;
        record.outcome = port_.PortOpen() ? PassOutcome::Failed : PassOutcome::PortLost;
        record.message = portError;
        return PassResult::Failed;
    }
    record.outcome = PassOutcome::Failed;
    record.message = scope.ctx.failure;
    return PassResult::Failed;
}

}  // namespace korbalind
