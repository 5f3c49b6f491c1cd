#include "runner/run_driver.h"

#include <sys/stat.h>

#include <thread>

#include "core/temp_file.h"
#include "dld/inspect.h"
#include "download/download_sequence.h"
#include "link/link.h"
#include "upload/flash_blocks.h"
#include "upload/upload_sequence.h"

namespace korbalind {
namespace {

using link::StatusCode;

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> RunDriver::CheckDownloadChoice(RunContext& ctx,
                                                          const RunRequest& request) {
    if (request.file.empty()) {
        ui_.SetStatus("Can not open Upload file!");
        return "no download file chosen";
    }
    if (!FileExists(request.file)) {
        ui_.SetStatus("Find an error, when opening this file, maybe it inexistent!");
        return request.file + ": no such file";
    }
    // A file whose header or sections are cut short or inconsistent never reaches a
    // receiver: it is refused here, before anything is sent.
    auto inspection = dld::InspectDownloadFile(request.file);
    if (!inspection) {
        ui_.SetStatus("Download file refused: " + inspection.error());
        return inspection.error();
    }
    if (auto refusal = dld::DownloadRefusal(inspection.value())) {
        ui_.SetStatus("Download file refused: " + *refusal);
        return request.file + ": " + *refusal;
    }
    ctx.selectedFile = request.file;
    ctx.sectionCount = inspection.value().header.SectionCount();
    return std::nullopt;
}

std::optional<std::string> RunDriver::CheckUploadChoice(RunContext& ctx, const RunRequest& request,
                                                        bool& declined) {
    if (request.file.empty()) {
        ui_.SetStatus("Can not open Download file!");
        return "no upload file chosen";
    }
    if (FileExists(request.file) && !request.replaceConfirmed &&
        !ui_.Confirm("Data file already exists, are you sure to cover it?")) {
        declined = true;
        return request.file + " exists; it was kept";
    }
    // The new file must be creatable before the receiver is asked for anything.
    if (auto probe = TempFile::CreateBeside(request.file); !probe) {
        ui_.SetStatus("Cannot create the upload file: " + probe.error());
        return probe.error();
    }
    ctx.selectedFile = request.file;
    ctx.sectionCount = upload::UploadBlockCount(static_cast<std::uint8_t>(request.type));
    return std::nullopt;
}

RunOutcome RunDriver::Start(const RunRequest& request) {
    RunOutcome outcome;
    if (auto opened = port_.OpenPort(request.device); !opened) {
        outcome.message = opened.error();
        return outcome;
    }
    RunContext ctx{port_, ui_, header_};
    // The direction, file and count are fixed here for the whole run: a later change of
    // the lists or the file never mixes one file's count with another, nor turns a
    // download file into an upload target.
    ctx.type = request.type;
    const auto refused = request.type == UpgradeType::Download
                             ? CheckDownloadChoice(ctx, request)
                             : CheckUploadChoice(ctx, request, outcome.overwriteDeclined);
    if (refused) {
        outcome.end = RunEnd::CheckFailed;
        outcome.message = *refused;
        return outcome;
    }
    for (;;) {
        const PassResult pass = RunPass(ctx);
        if (pass != PassResult::Succeeded) {
            // A port closed by Reset or a stop, not by a vanished device, while waiting
            // for a receiver ends the run without a failure.
            const bool userStop = !port_.PortOpen() && port_.LastError().empty();
            outcome.end =
                pass == PassResult::NoReceiver && userStop ? RunEnd::Stopped : RunEnd::PassFailed;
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
    PassResult result = PassResult::NoReceiver;
    if (link::WaitConnect(ctx.link)) {
        if (identEditable_)
            identEditable_(false);
        const bool done = ctx.type != UpgradeType::Download
                              ? upload::UploadSequence(ctx, ctx.selectedFile)
                              : download::RunDownload(ctx, ctx.selectedFile);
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
