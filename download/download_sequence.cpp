/*
 * Drives one pass in a fixed order: start frame, header, sections, erase frames, program frames.
 * RunDownload shows each state in the window and returns false at the first failed step, leaving
 * that step's failure text in the status. Both flash phases share WaitFlashProgress, which counts
 * one expected frame per section. ctx.failure gets a reason only when a wait ends without a status
 * code while the link is not stopped.
 */
#include "download/download_sequence.h"

#include <chrono>
#include <string>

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
    // With no sections the loop below would be skipped and report success, so a count of zero is
    // refused first.
    if (sections < 1) {
        return false;
    }
    const bool erase = phase == FlashPhase::Erase;
    const char* text = erase ? "Erase flash...  " : "Program flash...  ";
    const std::chrono::milliseconds bound =
        erase ? link::kEraseFrameBound : link::kProgramFrameBound;
    std::uint32_t frame = 1;
    std::uint32_t misses = 0;
    while (frame <= sections) {
        ctx.ui.PumpEvents();
        // A stopped link may still have frames to read, so the wait goes on while it is readable;
        // an empty wait then counts as a miss, which keeps the loop finite.
        if (link::Stopped(ctx.link) && !link::StillReadable(ctx.link)) {
            return false;
        }
        const auto code = link::WaitStatusFrame(ctx.link, link::kStatusFrameBudget, bound);
        if (!code && !link::Stopped(ctx.link)) {
            // Silence is no miss to count: the receiver has stopped working on its flash.
            ctx.failure =
                std::string("no ") + (erase ? "erase" : "program") + " frame for section " +
                std::to_string(frame) + " within " +
                std::to_string(std::chrono::duration_cast<std::chrono::minutes>(bound).count()) +
                " minutes";
            return false;
        }
        if (code == expected) {
            misses = 0;
            // With 3 sections the second expected frame shows 2 * 100 / 3 = 66%.
            ctx.ui.SetStatus(text + std::to_string(frame * 100 / sections) + "%");
            ctx.ui.StepProgress(static_cast<int>(sections), 1);
            ++frame;
        } else {
            ++misses;
        }
        // Only misses in a row count: with 3 sections, two wrong frames and then an expected one
        // start the count again, while a third wrong one ends the wait.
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

    const std::uint8_t verdict = SendDownloadHeader(ctx.link, ctx.header.header);
    if (verdict == static_cast<std::uint8_t>(StatusCode::IdentSuccess)) {
        Announce(ctx, StatusCode::IdentSuccess);
    } else if (verdict == static_cast<std::uint8_t>(StatusCode::IdentFailed) ||
               verdict == static_cast<std::uint8_t>(StatusCode::DifferentMode)) {
        ctx.ui.SetStatus(link::StatusText(static_cast<StatusCode>(verdict)));
        return false;
    } else if (verdict == kNoVerdict) {
        // Without a verdict the receiver never agreed to take the sections.
        if (!link::Stopped(ctx.link)) {
            // A stop also yields no verdict, so the time limit is named only when the link is
            // still running.
            ctx.failure =
                "no ident verdict within " + std::to_string(link::kVerdictBound.count()) + " s";
        }
        ctx.ui.SetStatus(link::StatusText(StatusCode::IdentFailed));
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
