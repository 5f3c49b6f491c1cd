/*
 * Keeps the counters of one run from its events and words them as text. BeginRun clears them, then
 * Take moves them along from pass start through progress to pass end. A pass number of zero marks
 * the gap between passes, and LiveText chooses its form by it.
 */
#include "app/pass_history.h"

#include <cstdio>

namespace korbalind::app {
namespace {

std::string Rate(double bytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000.0);
    return text;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Minutes and seconds, as a clock on the wall counts them.
std::string Elapsed(std::chrono::seconds elapsed) {
    char text[32];
    // Minutes do not roll over into hours: 125 s gives "2:05", 3725 s gives "62:05".
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(elapsed.count() / 60),
                  static_cast<long long>(elapsed.count() % 60));
    return text;
}

}  // namespace

void PassHistory::BeginRun() {
    succeeded_ = 0;
    failed_ = 0;
    pass_ = 0;
    done_ = 0;
    total_ = 0;
    changed_();
}

void PassHistory::Take(const RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::PassStart:
            pass_ = event.pass;
            passStart_ = Clock::now();
            done_ = 0;
            total_ = 0;
            break;
        case RunEventKind::Progress:
            done_ = event.done;
            total_ = event.total;
            break;
        case RunEventKind::PassEnd:
            // A PassEnd event must carry a record. The counts and pass_ are settled before the
            // callbacks run, so LiveText called from one already shows the pass as finished.
            ++(event.record->succeeded ? succeeded_ : failed_);
            pass_ = 0;
            line_(PassLine(event.pass, *event.record));
            break;
        case RunEventKind::StatusText:
        case RunEventKind::RunEnd:
            // These events change no counter, so the changed callback is skipped.
            return;
    }
    changed_();
}

std::string PassHistory::PassLine(std::uint32_t pass, const PassRecord& record) {
    std::string text = "Pass " + std::to_string(pass) + ": ";
    text += record.succeeded ? "ok" : "failed (" + record.result + ")";
    return text + ", " + Seconds(record.durationSeconds) + ", " + Rate(record.bytesPerSecond);
}

std::string PassHistory::LiveText(Clock::time_point now) const {
    const std::string count =
        "ok " + std::to_string(succeeded_) + ", failed " + std::to_string(failed_);
    if (pass_ == 0) {
        return "Passes: " + count;
    }
    const auto elapsed = now - passStart_;
    std::string text = "Pass " + std::to_string(pass_) + ": ";
    // Without a known total the percentage is left out, which also avoids dividing by zero. It
    // rounds down: 2 of 3 gives 66.
    if (total_ > 0) {
        text += std::to_string(done_ * 100 / total_) + " %, ";
    }
    text += Elapsed(std::chrono::duration_cast<std::chrono::seconds>(elapsed));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // The rate is the mean since the pass began, not the current speed.
    if (done_ > 0 && seconds > 0) {
        text += ", " + Rate(static_cast<double>(done_) / seconds);
    }
    return text + "    " + count;
}

}  // namespace korbalind::app
