// What the command line needs of its console, one implementation per platform: its
// arguments and output as UTF-8, a stop request (Ctrl-C, or a termination request) and
// whether a progress line can be redrawn.
#pragma once

#include <string>
#include <vector>

#include "serial/stop_signal.h"

namespace korbalind::cli {

// The process's one stop: Ctrl-C and termination requests request it, and every port of
// the run watches it, so that every wait and write of every port ends at once.
serial::StopSignal& ProcessStop();
// Makes Ctrl-C, termination and hang-up requests request the stop instead of ending the
// process.
void InstallStopHandlers();
bool StopRequested();

// How a stopped run names what stopped it: the system's own stop requests.
std::string StopRequestText();

// While one lives, a run's results (the .partial, the summary, the job log) are being
// written. Windows ends the program a few seconds after a console close, logoff or
// shutdown event is handled; the handler stops the run and waits, bounded, until the
// last of these has ended. Nothing to wait for on POSIX, where a signal ends nothing.
class RunWriting {
  public:
    RunWriting();
    // Not defaulted here: on Windows it ends what the close handler waits for.
    ~RunWriting();  // NOLINT(performance-trivially-destructible)
    RunWriting(const RunWriting&) = delete;
    RunWriting& operator=(const RunWriting&) = delete;
};

// A write past the largest file the process may write (ulimit -f) fails as on a full
// disk instead of ending the process, so that a file cut short is cleaned up and told.
void FailWritesPastFileSizeLimit();

// The program's arguments as UTF-8 (argv itself on POSIX; on Windows argv is in the ANSI
// code page, which cannot hold every file name, so they are taken from the wide command
// line).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// While it lives, a console shows the program's UTF-8 output as such (a Windows console
// reads bytes in its own code page); the console's code page is given back afterwards.
class Utf8Console {
  public:
    Utf8Console();
    // NOLINTNEXTLINE(performance-trivially-destructible): Windows gives the page back here
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

  private:
    // Used by the Windows side only.
    [[maybe_unused]] unsigned int previousCodePage_ = 0;
};

// True when standard output is a terminal that rewrites a line on "\r\033[K".
bool StdoutRedrawsLines();

}  // namespace korbalind::cli
