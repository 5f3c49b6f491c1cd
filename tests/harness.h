// End-to-end helpers: a simulated receiver on its own thread, window operations that
// remember what they were told, and the command line run as a child process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/user_interface.h"
#include "sim/simulator.h"

namespace korbalind::test {

class RunningSim {
  public:
    explicit RunningSim(sim::SimOptions options);
    ~RunningSim();
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;

    [[nodiscard]] const std::string& device() const { return sim_->DevicePath(); }
    sim::Simulator& sim() { return *sim_; }
    // What the simulator logged, one line per event, for a failing test's message.
    [[nodiscard]] std::string Log() const;
    // Waits until n conversations have ended (or the timeout passes).
    std::vector<sim::Session> WaitSessions(std::size_t n,
                                           std::chrono::seconds timeout = std::chrono::seconds(30));
    void Stop();

  private:
    std::unique_ptr<sim::Simulator> sim_;
    std::thread thread_;
    mutable std::mutex logMutex_;
    std::string log_;
};

class RecordingWindow : public SilentUserInterface {
  public:
    void SetStatus(std::string_view text) override { statuses.emplace_back(text); }
    void AppendInfo(std::string_view text) override { infos.emplace_back(text); }
    void StepProgress(int max, int step) override { steps.emplace_back(max, step); }
    void PumpEvents() override {
        if (onPump)
            onPump();
    }
    [[nodiscard]] std::chrono::milliseconds PumpInterval() const override { return pumpEvery; }
    void LockRunControls() override { ++locks; }
    void UnlockRunControls() override { ++unlocks; }
    [[nodiscard]] std::string last() const { return statuses.empty() ? "" : statuses.back(); }
    [[nodiscard]] bool saw(std::string_view text) const;

    std::vector<std::string> statuses;
    std::vector<std::string> infos;
    std::vector<std::pair<int, int>> steps;
    int locks = 0;
    int unlocks = 0;
    std::function<void()> onPump;
    // A test that acts on pumps (a Reset) has its waits pump this often.
    std::chrono::milliseconds pumpEvery = std::chrono::milliseconds::max();
};

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
    [[nodiscard]] std::string lastLine() const;
};

// Runs korbalind-cli with args. When signalWhen is given, SIGINT is sent once stdout
// contains that text, and signalDelay after it.
CliResult RunCli(const std::vector<std::string>& args,
                 std::chrono::seconds timeout = std::chrono::seconds(120),
                 const std::string& signalWhen = "",
                 std::chrono::milliseconds signalDelay = std::chrono::milliseconds(0));

// What else may happen to a command-line run.
struct CliHooks {
    std::string when;                 // once stdout contains this text ...
    std::function<void()> action;     // ... this runs (once), while the command goes on
    std::uint64_t fileSizeLimit = 0;  // the largest file the command may write (0: any)
    int signal = 0;                   // sent to the command right after the action (0: none)
    bool closeStdout = false;         // ... the reading end of its stdout is closed
};
CliResult RunCliWith(const std::vector<std::string>& args, const CliHooks& hooks,
                     std::chrono::seconds timeout = std::chrono::seconds(120));

// Runs a program (command[0], a path) with the rest of command as its arguments, as
// RunCli does.
CliResult RunProgram(const std::vector<std::string>& command,
                     std::chrono::seconds timeout = std::chrono::seconds(120),
                     const std::string& signalWhen = "",
                     std::chrono::milliseconds signalDelay = std::chrono::milliseconds(0));

// What the tool must write for an upload the simulator served, of count blocks.
std::vector<std::uint8_t> ExpectedUploadFile(const sim::Session& session, std::uint8_t count);

// The file's SHA-256 as sha256sum computes it, independently of the tool.
std::string Sha256Sum(const std::string& path);

}  // namespace korbalind::test
