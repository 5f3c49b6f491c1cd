// The link's waits: CPU used while waiting for a connect frame that never comes, and the
// round trip of one status frame over a pseudo-terminal.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "link/link.h"
#include "serial/posix_port.h"
#include "sim/sim_wire.h"

namespace {

using namespace std::chrono_literals;

// User plus system time of the calling thread alone, so work done by other threads stays out of
// the figure. 1 s and 250000 µs make 1.25.
double ThreadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Closes the port once the wait has lasted long enough, as Reset would.
class ResetAt : public korbalind::SilentUserInterface {
  public:
    ResetAt(korbalind::serial::Port& port, std::chrono::steady_clock::time_point at)
        : port_(port), at_(at) {}
    void PumpEvents() override {
        // Runs on the waiting thread, from inside the wait itself. The port closes at the first
        // pump at or after the deadline, not exactly on it.
        if (std::chrono::steady_clock::now() >= at_)
            port_.ClosePort();
    }
    // Nothing else wakes the wait at its time.
    [[nodiscard]] std::chrono::milliseconds PumpInterval() const override { return 100ms; }

  private:
    korbalind::serial::Port& port_;
    std::chrono::steady_clock::time_point at_;
};

// Nothing is sent from the line's other end, so the wait ends through ResetAt closing the port.
void ConnectWaitCpu(double seconds) {
    korbalind::sim::SimWire line;
    (void)line.Create(0, nullptr);
    korbalind::serial::PosixPort port;
    (void)port.OpenPort(line.DevicePath());
    const auto start = std::chrono::steady_clock::now();
    ResetAt reset(port, start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds)));
    korbalind::link::Link link{port, reset};
    // Read after the port is open, so that setting up does not count as waiting.
    const double cpuBefore = ThreadCpuSeconds();
    (void)korbalind::link::WaitConnect(link);
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    // Measured rather than taken from the argument, as the close can come late. 0.02 s CPU over 10
    // s prints as 0.20%.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("connect wait: %.1f s waited, %.3f s CPU, %.2f%% of one core\n", wall, cpu,
                100.0 * cpu / wall);
}

// The receiver's end answers every frame with a frame.
void BM_StatusFrameRoundTrip(benchmark::State& state) {
    korbalind::sim::SimWire line;
    (void)line.Create(0, nullptr);
    korbalind::serial::PosixPort port;
    (void)port.OpenPort(line.DevicePath());
    std::atomic<bool> done{false};
    std::thread echo([&] {
        std::vector<std::uint8_t> frame;
        const std::vector<std::uint8_t> answer{0x02, 0x04, 0x01, 0x03};
        while (!done) {
            // The 50 ms limit brings the loop back to check done even when no frame arrives;
            // without it the join below could hang.
            if (line.Receive(4, frame, 50ms))
                line.Send(answer);
        }
    });
    korbalind::SilentUserInterface ui;
    korbalind::link::Link link{port, ui};
    // One frame is sent and one answer awaited per iteration, so frames never queue up. The port
    // and the thread are set up outside the timed loop.
    for (auto _ : state) {
        korbalind::link::SendStatusFrame(link, korbalind::link::StatusCode::StartDownload);
        benchmark::DoNotOptimize(
            korbalind::link::WaitStatusFrame(link, korbalind::link::kStatusFrameBudget));
    }
    // Must be set before the join, as it is the echo loop's only way out.
    done = true;
    echo.join();
}
BENCHMARK(BM_StatusFrameRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--connect-seconds=", 0) == 0) {
            // 18 is the length of "--connect-seconds=", so "--connect-seconds=2.5" yields 2.5.
            seconds = std::stod(argv[i] + 18);
        }
    }
    // Runs once, ahead of the library's benchmarks, and prints its own line, since it measures CPU
    // share rather than time per iteration.
    ConnectWaitCpu(seconds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
