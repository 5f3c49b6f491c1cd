// Why a run ended, in plain words for the technician: who stopped it, what the port
// said, what the receiver or the file refused, and where an upload kept what arrived.
// Every line puts the reason first and a path, if any, last.
#pragma once

#include <string>
#include <vector>

#include "runner/run_driver.h"

namespace korbalind::app {

// Who ended a run from outside it.
enum class StopCause { None, Reset, Close, Signal };

struct RunEndFacts {
    StopCause stop = StopCause::None;
    std::string signalName;  // for StopCause::Signal, e.g. "SIGTERM"
    bool download = true;
    std::string file;      // the run's file
    std::string device;    // the port's device; empty when the item maps to none
    std::string portName;  // as the list shows it, e.g. "COM.01"
};

// The lines for the information log; none for a run that ended as it was asked to.
std::vector<std::string> RunEndReport(const RunOutcome& outcome, const RunEndFacts& facts);

}  // namespace korbalind::app
