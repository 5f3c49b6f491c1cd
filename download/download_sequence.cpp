/*
 * Drives one run as a chain of steps, where a failed transfer or flash phase leaves its text on
 * the status line and ends the run. RunDownload does the sending through SendDownloadHeader and
 * TransferSections; WaitFlashProgress then only listens, once for erase and once for program. ctx
 * carries the link, the window and the image through all of it.
 */
#include "download/download_sequence.h"

#include "download/header_exchange.h"
#include "download/section_transfer.h"

namespace korbalind::download {
namespace {

using link::StatusCode;

// Shows a status text and lets the window catch up.
void Announce(RunContext& ctx, StatusCode code) {
    ctx.ui.SetStatus(link::StatusText(code));
    ctx.ui.PumpEvents();
}

}  // namespace

bool WaitFlashProgress(RunContext& ctx, StatusCode expected, FlashPhase phase) {
    const std::uint32_t sections = ctx.sectionCount;
    // Without this check zero sections would skip the loop and count as success.
    if (sections < 1) {
        return false;
    }
    const char* text = phase == FlashPhase::Erase ? "Erase flash...  " : "Program flash...  ";
    std::uint32_t frame = 1;
    std::uint32_t misses = 0;
    while (frame <= sections) {
        ctx.ui.PumpEvents();
        if (link::Stopped(ctx.link)) {
            return false;
        }
        // A wait that ends without a frame is a miss, and so is any other code, even one reporting
        // failure. An expected frame clears the misses. With 4 sections the text goes 25%, 50%,
        // 75%, 100%, and 4 misses in a row give up.
        if (link::WaitStatusFrame(ctx.link, link::kStatusFrameBudget) == expected) {
            misses = 0;
            ctx.ui.SetStatus(text + std::to_string(frame * 100 / sections) + "%");
            ctx.ui.StepProgress(static_cast<int>(sections), 1);
            ++frame;
        } else {
            ++misses;
        }
        if (misses >= sections) {
            return false;
        }
    }
    return true;
}

bool RunDownload(RunContext& ctx) {
    ctx.ui.LockRunControls();
    Announce(ctx, StatusCode::ConnectSuccess);
    link::SendStatusFrame(ctx.link, StatusCode::StartDownload);
    Announce(ctx, StatusCode::Verify);

    // The header comes from ctx.header and the sections from ctx.image, so both, and sectionCount,
    // must describe the same file.
    const std::uint8_t verdict = SendDownloadHeader(ctx.link, ctx.header.header);
    if (verdict == static_cast<std::uint8_t>(StatusCode::IdentSuccess)) {
        Announce(ctx, StatusCode::IdentSuccess);
    } else if (verdict == static_cast<std::uint8_t>(StatusCode::IdentFailed) ||
               verdict == static_cast<std::uint8_t>(StatusCode::DifferentMode)) {
        ctx.ui.SetStatus(link::StatusText(static_cast<StatusCode>(verdict)));
        return false;
    }

    Announce(ctx, StatusCode::Transfer);
    if (!TransferSections(ctx.link, ctx.image, ctx.sectionCount)) {
        ctx.ui.SetStatus(link::StatusText(StatusCode::TransferFailed));
        return false;
    }
    Announce(ctx, StatusCode::TransferSuccess);
    Announce(ctx, StatusCode::EraseFlash);
    if (!WaitFlashProgress(ctx, StatusCode::EraseSuccess, FlashPhase::Erase)) {
        ctx.ui.SetStatus(link::StatusText(StatusCode::EraseFailed));
        return false;
    }
    Announce(ctx, StatusCode::EraseSuccess);
    Announce(ctx, StatusCode::ProgramFlash);
    if (!WaitFlashProgress(ctx, StatusCode::ProgramSuccess, FlashPhase::Program)) {
        ctx.ui.SetStatus(link::StatusText(StatusCode::ProgramFailed));
        return false;
    }
    Announce(ctx, StatusCode::ProgramSuccess);
    return true;
}

}  // namespace korbalind::download
