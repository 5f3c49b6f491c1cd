/*
 * Forks a child that exits at once, reaps it and returns its id.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ended_process.h"

namespace korbalind::test {

std::int64_t EndedProcessId() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace korbalind::test
