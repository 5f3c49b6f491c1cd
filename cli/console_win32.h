// The console's control events on Windows, reachable by tests without a console.
#pragma once

#include <windows.h>

namespace korbalind::cli {

// What the installed console handler does with one event (CTRL_C_EVENT ...
// CTRL_SHUTDOWN_EVENT): TRUE when it was handled.
BOOL HandleConsoleEvent(DWORD event);

}  // namespace korbalind::cli
