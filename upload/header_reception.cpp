/*
 * Takes in the receiver's own header, makes it the start of the uploaded file and settles whether
 * the upload may go on. UploadHeaderExchange runs ReceiveUploadHeader once and passes its verdict
 * to the status line and the receiver. An accepted header leaves ctx.upload.uploadOffset just past
 * itself, where the first section record goes; a failed write leaves its reason in ctx.failure.
 */
#include "upload/header_reception.h"

#include "dld/header.h"
#include "link/units.h"
#include "upload/flash_blocks.h"

namespace korbalind::upload {
namespace {

using link::StatusCode;
constexpr auto kAccepted = static_cast<std::uint8_t>(StatusCode::IdentSuccess);
constexpr auto kRejected = static_cast<std::uint8_t>(StatusCode::IdentFailed);

}  // namespace

std::uint8_t ReceiveUploadHeader(RunContext& ctx, UploadSink& file) {
    for (int attempt = 0; attempt < link::kUnitAttempts; ++attempt) {
        if (link::Stopped(ctx.link)) {
            return kRejected;
        }
        dld::DownloadHeader header;
        if (!link::ReceiveWithin(ctx.link, link::UnitWait::Header, header.bytes, kHeaderWait)) {
            link::SendNak(ctx.link);
            continue;
        }
        link::SendAck(ctx.link);
        // Only a header that did not arrive is asked for again. This one has already been
        // acknowledged, so a bad checksum ends the exchange at once.
        if (!header.ChecksumValid()) {
            return kRejected;
        }
        header.bytes[dld::hdr::kTypeCode] = UploadTypeCode(ctx.sectionCount);
        header.bytes[dld::hdr::kSectionCount] = ctx.sectionCount;
        // The total is not known yet, so 0 stands for now. The checksum is refreshed last, after
        // all three fields have changed.
        header.SetTotalSize(0);
        header.RefreshChecksum();
        if (!file.WriteAt(0, header.bytes)) {
            ctx.failure = file.WriteFailure();
            return kRejected;
        }
        ctx.upload.uploadOffset = dld::kHeaderSize;
        return kAccepted;
    }
    return kRejected;
}

bool UploadHeaderExchange(RunContext& ctx, UploadSink& file) {
    ctx.ui.SetStatus(link::StatusText(StatusCode::Verify));
    ctx.ui.PumpEvents();
    if (ReceiveUploadHeader(ctx, file) == kAccepted) {
        ctx.ui.SetStatus(link::StatusText(StatusCode::IdentSuccess));
        link::SendStatusFrame(ctx.link, StatusCode::IdentSuccess);
        return true;
    }
    // The receiver hears that its header was refused; the user hears why, when the
    // header itself was not the reason (the new file could not be written).
    ctx.ui.SetStatus(ctx.failure.empty() ? std::string(link::StatusText(StatusCode::IdentFailed))
                                         : "Cannot write the upload file: " + ctx.failure);
    link::SendStatusFrame(ctx.link, StatusCode::IdentFailed);
    return false;
}

}  // namespace korbalind::upload
