// korbalind-cli as a child process the test steers while it runs: its standard output
// is a pipe the test reads only when it wants to (or never), its standard error a file,
// and signals go to it at the moments the test chooses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace korbalind::test {

struct ChildOptions {
    std::string dataHome = test::TestDataHome();  // XDG_DATA_HOME of the child
    bool ignoreSigpipe = false;                   // as a shell started from a pipeline may leave it
    int pipeBytes = 0;  // the stdout pipe's capacity; 0: the system's default
};

class CliChild {
  public:
    CliChild(const std::vector<std::string>& args, const ChildOptions& options = {});
    ~CliChild();
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    // Reads stdout until it holds text; false if the child ended or the time ran out.
    bool WaitForOutput(const std::string& text,
                       std::chrono::seconds timeout = std::chrono::seconds(60));
    // The test stops reading for good: the read end is closed.
    void CloseStdout();
    void Signal(int signal) const;
    // Reads stdout to its end and waits for the child; its exit code, 128 + signal when
    // a signal ended it. A child still running after timeout is killed.
    int Finish(std::chrono::seconds timeout = std::chrono::seconds(120));

    [[nodiscard]] const std::string& out() const { return out_; }
    [[nodiscard]] std::string err() const;

  private:
    bool ReadSome(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string errPath_;
    std::string out_;
    int exitCode_ = -1;
};

}  // namespace korbalind::test
