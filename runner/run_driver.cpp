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
#include "serial/stable_path.h"
#include "upload/flash_blocks.h"
#include "upload/image_check.h"
#include "upload/upload_sequence.h"
#include "upload/upload_types.h"

namespace korbalind {
namespace {

using link::StatusCode;

bool Exists(const std::string& path) {
    return FileIdentity::KindAt(path) != FileIdentity::Kind::Nothing;
}

// The header in memory may differ from the file's own only where header editing
// changes it (the ident flag) and in its checksum; anything else means the file was
// replaced after it was chosen, and header and sections would come from two images.
bool SameImage(const dld::DownloadHeader& inMemory, const dld::DownloadHeader& inFile) {
    for (std::size_t i = 0; i < dld::kHeaderSize; ++i) {
        const bool edited = i == dld::hdr::kIdent || i >= dld::hdr::kChecksum;
        if (!edited && inMemory.bytes[i] != inFile.bytes[i]) {
            return false;
        }
    }
    return true;
}

bool ChangedSinceOpened(const std::string& path, const OpenedImage& opened,
                        const MemoryBytes& image) {
    const auto stamp = StampOf(path);
    return !stamp || stamp.value() != opened.stamp ||
           BytesFacts(image.bytes()).sha256 != opened.sha256;
}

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

// The image a run checks receivers against, and the upload type that reads its blocks.
struct RunDriver::VerifyTarget {
    MemoryBytes image;
    dld::FileInspection inspection;
    UpgradeType type = UpgradeType::Download;
};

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

Status RunDriver::CheckDownloadChoice(RunContext& ctx, const RunRequest& request) {
    if (request.file.empty()) {
        ctx.ui.SetStatus("Can not open Upload file!");
        return Error{"no download file chosen"};
    }
    if (!Exists(request.file)) {
        ctx.ui.SetStatus("Find an error, when opening this file, maybe it inexistent!");
        return Error{request.file + ": no such file"};
    }
    // The image is read once, here or by the station for all its ports: every pass
    // sends exactly these bytes, whatever happens to the file during the run.
    auto image = request.image.empty() ? ReadWholeFile(request.file, dld::kMaxDownloadFileBytes)
                                       : Result<MemoryBytes>(request.image);
    if (!image) {
        ctx.ui.SetStatus("Download file refused: " + image.error());
        return Error{image.error()};
    }
    // A file whose header or sections are cut short or inconsistent never reaches a
    // receiver: it is refused here, before anything is sent.
    auto inspection = dld::InspectDownloadImage(image.value(), request.file);
    if (!inspection) {
        ctx.ui.SetStatus("Download file refused: " + inspection.error());
        return Error{inspection.error()};
    }
    if (const Status sendable = dld::CheckDownloadable(inspection.value()); !sendable) {
        ctx.ui.SetStatus("Download file refused: " + sendable.error());
        return Error{request.file + ": " + sendable.error()};
    }
    // The window opened this file earlier: a file put in its place (even one with the
    // same header) or changed since then is not what the user chose.
    const bool replaced =
        request.opened && ChangedSinceOpened(request.file, *request.opened, image.value());
    if (replaced ||
        (header_.header.HasMarker1() && !SameImage(header_.header, inspection.value().header))) {
        const std::string changed = request.file + " changed since it was opened; open it again";
        ctx.ui.SetStatus("Download file refused: " + changed);
        return Error{changed};
    }
    if (request.verifyAfterDownload) {
        // Checked now, before anything is sent: a download that cannot be verified
        // afterwards is not what was asked for.
        auto type = upload::MatchUploadType(inspection.value());
        if (!type) {
            ctx.ui.SetStatus("Download file refused: it cannot be verified: " + type.error());
            return Error{request.file +
                         ": it cannot be verified after the download: " + type.error()};
        }
        verify_ = std::make_shared<VerifyTarget>(VerifyTarget{
            image.value(), inspection.value(), static_cast<UpgradeType>(type.value())});
    }
    ctx.selectedFile = request.file;
    ctx.sectionCount = inspection.value().header.SectionCount();
    ctx.image = std::move(image.value());
    return Ok();
}

Status RunDriver::CheckVerifyChoice(RunContext& ctx, const RunRequest& request, bool& declined) {
    const std::string& path = request.verifyImage;
    auto image = ReadWholeFile(path, dld::kMaxDownloadFileBytes);
    if (!image) {
        ctx.ui.SetStatus("Image refused: " + image.error());
        return Error{image.error()};
    }
    auto inspection = dld::InspectDownloadImage(image.value(), path);
    if (!inspection) {
        ctx.ui.SetStatus("Image refused: " + inspection.error());
        return Error{inspection.error()};
    }
    const auto type = static_cast<std::uint8_t>(request.type);
    std::optional<std::string> refusal;
    if (const Status downloadable = dld::CheckDownloadable(inspection.value()); !downloadable) {
        refusal = downloadable.error();
    } else {
        refusal = upload::ImageTypeMismatch(inspection.value(), type);
    }
    if (refusal) {
        ctx.ui.SetStatus("Image refused: " + *refusal);
        return Error{path + ": it cannot be checked by an upload of type " +
                     std::string(upload::UploadTypeName(type)) + ": " + *refusal};
    }
    if (!request.file.empty()) {
        // What the receiver holds never replaces the image it is checked against: a
        // receiver that differs would leave nothing of the image behind.
        std::error_code ec;
        if (std::filesystem::equivalent(FsPath(path), FsPath(request.file), ec)) {
            const std::string same =
                request.file + " is the image being checked; save to another file";
            ctx.ui.SetStatus("Cannot create the upload file: " + same);
            return Error{same};
        }
        if (Status checked = CheckUploadChoice(ctx, request, declined); !checked) {
            return checked;
        }
    }
    ctx.selectedFile = request.file;
    ctx.sectionCount = upload::UploadBlockCount(type);
    verify_ = std::make_shared<VerifyTarget>(
        VerifyTarget{std::move(image.value()), std::move(inspection.value()), request.type});
    return Ok();
}

Status RunDriver::CheckUploadChoice(RunContext& ctx, const RunRequest& request, bool& declined) {
    if (request.file.empty()) {
        ctx.ui.SetStatus("Can not open Download file!");
        return Error{"no upload file chosen"};
    }
    // Only a regular file is ever replaced: a folder, FIFO or device under that name
    // is refused before the receiver is asked for anything. A symbolic link is refused
    // too, with or without leave: the file it leads to is not the name being replaced.
    if (NamesHiddenStream(request.file)) {
        const std::string what = request.file + kHiddenStreamRefusal;
        ctx.ui.SetStatus("Cannot create the upload file: " + what);
        return Error{what};
    }
    const FileIdentity::Kind kind = FileIdentity::KindAt(request.file);
    if (kind == FileIdentity::Kind::SymbolicLink || kind == FileIdentity::Kind::Other) {
        const std::string what =
            request.file + (kind == FileIdentity::Kind::SymbolicLink
                                ? " is a symbolic link; name the file itself"
                                : " is not a regular file; choose a file name");
        ctx.ui.SetStatus("Cannot create the upload file: " + what);
        return Error{what};
    }
    if (kind == FileIdentity::Kind::RegularFile) {
        // The file the user agrees to replace is this one, as it is now; at the end only
        // this very file is replaced, anything else found there is kept.
        auto agreed = FileIdentity::Of(request.file);
        if (!agreed) {
            ctx.ui.SetStatus("Cannot create the upload file: " + agreed.error());
            return Error{agreed.error()};
        }
        // Asked before the transfer, not found out after it: a file marked read-only is
        // one somebody chose to keep, and clearing that mark is theirs to do.
        if (MarkedReadOnly(request.file)) {
            const std::string what =
                request.file +
                " is marked read-only; clear Read-only in its Properties or choose another name";
            ctx.ui.SetStatus("Cannot create the upload file: " + what);
            return Error{what};
        }
        if (!request.replaceConfirmed &&
            !ctx.ui.Confirm("Data file already exists, are you sure to cover it?")) {
            declined = true;
            return Error{request.file + " exists; it was kept"};
        }
        ctx.replaceable.emplace(std::move(agreed.value()));
    }
    for (const std::string& leftover : LeftoversBeside(request.file)) {
        ctx.ui.AppendInfo("An earlier upload to " + request.file + " was cut off and left " +
                          leftover + "; it is kept as it is.");
    }
    // The new file must be creatable before the receiver is asked for anything.
    if (auto probe = TempFile::CreateBeside(request.file); !probe) {
        ctx.ui.SetStatus("Cannot create the upload file: " + probe.error());
        return Error{probe.error()};
    }
    ctx.selectedFile = request.file;
    ctx.sectionCount = upload::UploadBlockCount(static_cast<std::uint8_t>(request.type));
    return Ok();
}

Status RunDriver::CheckChoice(RunContext& ctx, const RunRequest& request, RunOutcome& outcome) {
    // The direction, file and count are fixed here for the whole run: a later change of
    // the lists or the file never mixes one file's count with another, nor turns a
    // download file into an upload target.
    ctx.type = request.type;
    verify_.reset();
    if (request.type == UpgradeType::Download) {
        return CheckDownloadChoice(ctx, request);
    }
    return request.verifyImage.empty() ? CheckUploadChoice(ctx, request, outcome.overwriteDeclined)
                                       : CheckVerifyChoice(ctx, request, outcome.overwriteDeclined);
}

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
        // The command line's own last check (its trace file), said the older way.
        if (auto refusal = request.afterChecks()) {
            return Error{std::move(*refusal)};
        }
        return Ok();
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
            port_.PurgePort();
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
        port_.PurgePort();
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
    port_.PurgePort();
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
