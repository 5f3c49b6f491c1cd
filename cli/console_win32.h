// The console's control events on Windows, reachable by tests without a console.
#pragma once

#include <windows.h>

#include <optional>

namespace korbalind::cli {

// What the installed console handler does with one event (CTRL_C_EVENT ...
// CTRL_SHUTDOWN_EVENT): TRUE when it was handled.
BOOL HandleConsoleEvent(DWORD event);

// The hidden window that hears the session's end (made on first use, on a thread of its
// own; nullptr where no top-level window can be made, as under Wine without a display).
HWND SessionEndWindow();
// What that window answers to WM_QUERYENDSESSION and WM_ENDSESSION (the latter handled
// as the logoff or shutdown event); nothing for other messages.
std::optional<LRESULT> HandleSessionEndMessage(UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace korbalind::cli
