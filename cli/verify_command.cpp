/*
 * Checks a receiver against an image by running an upload with that image attached. The image must
 * first prove readable, downloadable and matched to an upload type; a failure there returns 2
 * before any port is touched. After that the exit code is RunTransfer's.
 */
#include "cli/verify_command.h"

#include <iostream>

#include "cli/transfer_command.h"
#include "core/terminal_text.h"
#include "dld/inspect.h"
#include "upload/flash_blocks.h"
#include "upload/image_check.h"

namespace korbalind::cli {

int RunVerify(const VerifyOptions& options) {
    const auto refuse = [&options](const std::string& why) {
        std::cerr << "korbalind-cli: "
                  << EscapeForTerminal(options.image +
                                       ": it cannot be checked against a receiver: " + why)
                  << '\n';
        return 2;
    };
    auto inspection = dld::InspectDownloadFile(options.image);
    if (!inspection) {
        std::cerr << "korbalind-cli: " << EscapeForTerminal(inspection.error()) << '\n';
        return 2;
    }
    // An image that can be inspected may still be unfit for download, and such a one is refused
    // here.
    if (const Status downloadable = dld::CheckDownloadable(inspection.value()); !downloadable) {
        return refuse(downloadable.error());
    }
    std::uint8_t type = 0;
    if (options.type.empty()) {
        // Without a named type, the image's own contents must settle which upload to ask for.
        auto matched = upload::MatchUploadType(inspection.value());
        if (!matched) {
            return refuse(matched.error());
        }
        type = matched.value();
    } else {
        type = upload::UploadTypeNamed(options.type).value_or(0);
        // A type the user named is still held against the image, and a mismatch is refused with
        // its reason.
        if (auto mismatch = upload::ImageTypeMismatch(inspection.value(), type)) {
            return refuse(*mismatch);
        }
    }
    TransferOptions transfer;
    transfer.ports = {options.port};
    // The upload is written to the save file, while the image goes along separately as
    // verifyImage. The number of passes keeps its default of one.
    transfer.file = options.save;
    transfer.uploadType = type;
    transfer.verifyImage = options.image;
    transfer.force = options.force;
    transfer.json = options.json;
    transfer.jobs = options.jobs;
    transfer.noJobs = options.noJobs;
    transfer.connectTimeout = options.connectTimeout;
    transfer.quiet = options.quiet;
    transfer.verbose = options.verbose;
    return RunTransfer(transfer);
}

}  // namespace korbalind::cli
