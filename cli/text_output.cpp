/*
 * Turns run events into status lines and a progress display on one stream. A terminal gets a
 * single line redrawn in place, other output a new line per tenth of the transfer. Whole lines
 * first clear a progress line still showing, so the two never mix.
 */
#include "cli/text_output.h"

#include <algorithm>
#include <cstdio>

#include "cli/amounts.h"
#include "core/terminal_text.h"

namespace korbalind::cli {

void TextOutput::OnEvent(const RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::StatusText:
            // A status text that repeats the one before it is printed once.
            if (event.text != lastStatus_) {
                lastStatus_ = event.text;
                PrintLine(event.text);
            }
            break;
        case RunEventKind::Progress:
            if (!quiet_) {
                Progress(event.done, event.total);
            }
            break;
        case RunEventKind::PassStart:
            // A new receiver: its transfer's rate and deciles start afresh.
            lastDecile_ = -1;
            transferStart_ = {};
            break;
        case RunEventKind::PassEnd:
        case RunEventKind::RunEnd:
            break;
    }
}

void TextOutput::Info(std::string_view text) {
    if (!quiet_) {
        PrintLine(text);
    }
}

void TextOutput::EndProgressLine() {
    if (progressShown_) {
        // Back to column one, then erase to the end of the line, so a shorter text leaves no
        // remains of a longer one.
        out_ << "\r\033[K" << std::flush;
        progressShown_ = false;
    }
}

void TextOutput::PrintLine(std::string_view text) {
    EndProgressLine();
    out_ << EscapeForTerminal(text) << std::endl;
}

void TextOutput::Progress(std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (transferStart_ == std::chrono::steady_clock::time_point{}) {
        // The clock starts at the first progress event of a pass, not at PassStart, so the wait
        // before it does not lower the rate.
        transferStart_ = now;
    }
    // A total of zero counts as 100 percent and avoids dividing by zero.
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    const double seconds = std::chrono::duration<double>(now - transferStart_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    // The cap on done keeps the unsigned subtraction from wrapping when done exceeds total.
    const double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0;
    // No percentage of its own: the status text above it carries the receiver's, and two
    // figures that disagree (sections against bytes) tell the reader nothing.
    const std::string line =
        SizesText(done, total) + "  " + RateText(rate) + "  " + DurationText(left) + " left";
    if (tty_) {
        // At most one redraw in 100 ms, but the final state is drawn however soon it comes.
        if (now - lastDraw_ < std::chrono::milliseconds(100) && done < total) {
            return;
        }
        lastDraw_ = now;
        out_ << "\r\033[K" << line << std::flush;
        progressShown_ = true;
    } else if (percent / 10 > lastDecile_) {
        // From the starting -1, 7 percent prints as tenth 0, 9 percent prints nothing, and 12
        // percent prints as tenth 1.
        lastDecile_ = percent / 10;
        out_ << "progress: " << line << std::endl;
    }
}

}  // namespace korbalind::cli
