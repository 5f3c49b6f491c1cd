#include "cli/station_display.h"

#include <algorithm>
#include <cstdio>

#include "cli/amounts.h"
#include "core/terminal_text.h"

namespace korbalind::cli {
namespace {

// Live lines are redrawn at most this often, and at every status change.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

}  // namespace

StationDisplay::StationDisplay(std::ostream& out, std::vector<std::string> ports, bool live,
                               TerminalSizeSource size)
    : out_(out), live_(live), size_(std::move(size)) {
    for (auto& name : ports) {
        PortLine line;
        line.view.name = std::move(name);
        lines_.push_back(std::move(line));
    }
    // Started only after lines_ is filled, since a resize may call back at once from another
    // thread.
    if (live_) {
        resizeWatch_ = std::make_unique<ResizeWatch>([this] { OnResize(); });
    }
}

// Must not hold mutex_: ending the watch can join a thread that is waiting for that mutex in
// OnResize.
StationDisplay::~StationDisplay() {
    resizeWatch_.reset();
}

// Returns null for an unknown name. The pointer stays good because lines_ does not grow after
// construction.
StationDisplay::PortLine* StationDisplay::Find(std::string_view port) {
    const auto found = std::find_if(lines_.begin(), lines_.end(),
                                    [&](const auto& l) { return l.view.name == port; });
    return found == lines_.end() ? nullptr : &*found;
}

void StationDisplay::OnEvent(const RunEvent& event) {
    const std::lock_guard lock(mutex_);
    PortLine* line = Find(event.port);
    if (line == nullptr) {
        return;
    }
    Update(*line, event);
    if (live_) {
        // A progress redraw may be skipped by the interval; its numbers are already in the view
        // and appear with the next draw.
        Redraw(event.kind != RunEventKind::Progress);
    } else {
        PrintEventLine(*line, event);
    }
}

void StationDisplay::OnResize() {
    const std::lock_guard lock(mutex_);
    // Before the first draw there is no block on the screen to refit.
    if (live_ && drawn_) {
        Redraw(true);
    }
}

void StationDisplay::Update(PortLine& line, const RunEvent& event) {
    PortView& view = line.view;
    const auto now = std::chrono::steady_clock::now();
    switch (event.kind) {
        case RunEventKind::StatusText:
            view.status = event.text;
            break;
        case RunEventKind::Progress: {
            if (line.transferStart == std::chrono::steady_clock::time_point{}) {
                line.transferStart = now;
            }
            view.percent = event.total > 0 ? static_cast<int>(event.done * 100 / event.total) : 100;
            const double seconds = std::chrono::duration<double>(now - line.transferStart).count();
            view.rate = seconds > 0 ? static_cast<double>(event.done) / seconds : 0;
            line.done = event.done;
            line.total = event.total;
            view.secondsLeft = event.done >= event.total ? -1
                               : view.rate > 0
                                   ? static_cast<double>(event.total - event.done) / view.rate
                                   : -1;
            break;
        }
        case RunEventKind::PassStart:
            view.phase = PortPhase::Flashing;
            view.percent = 0;
            view.rate = 0;
            view.secondsLeft = -1;
            line.lastDecile = -1;
            line.transferStart = {};
            break;
        case RunEventKind::PassEnd:
            view.secondsLeft = -1;
            ++(event.record->succeeded ? view.succeeded : view.failed);
            view.phase = event.record->succeeded ? PortPhase::Succeeded : PortPhase::Failed;
            break;
        case RunEventKind::RunEnd:
            view.phase = PortPhase::Ended;
            break;
    }
}

void StationDisplay::PrintEventLine(PortLine& line, const RunEvent& event) {
    const PortView& view = line.view;
    std::string prefix = "[";
    prefix.append(EscapeForTerminal(view.name)).append("] ");
    switch (event.kind) {
        case RunEventKind::StatusText:
            out_ << prefix << EscapeForTerminal(event.text) << '\n';
            break;
        case RunEventKind::Progress:
            if (view.percent / 10 > line.lastDecile) {
                line.lastDecile = view.percent / 10;
                out_ << prefix << "progress: " << SizesText(line.done, line.total) << "  "
                     << RateText(view.rate) << "  "
                     << (view.secondsLeft >= 0 ? DurationText(view.secondsLeft) : "0m00s")
                     << " left\n";
            }
            break;
        case RunEventKind::PassStart:
            out_ << prefix << "pass " << event.pass << " started\n";
            break;
        case RunEventKind::PassEnd:
            out_ << prefix << "pass " << event.pass
                 << (event.record->succeeded ? " succeeded" : " failed") << '\n';
            break;
        case RunEventKind::RunEnd:
            break;
    }
    out_.flush();
}

// The block is redrawn in place: up to its first line, each line rewritten and cleared
// to its end, and whatever a taller block left below cleared. Every line fits the width
// and the block fits the height, so the cursor climbs exactly as far as it went down and
// nothing is left behind in the scrollback.
void StationDisplay::Redraw(bool force) {
    // A late event or resize would otherwise climb into the summary lines and overwrite them.
    if (ended_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval) {
        return;
    }
    lastDraw_ = now;
    std::vector<PortView> views;
    views.reserve(lines_.size());
    for (const auto& line : lines_) {
        views.push_back(line.view);
    }
    const std::vector<std::string> text = LiveLines(views, size_().value_or(TerminalSize{}));
    out_ << '\r';
    // Skipped on the first draw: terminals take a count of 0 as 1 and would climb over the line
    // above.
    if (drawnLines_ > 0) {
        out_ << "\033[" << drawnLines_ << 'A';
    }
    for (const auto& line : text) {
        out_ << '\r' << line << "\033[K\n";
    }
    out_ << "\033[J";
    out_.flush();
    drawnLines_ = text.size();
    drawn_ = true;
}

void StationDisplay::End() {
    const std::lock_guard lock(mutex_);
    if (live_) {
        Redraw(true);
        ended_ = true;
    }
    out_.flush();
}

}  // namespace korbalind::cli
