#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "cli/console.h"
#include "core/wide_text.h"

namespace korbalind::cli {
namespace {

// Runs on a thread of its own: it requests the stop, which wakes every port's waits and
// writes; the run then closes its ports. TRUE keeps the process alive until then.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            ProcessStop().Request();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8FromWide(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

Utf8Console::Utf8Console() : previousCodePage_(::GetConsoleOutputCP()) {
    // 0: no console (output to a pipe or a file takes the bytes as they are).
    if (previousCodePage_ != 0) {
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

Utf8Console::~Utf8Console() {
    if (previousCodePage_ != 0) {
        ::SetConsoleOutputCP(previousCodePage_);
    }
}

serial::StopSignal& ProcessStop() {
    // The one process-wide object: the console's handler has no other way to reach the run.
    static serial::StopSignal stop;
    return stop;
}

void InstallStopHandlers() {
    (void)ProcessStop();  // made before the handler can reach it
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Windows has no file size limit that ends a process: a write past the disk's room fails.
void FailWritesPastFileSizeLimit() {}

bool StopRequested() {
    return ProcessStop().Requested();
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
