// The exit codes of download and upload, and which one a run of several ports ends with.
#pragma once

#include "runner/run_driver.h"

namespace korbalind::cli {

enum class ExitCode : int {
    Success = 0,      // every pass on every port succeeded
    PassFailed = 1,   // a pass failed, or no receiver answered in time
    Refused = 2,      // refused before anything was sent
    NotRecorded = 3,  // the job log failed during the run: a pass is not in it
    Stopped = 4,      // stopped by the user (Ctrl-C, SIGTERM, SIGHUP)
};

// What one port's run ends with. A stop while waiting for the next receiver after only
// successes is no failure for a run of --passes 0: the user ends such a run that way.
[[nodiscard]] ExitCode PortExitCode(const RunOutcome& outcome, bool untilStopped,
                                    bool stopRequested);

// The code of a run of several ports: a lost record outweighs a failure, a failure a stop
// (a receiver that failed is the news), a stop a refusal, and a refusal a success.
[[nodiscard]] ExitCode Worse(ExitCode a, ExitCode b);

[[nodiscard]] constexpr int AsInt(ExitCode code) {
    return static_cast<int>(code);
}

}  // namespace korbalind::cli
