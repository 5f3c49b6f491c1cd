#include "cli/station_display.h"

#include <algorithm>
#include <cstdio>

#include "core/terminal_text.h"

namespace korbalind::cli {
namespace {

// Live lines are redrawn at most this often, and at every status change.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::string Rate(double bytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
    return text;
}

}  // namespace

StationDisplay::StationDisplay(std::ostream& out, std::vector<std::string> ports, bool live)
    : out_(out), live_(live) {
    for (auto& name : ports) {
        nameWidth_ = std::max(nameWidth_, name.size());
        PortLine line;
        line.name = std::move(name);
        lines_.push_back(std::move(line));
    }
}

StationDisplay::PortLine* StationDisplay::Find(std::string_view port) {
    const auto found =
        std::find_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.name == port; });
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
        Redraw(event.kind != RunEventKind::Progress);
    } else {
        PrintEventLine(*line, event);
    }
}

void StationDisplay::Update(PortLine& line, const RunEvent& event) {
    const auto now = std::chrono::steady_clock::now();
    switch (event.kind) {
        case RunEventKind::StatusText:
            line.status = event.text;
            break;
        case RunEventKind::Progress: {
            if (line.transferStart == std::chrono::steady_clock::time_point{}) {
                line.transferStart = now;
            }
            line.percent = event.total > 0 ? static_cast<int>(event.done * 100 / event.total) : 100;
            const double seconds = std::chrono::duration<double>(now - line.transferStart).count();
            line.rate = seconds > 0 ? static_cast<double>(event.done) / seconds : 0;
            break;
        }
        case RunEventKind::PassStart:
            line.percent = 0;
            line.rate = 0;
            line.lastDecile = -1;
            line.transferStart = {};
            break;
        case RunEventKind::PassEnd:
            ++(event.record->succeeded ? line.succeeded : line.failed);
            break;
        case RunEventKind::RunEnd:
            break;
    }
}

void StationDisplay::PrintEventLine(PortLine& line, const RunEvent& event) {
    std::string prefix = "[";
    prefix.append(EscapeForTerminal(line.name)).append("] ");
    switch (event.kind) {
        case RunEventKind::StatusText:
            out_ << prefix << EscapeForTerminal(event.text) << '\n';
            break;
        case RunEventKind::Progress:
            if (line.percent / 10 > line.lastDecile) {
                line.lastDecile = line.percent / 10;
                out_ << prefix << "progress: " << line.percent << "%  " << Rate(line.rate) << '\n';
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

std::string StationDisplay::LiveText(const PortLine& line) const {
    char text[200];
    std::snprintf(text, sizeof text, "%-*s  %-28.28s %3d%%  %12s  ok %u  failed %u",
                  static_cast<int>(nameWidth_), EscapeForTerminal(line.name).c_str(),
                  EscapeForTerminal(line.status).c_str(), line.percent, Rate(line.rate).c_str(),
                  line.succeeded, line.failed);
    return text;
}

void StationDisplay::Redraw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval) {
        return;
    }
    lastDraw_ = now;
    if (drawn_) {
        out_ << "\033[" << lines_.size() << 'A';
    }
    for (const auto& line : lines_) {
        out_ << "\r\033[K" << LiveText(line) << '\n';
    }
    out_.flush();
    drawn_ = true;
}

void StationDisplay::Summary(const std::vector<RunOutcome>& outcomes) {
    const std::lock_guard lock(mutex_);
    if (live_) {
        Redraw(true);
    }
    for (std::size_t i = 0; i < lines_.size() && i < outcomes.size(); ++i) {
        const RunOutcome& o = outcomes[i];
        out_ << EscapeForTerminal(lines_[i].name) << ": " << o.passesSucceeded << " succeeded, "
             << o.passesFailed << " failed";
        if (!o.message.empty()) {
            out_ << " (" << EscapeForTerminal(o.message) << ")";
        }
        out_ << '\n';
    }
    out_.flush();
}

}  // namespace korbalind::cli
