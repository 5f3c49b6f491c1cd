// korbalind-soak: seeded sessions of the tool against field receivers on a virtual port
// and clock. Each violated session prints one line that plays it again.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "sim/field_session.h"

namespace {

// Shows the whole session, for a replay of one seed. A session marked both succeeded and stopped
// is shown as succeeded.
void PrintSession(const korbalind::sim::FieldVerdict& verdict) {
    std::cout << "seed " << verdict.seed << ": " << verdict.plan << '\n';
    for (const auto& note : verdict.receiverNotes) {
        std::cout << "  receiver " << note << '\n';
    }
    for (const auto& line : verdict.trace) {
        std::cout << "  " << line << '\n';
    }
    for (const auto& status : verdict.statuses) {
        std::cout << "  status: " << status << '\n';
    }
    std::cout << "  ended after " << verdict.virtualSeconds << " s (virtual), "
              << (verdict.succeeded ? "succeeded"
                  : verdict.stopped ? "stopped"
                                    : "failed")
              << ", receiver at " << verdict.receiverStep
              << (verdict.imitated ? ", a stray imitated an answer" : "") << '\n';
    for (const auto& violation : verdict.violations) {
        std::cout << "  VIOLATION: " << violation << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t first = 1;
    std::uint64_t count = 100000;
    // Optional rather than a special number, so that seed 0 can be played too.
    std::optional<std::uint64_t> seed;
    CLI::App app{
        "korbalind-soak: seeded sessions of the tool against simulated field receivers, "
        "judged by what each receiver holds"};
    app.add_option("--first", first, "First seed (default 1)");
    app.add_option("--count", count, "Sessions to run (default 100000)");
    app.add_option_function<std::uint64_t>(
        "--seed", [&seed](std::uint64_t value) { seed = value; },
        "Play this one session and show what happened in it");
    CLI11_PARSE(app, argc, argv);

    // The process id in the name keeps runs side by side out of each other's files. Both ways out
    // of main below remove the directory.
    const std::string scratch =
        (std::filesystem::temp_directory_path() / ("korbalind-soak-" + std::to_string(getpid())))
            .string();
    // Takes precedence over --first and --count. The plan is drawn from the seed just as in the
    // loop below, with only the trace added.
    if (seed) {
        korbalind::sim::SessionOptions traced;
        traced.trace = true;
        const auto verdict =
            korbalind::sim::RunFieldSession(korbalind::sim::DrawPlan(*seed), scratch, traced);
        PrintSession(verdict);
        std::filesystem::remove_all(scratch);
        return verdict.violations.empty() ? 0 : 1;
    }
    // Processor time of this process, which is neither wall time nor the sessions' virtual
    // seconds.
    const std::clock_t cpuStart = std::clock();
    std::uint64_t succeeded = 0;
    std::uint64_t imitated = 0;
    std::uint64_t violated = 0;
    // The end is exclusive: --first 5 --count 3 plays seeds 5, 6 and 7.
    for (std::uint64_t s = first; s < first + count; ++s) {
        const auto verdict = korbalind::sim::RunFieldSession(korbalind::sim::DrawPlan(s), scratch);
        succeeded += verdict.succeeded ? 1 : 0;
        imitated += verdict.imitated ? 1 : 0;
        // Only the first violation is printed, to keep one line per session; playing the seed
        // again lists them all. The flush makes the line visible while a long run goes on.
        if (!verdict.violations.empty()) {
            ++violated;
            std::cout << "seed " << s << ": " << verdict.violations.front()
                      << " | replay: " << verdict.ReplayLine() << std::endl;
        }
    }
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::filesystem::remove_all(scratch);
    std::cout << "sessions " << count << ", succeeded " << succeeded << ", imitated " << imitated
              << ", violated " << violated << ", CPU " << cpu << " s, "
              << (cpu > 0 ? static_cast<double>(count) / cpu : 0) << " sessions per CPU-second"
              << std::endl;
    // As with a single seed, the exit status is 1 if a violation was found.
    return violated == 0 ? 0 : 1;
}
