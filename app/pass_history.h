// What a production run has done so far: one line per finished pass (number, result,
// duration, rate) and the running count of passes that succeeded and failed, fed by
// the run's events. It knows nothing of widgets; the window shows what it says.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "runner/run_event.h"

namespace korbalind::app {

class PassHistory {
  public:
    using Clock = std::chrono::steady_clock;

    // line: a finished pass, for the information log. changed: the live text changed.
    PassHistory(std::function<void(const std::string& line)> line, std::function<void()> changed)
        : line_(std::move(line)), changed_(std::move(changed)) {}

    // A new run counts from zero.
    void BeginRun();
    void Take(const RunEvent& event);
    RunEventSink Sink() {
        return [this](const RunEvent& event) { Take(event); };
    }

    // "Pass 3: 45 %, 0:12, 9.9 kB/s   ok 2, failed 0"; the count alone between passes.
    [[nodiscard]] std::string LiveText(Clock::time_point now = Clock::now()) const;
    [[nodiscard]] std::uint32_t succeeded() const { return succeeded_; }
    [[nodiscard]] std::uint32_t failed() const { return failed_; }

    // "Pass 3: ok, 52.3 s, 10.2 kB/s" / "Pass 4: failed (Transfer failed!), 3.1 s, 9.8 kB/s".
    static std::string PassLine(std::uint32_t pass, const PassRecord& record);

  private:
    std::function<void(const std::string&)> line_;
    std::function<void()> changed_;
    std::uint32_t succeeded_ = 0;
    std::uint32_t failed_ = 0;
    std::uint32_t pass_ = 0;  // the pass under way; 0 between passes
    Clock::time_point passStart_{};
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace korbalind::app
