// The checks of the user's choice at Start, before anything is sent: the file, the
// direction, the count of sections or blocks, and the image a verify run checks against.
#include <filesystem>

#include "core/file.h"
#include "core/fs_path.h"
#include "core/temp_file.h"
#include "dld/inspect.h"
#include "runner/pass_facts.h"
#include "runner/run_driver.h"
#include "runner/verify_target.h"
#include "upload/flash_blocks.h"
#include "upload/image_check.h"
#include "upload/upload_types.h"

namespace korbalind {
namespace {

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

}  // namespace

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

}  // namespace korbalind
