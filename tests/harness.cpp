/*
 * Gives tests a simulator running on its own thread and a way to run a program as a child process
 * with its output captured. The three public run functions all end in one private Run, which
 * forks, then loops over poll to collect stdout and stderr while it applies the timeout, signals
 * and hooks. Triggers are matched against the stdout gathered so far, so they depend on what the
 * child has already printed and flushed. The simulator's log is shared between threads and guarded
 * by a mutex.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "dld/header.h"
#include "dld/section.h"
#include "sim/upload_file.h"
#include "tests/test_util.h"
#include "upload/flash_blocks.h"

namespace korbalind::test {

using namespace std::chrono_literals;

RunningSim::RunningSim(sim::SimOptions options)
    : sim_(std::make_unique<sim::Simulator>(std::move(options))) {
    // Throwing here is safe for cleanup because thread_ has not been started yet, so there is
    // nothing to join.
    if (auto created = sim_->Create(); !created) {
        throw std::runtime_error(created.error());
    }
    // Set before the thread starts, so Run has its log callback from the beginning. The lock is
    // needed because Log() may copy log_ from the test's thread meanwhile.
    sim_->SetLog([this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_ += "sim: " + line + "\n";
    });
    thread_ = std::thread([this] { sim_->Run(); });
}

RunningSim::~RunningSim() {
    Stop();
}

void RunningSim::Stop() {
    sim_->Stop();
    // The joinable check lets a test call Stop itself and the destructor call it again. The join
    // must come before the members are destroyed, since the log callback uses logMutex_ and log_,
    // and destroying a joinable std::thread ends the process.
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Polls every 10 ms. On timeout it returns the sessions there are, possibly fewer than n, so
// callers must check the size.
std::vector<sim::Session> RunningSim::WaitSessions(std::size_t n, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto sessions = sim_->Sessions();
    while (sessions.size() < n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        sessions = sim_->Sessions();
    }
    return sessions;
}

std::string RunningSim::Log() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

bool RecordingWindow::saw(std::string_view text) const {
    // Matches a whole status, not a part: "Done" does not find "Done.".
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
}

std::string CliResult::lastLine() const {
    std::string text = out;
    // Trailing newlines go first, so "a\nb\n\n" gives "b" rather than an empty line.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

namespace {

// Runs command[0] with the rest of command as its arguments.
CliResult Run(const std::vector<std::string>& command, std::chrono::seconds timeout,
              const std::string& signalWhen, std::chrono::milliseconds signalDelay,
              const CliHooks& hooks) {
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC closes the child's original pipe ends at exec, while the copies made by dup2 stay
    // open. The child therefore holds no reading end, which is what lets closeStdout produce a
    // broken pipe.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Done after the fork, so the limit binds the child alone; it stays in force across exec.
        if (hooks.fileSizeLimit > 0) {
            // A full disk, as far as this command can tell: writes past the limit fail.
            // SIGXFSZ keeps the action a shell gives it (ending the process): the command
            // itself must turn it into a failed write.
            const rlimit limit{hooks.fileSizeLimit, hooks.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);
        }
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // Runs without --jobs keep their job log here, never in the user's own.
        ::setenv("XDG_DATA_HOME", test::TestDataHome(), 1);
        // execv wants writable char pointers ended by a null, so argv points into copies, which
        // must not change once the pointers are taken.
        std::vector<char*> argv;
        std::vector<std::string> copies = command;
        for (auto& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(copies[0].c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    CliResult result;
    bool signalled = false;
    bool acted = false;
    std::chrono::steady_clock::time_point signalAt{};
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Counts the pipes still being read. The loop ends when both are closed, not when the child
    // exits, so output left in a pipe at exit is still collected.
    int open = 2;
    while (open > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > timeout) {
            ::kill(pid, SIGKILL);
            break;
        }
        // The search covers all stdout so far, so text split over two reads is still found. With a
        // delay of 200 ms, text seen at 500 ms has SIGINT sent on the first pass at or after 700
        // ms.
        if (!signalWhen.empty() && !signalled &&
            signalAt == std::chrono::steady_clock::time_point{} &&
            result.out.find(signalWhen) != std::string::npos) {
            signalAt = now + signalDelay;
        }
        if (!signalled && signalAt != std::chrono::steady_clock::time_point{} && now >= signalAt) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
        const bool hooked = hooks.action || hooks.signal != 0 || hooks.closeStdout;
        // An empty hooks.when is found at once, so the hook then fires on the first pass, before
        // any output.
        if (hooked && !acted && result.out.find(hooks.when) != std::string::npos) {
            if (hooks.action) {
                hooks.action();
            }
            if (hooks.closeStdout && fds[0].fd >= 0) {
                ::close(fds[0].fd);  // the next line the command prints meets a broken pipe
                // poll ignores negative descriptors, and the lowered count keeps the loop from
                // waiting for a stdout that nobody reads any more.
                fds[0].fd = -1;
                --open;
            }
            acted = true;
            if (hooks.signal != 0) {
                ::kill(pid, hooks.signal);
                signalled = true;
                // Taken after the action and the kill, so elapsed leaves out the time the action
                // took.
                signalAt = std::chrono::steady_clock::now();
            }
        }
        // The 10 ms limit brings the loop back to the timeout and signal checks even while the
        // child prints nothing.
        if (::poll(fds, 2, 10) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A hangup also sets revents, though only POLLIN was asked for; the read below then
            // returns 0 and the pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    // After a timeout this reaps the killed child, so no zombie is left behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    // For a signalled run this is the time the command took to end after the signal, otherwise the
    // whole run.
    result.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - (signalled ? signalAt : start));
    // Follows the shell's convention: a child ended by SIGINT (2) gives 130, and one killed on
    // timeout by SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Pipes are still open here only when the timeout broke the loop.
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0)
            ::close(fds[i].fd);
    }
    return result;
}

std::vector<std::string> CliCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command{KORBALIND_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, std::chrono::seconds timeout,
                 const std::string& signalWhen, std::chrono::milliseconds signalDelay) {
    return Run(CliCommand(args), timeout, signalWhen, signalDelay, {});
}

CliResult RunCliWith(const std::vector<std::string>& args, const CliHooks& hooks,
                     std::chrono::seconds timeout) {
    return Run(CliCommand(args), timeout, "", std::chrono::milliseconds(0), hooks);
}

CliResult RunProgram(const std::vector<std::string>& command, std::chrono::seconds timeout,
                     const std::string& signalWhen, std::chrono::milliseconds signalDelay) {
    return Run(command, timeout, signalWhen, signalDelay, {});
}

// What the tool must write for an upload the simulator served.
std::vector<std::uint8_t> ExpectedUploadFile(const sim::Session& session, std::uint8_t count) {
    return sim::UploadFileOf(session.headerSent, session.blocksSent, count);
}

std::string Sha256Sum(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    // Holds the 64 hex digits of a SHA-256 and the terminating null, so fgets stops before the
    // file name that sha256sum prints after them.
    std::array<char, 65> sum{};
    if (!pipe || std::fgets(sum.data(), sum.size(), pipe.get()) == nullptr) {
        return "";
    }
    return sum.data();
}

}  // namespace korbalind::test
