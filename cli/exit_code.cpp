#include "cli/exit_code.h"

namespace korbalind::cli {
namespace {

int Rank(ExitCode code) {
    switch (code) {
        case ExitCode::Success:
            return 0;
        case ExitCode::Refused:
            return 1;
        case ExitCode::Stopped:
            return 2;
        case ExitCode::PassFailed:
            return 3;
        case ExitCode::NotRecorded:
            return 4;
    }
    return 4;
}

}  // namespace

ExitCode PortExitCode(const RunOutcome& outcome, bool untilStopped, bool stopRequested) {
    switch (outcome.end) {
        case RunEnd::PortNotOpened:
        case RunEnd::CheckFailed:
            return ExitCode::Refused;
        case RunEnd::NotRecorded:
            return ExitCode::NotRecorded;
        case RunEnd::PassesDone:
            return outcome.passesFailed == 0 ? ExitCode::Success : ExitCode::PassFailed;
        case RunEnd::Stopped:
            if (untilStopped && outcome.passesSucceeded > 0 && outcome.passesFailed == 0 &&
                outcome.passesStopped == 0) {
                return ExitCode::Success;
            }
            // A receiver that failed before the stop is the news, not the stop.
            return outcome.passesFailed > 0 ? ExitCode::PassFailed : ExitCode::Stopped;
        case RunEnd::PortLost:
            return ExitCode::PassFailed;
        case RunEnd::PassFailed:
            // A pass cut short by the stop ends as failed on the wire; the user asked for it.
            return stopRequested && outcome.passesStopped > 0 ? ExitCode::Stopped
                                                              : ExitCode::PassFailed;
    }
    return ExitCode::PassFailed;
}

ExitCode Worse(ExitCode a, ExitCode b) {
    return Rank(a) >= Rank(b) ? a : b;
}

}  // namespace korbalind::cli
