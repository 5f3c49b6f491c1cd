// The command line's window operations: status texts as lines, a progress line, and a
// stop request (Ctrl-C, SIGTERM) that closes the port the way Reset does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/console.h"
#include "core/window_ops.h"
#include "serial/port.h"

namespace korbalind::cli {

class CliWindow : public WindowOps {
  public:
    explicit CliWindow(serial::Port& port);
    ~CliWindow() override { EndProgressLine(); }
    CliWindow(const CliWindow&) = delete;
    CliWindow& operator=(const CliWindow&) = delete;

    void SetStatus(std::string_view text) override;
    void AppendInfo(std::string_view text) override;
    void ResetProgress() override;
    void StepProgress(int, int) override {}
    void PumpEvents() override;
    void LockRunControls() override {}
    void UnlockRunControls() override {}
    void ShowError(std::string_view text) override;
    bool Confirm(std::string_view) override { return false; }
    void TransferProgress(std::uint64_t done, std::uint64_t total) override;

    // Ends an updating progress line before other output.
    void EndProgressLine();
    [[nodiscard]] bool stoppedBySignal() const { return stopped_; }
    [[nodiscard]] const std::string& lastStatus() const { return lastStatus_; }

  private:
    void PrintLine(std::string_view text);

    serial::Port& port_;
    bool tty_;
    bool stopped_ = false;
    std::string lastStatus_;
    bool progressShown_ = false;
    int lastDecile_ = -1;
    std::chrono::steady_clock::time_point transferStart_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace korbalind::cli
