// Console reporter that also keeps each benchmark's time, so a bench can print ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace korbalind::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Time of slow divided by time of fast; 0 when either is missing.
    [[nodiscard]] double Ratio(const std::string& slow, const std::string& fast) const {
        const auto s = seconds_.find(slow);
        const auto f = seconds_.find(fast);
        if (s == seconds_.end() || f == seconds_.end() || f->second <= 0) {
            return 0;
        }
        return s->second / f->second;
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace korbalind::bench
