#include "runner/run_driver.h"

#include <filesystem>
#include <thread>

#include "core/file.h"
#include "core/temp_file.h"
#include "dld/inspect.h"
#include "download/download_sequence.h"
#include "link/link.h"
#include "upload/flash_blocks.h"
#include "upload/upload_sequence.h"

namespace korbalind {
namespace {

using link::StatusCode;

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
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

}  // namespace

std::optional<std::string> RunDriver::CheckDownloadChoice(RunContext& ctx,
                                                          const RunRequest& request) {
    if (request.file.empty()) {
        ui_.SetStatus("Can not open Upload file!");
        return "no download file chosen";
    }
    if (!Exists(request.file)) {
        ui_.SetStatus("Find an error, when opening this file, maybe it inexistent!");
        return request.file + ": no such file";
    }
    // The image is read once, here: every pass sends exactly these bytes, whatever
    // happens to the file during the run.
    auto image = ReadWholeFile(request.file, dld::kMaxDownloadFileBytes);
    if (!image) {
        ui_.SetStatus("Download file refused: " + image.error());
        return image.error();
    }
    // A file whose header or sections are cut short or inconsistent never reaches a
    // receiver: it is refused here, before anything is sent.
    auto inspection = dld::InspectDownloadImage(image.value(), request.file);
    if (!inspection) {
        ui_.SetStatus("Download file refused: " + inspection.error());
        return inspection.error();
    }
    if (auto refusal = dld::DownloadRefusal(inspection.value())) {
        ui_.SetStatus("Download file refused: " + *refusal);
        return request.file + ": " + *refusal;
    }
    if (header_.header.HasMarker1() && !SameImage(header_.header, inspection.value().header)) {
        const std::string changed = request.file + " changed since it was opened; open it again";
        ui_.SetStatus("Download file refused: " + changed);
        return changed;
    }
    ctx.selectedFile = request.file;
    ctx.sectionCount = inspection.value().header.SectionCount();
    ctx.image = std::move(image.value());
    return std::nullopt;
}

std::optional<std::string> RunDriver::CheckUploadChoice(RunContext& ctx, const RunRequest& request,
                                                        bool& declined) {
    if (request.file.empty()) {
        ui_.SetStatus("Can not open Download file!");
        return "no upload file chosen";
    }
    // Only a regular file is ever replaced: a folder, FIFO or device under that name
    // is refused before the receiver is asked for anything.
    const bool exists = Exists(request.file);
    if (exists && !IsRegularFile(request.file)) {
        const std::string what = request.file + " is not a regular file; choose a file name";
        ui_.SetStatus("Cannot create the upload file: " + what);
        return what;
    }
    if (exists && !request.replaceConfirmed &&
        !ui_.Confirm("Data file already exists, are you sure to cover it?")) {
        declined = true;
        return request.file + " exists; it was kept";
    }
    // Only the file the user agreed to replace is replaced; one that appears during
    // the run is kept.
    ctx.replaceTarget = exists;
    // The new file must be creatable before the receiver is asked for anything.
    if (auto probe = TempFile::CreateBeside(request.file); !probe) {
        ui_.SetStatus("Cannot create the upload file: " + probe.error());
        return probe.error();
    }
    ctx.selectedFile = request.file;
    ctx.sectionCount = upload::UploadBlockCount(static_cast<std::uint8_t>(request.type));
    return std::nullopt;
}

std::optional<std::string> RunDriver::CheckChoice(RunContext& ctx, const RunRequest& request,
                                                  RunOutcome& outcome) {
    // The direction, file and count are fixed here for the whole run: a later change of
    // the lists or the file never mixes one file's count with another, nor turns a
    // download file into an upload target.
    ctx.type = request.type;
    return request.type == UpgradeType::Download
               ? CheckDownloadChoice(ctx, request)
               : CheckUploadChoice(ctx, request, outcome.overwriteDeclined);
}

RunOutcome RunDriver::Start(const RunRequest& request) {
    RunOutcome outcome;
    RunContext ctx{port_, ui_, header_};
    std::optional<std::string> refused;
    if (request.checkBeforeOpening) {
        refused = CheckChoice(ctx, request, outcome);
    }
    if (!refused) {
        if (auto opened = port_.OpenPort(request.device); !opened) {
            outcome.message = opened.error();
            return outcome;
        }
        if (!request.checkBeforeOpening) {
            refused = CheckChoice(ctx, request, outcome);
        }
    }
    if (refused) {
        outcome.end = RunEnd::CheckFailed;
        outcome.message = *refused;
        return outcome;
    }
    for (;;) {
        const PassResult pass = RunPass(ctx);
        if (pass != PassResult::Succeeded) {
            // A port closed by Reset or a stop while waiting for a receiver ends the run
            // without a failure; a device that vanished meanwhile is told apart, since
            // the connect wait itself writes nothing about it.
            outcome.end = RunEnd::PassFailed;
            outcome.message = ctx.failure;
            if (pass == PassResult::NoReceiver && !port_.PortOpen()) {
                outcome.end = port_.LastError().empty() ? RunEnd::Stopped : RunEnd::PortLost;
                outcome.message = port_.LastError();
            }
            break;
        }
        ++outcome.passesSucceeded;
        ui_.SetStatus(link::StatusText(StatusCode::UpdateSuccess));
        if (request.type != UpgradeType::Download ||
            (request.passes != 0 && outcome.passesSucceeded >= request.passes)) {
            outcome.end = RunEnd::PassesDone;
            break;
        }
        const auto pause = std::chrono::milliseconds(1500);
        if (pause_) {
            pause_(pause);
        } else {
            std::this_thread::sleep_for(pause);  // no window events are handled meanwhile
        }
    }
    return outcome;
}

RunDriver::PassResult RunDriver::RunPass(RunContext& ctx) {
    ui_.ResetProgress();
    ui_.SetStatus(link::StatusText(StatusCode::Connecting));
    ui_.PumpEvents();
    ctx.failure.clear();
    PassResult result = PassResult::NoReceiver;
    if (link::WaitConnect(ctx.link)) {
        if (identEditable_)
            identEditable_(false);
        const bool done = ctx.type != UpgradeType::Download
                              ? upload::UploadSequence(ctx, ctx.selectedFile)
                              : download::RunDownload(ctx);
        result = done ? PassResult::Succeeded : PassResult::Failed;
    } else if (port_.PortOpen()) {
        result = PassResult::Failed;
        ui_.SetStatus(link::StatusText(StatusCode::ConnectFailed));
    }
    ui_.UnlockRunControls();
    if (identEditable_)
        identEditable_(true);
    return result;
}

}  // namespace korbalind
