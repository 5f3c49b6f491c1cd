// What the command line needs of its console, one implementation per platform: a stop
// request (Ctrl-C, or a termination request) and whether a progress line can be redrawn.
#pragma once

#include "serial/stop_signal.h"

namespace korbalind::cli {

// The process's one stop: Ctrl-C and termination requests request it, and every port of
// the run watches it, so that every wait and write of every port ends at once.
serial::StopSignal& ProcessStop();
// Makes Ctrl-C, termination and hang-up requests request the stop instead of ending the
// process.
void InstallStopHandlers();
bool StopRequested();

// True when standard output is a terminal that rewrites a line on "\r\033[K".
bool StdoutRedrawsLines();

}  // namespace korbalind::cli
