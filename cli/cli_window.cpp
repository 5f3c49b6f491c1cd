/*
 * Shows a run's progress and messages on the terminal and turns a stop request into a closed port.
 * A terminal gets one line redrawn in place, while other output gets a plain line each time a new
 * tenth is reached. Text output clears a drawn progress line first, tracked by progressShown_.
 * ResetProgress has to come before each further transfer, or its rate and tenths continue from the
 * last one.
 */
#include "cli/cli_window.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "cli/console.h"
#include "core/terminal_text.h"

namespace korbalind::cli {
namespace {

std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Rounds to whole seconds first, so 59.6 becomes "1m00s". From an hour up the seconds are dropped:
// 3725 gives "1h02m".
std::string Duration(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    } else {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    }
    return text;
}

}  // namespace

CliWindow::CliWindow(serial::Port& port) : port_(port), tty_(StdoutRedrawsLines()) {}

void CliWindow::EndProgressLine() {
    if (progressShown_) {
        std::cout << "\r\033[K" << std::flush;
        progressShown_ = false;
    }
}

void CliWindow::PrintLine(std::string_view text) {
    EndProgressLine();
    std::cout << EscapeForTerminal(text) << std::endl;
}

// A status equal to the last one is not printed again; AppendInfo prints repeats.
void CliWindow::SetStatus(std::string_view text) {
    if (text != lastStatus_) {
        lastStatus_ = text;
        PrintLine(text);
    }
}

void CliWindow::AppendInfo(std::string_view text) {
    PrintLine(text);
}

void CliWindow::ResetProgress() {
    // -1 lets the first report print even at 0%, whose tenth is 0.
    lastDecile_ = -1;
    transferStart_ = {};
}

void CliWindow::PumpEvents() {
    // Testing PortOpen keeps stopped_ false when the port was already closed for another reason.
    if (StopRequested() && port_.PortOpen()) {
        stopped_ = true;
        port_.ClosePort();
    }
}

void CliWindow::ShowError(std::string_view text) {
    EndProgressLine();
    std::cerr << "korbalind-cli: " << EscapeForTerminal(text) << std::endl;
}

void CliWindow::TransferProgress(std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (transferStart_ == std::chrono::steady_clock::time_point{}) {
        transferStart_ = now;
    }
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    const double seconds = std::chrono::duration<double>(now - transferStart_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    // The min keeps the unsigned subtraction from wrapping if done passes total. With 250000 of
    // 1000000 bytes after 5 s, the rate is 50000 B/s and 15 s are left.
    const double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0;
    char line[160];
    std::snprintf(line, sizeof line, "%3d%%  %s of %s  %.1f kB/s  %s left", percent,
                  Megabytes(done).c_str(), Megabytes(total).c_str(), rate / 1e3,
                  Duration(left).c_str());
    if (tty_) {
        // Redraws at most every 100 ms, but the final report is let through so the line reaches
        // 100%.
        if (now - lastDraw_ < std::chrono::milliseconds(100) && done < total) {
            return;
        }
        lastDraw_ = now;
        std::cout << "\r\033[K" << line << std::flush;
        progressShown_ = true;
    } else if (percent / 10 > lastDecile_) {
        // A jump from 9% to 35% prints one line, not three.
        lastDecile_ = percent / 10;
        std::cout << "progress: " << line << std::endl;
    }
}

}  // namespace korbalind::cli
