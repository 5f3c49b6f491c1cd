// What the command line needs of its console, one implementation per platform: a stop
// request (Ctrl-C, or a termination request) and whether a progress line can be redrawn.
#pragma once

namespace korbalind::cli {

// Makes Ctrl-C and termination requests set the stop flag instead of ending the process.
void InstallStopHandlers();
bool StopRequested();

// True when standard output is a terminal that rewrites a line on "\r\033[K".
bool StdoutRedrawsLines();

}  // namespace korbalind::cli
