/*
 * Runs the command-line program in a forked child, with its standard output on a pipe and its
 * error output in a temporary file, so that a test can read, signal and reap it. Waiting goes
 * through ReadSome, which gathers the pipe's bytes in out_ and sets outFd_ to -1 at their end. A
 * negative exitCode_ marks a child not yet reaped, which the destructor then kills.
 */
#include "tests/cli_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korbalind::test {

CliChild::CliChild(const std::vector<std::string>& args, const ChildOptions& options) {
    char errTemplate[] = "/tmp/korbalind-child-err-XXXXXX";
    const int errFd = ::mkstemp(errTemplate);
    int outPipe[2];
    // O_CLOEXEC closes both pipe ends at execv, while the copy made by dup2 stays open. A read end
    // left in the child would keep it from noticing CloseStdout.
    if (errFd < 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make the child's outputs");
    }
    errPath_ = errTemplate;
    if (options.pipeBytes > 0) {
        ::fcntl(outPipe[1], F_SETPIPE_SZ, options.pipeBytes);
    }
    std::vector<std::string> command{KORBALIND_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::setenv("XDG_DATA_HOME", options.dataHome.c_str(), 1);
        ::signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (auto& a : command) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errFd);
    outFd_ = outPipe[0];
}

CliChild::~CliChild() {
    if (exitCode_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        ::close(outFd_);
    }
    ::unlink(errPath_.c_str());
}

// True means that the pipe is still open, even if nothing came in time; false means that it has
// ended.
bool CliChild::ReadSome(int timeoutMs) {
    if (outFd_ < 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return false;
    }
    pollfd fd{outFd_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) {
        return true;
    }
    char buffer[8192];
    const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(outFd_);
        outFd_ = -1;
        return false;
    }
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool CliChild::WaitForOutput(const std::string& text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !ReadSome(50)) {
            return out_.find(text) != std::string::npos;
        }
    }
    return true;
}

void CliChild::CloseStdout() {
    if (outFd_ >= 0) {
        ::close(outFd_);
        outFd_ = -1;
    }
}

void CliChild::Signal(int signal) const {
    ::kill(pid_, signal);
}

int CliChild::Finish(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Keeps emptying the pipe, since a child blocked on a full one would never exit.
        ReadSome(50);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            while (ReadSome(0)) {
            }
            // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // 128 + 9, the same sum for the SIGKILL just sent.
    exitCode_ = 137;
    return exitCode_;
}

std::string CliChild::err() const {
    std::ifstream in(errPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace korbalind::test
