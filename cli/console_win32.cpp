#include <windows.h>

#include <atomic>

#include "cli/console.h"

namespace korbalind::cli {
namespace {

std::atomic<bool> gStop{false};

// Runs on a thread of its own: it only sets the flag, and the transfer's next event pump
// closes the port. TRUE keeps the process alive until then.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            gStop = true;
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallStopHandlers() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() {
    return gStop;
}

bool StdoutRedrawsLines() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) {
        return false;  // a pipe or a file: plain progress lines
    }
    // Consoles before Windows 10 do not know the escape sequences; they get plain lines.
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace korbalind::cli
