#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <optional>
#include <thread>

#include "cli/console.h"
#include "cli/console_win32.h"
#include "core/wide_text.h"

namespace korbalind::cli {
namespace {

// Windows ends the process about 5 seconds after a close, logoff or shutdown event
// reached it; the run's files must be written before then.
constexpr DWORD kEndEventGraceMs = 4500;

// The runs writing their results, and an event set while there is none.
struct Writers {
    std::atomic<int> count{0};
    HANDLE none = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
};

Writers& RunWriters() {
    static Writers writers;
    return writers;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    return HandleConsoleEvent(event);
}

}  // namespace

// Runs on a thread of its own: it requests the stop, which wakes every port's waits and
// writes; the run then closes its ports. For Ctrl-C TRUE keeps the process alive until
// then; after a close, logoff or shutdown event Windows ends the process once the
// handler returns, so it returns only when the run has written its files (or time is up).
BOOL HandleConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ProcessStop().Request();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ProcessStop().Request();
            if (RunWriters().none != nullptr) {
                ::WaitForSingleObject(RunWriters().none, kEndEventGraceMs);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

RunWriting::RunWriting() {
    if (RunWriters().count.fetch_add(1) == 0 && RunWriters().none != nullptr) {
        ::ResetEvent(RunWriters().none);
    }
}

RunWriting::~RunWriting() {
    if (RunWriters().count.fetch_sub(1) == 1 && RunWriters().none != nullptr) {
        ::SetEvent(RunWriters().none);
    }
}

std::string StopRequestText() {
    return "stopped by a stop request (Ctrl-C, Ctrl-Break, the console window closed, "
           "logging off or shutting down)";
}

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
    (void)RunWriters();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    (void)SessionEndWindow();
}

std::optional<LRESULT> HandleSessionEndMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;  // the session may end; the run stops when it does
        case WM_ENDSESSION:
            if (wParam != 0) {
                (void)HandleConsoleEvent((static_cast<DWORD>(lParam) & ENDSESSION_LOGOFF) != 0
                                             ? CTRL_LOGOFF_EVENT
                                             : CTRL_SHUTDOWN_EVENT);
            }
            return 0;
        default:
            return std::nullopt;
    }
}

namespace {

LRESULT CALLBACK SessionEndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (const auto handled = HandleSessionEndMessage(message, wParam, lParam)) {
        return *handled;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// A program that loads user32 (as shell32, which the wide command line needs, does) is a
// window program to Windows: its console handler gets no logoff or shutdown event. Those
// come as WM_QUERYENDSESSION and WM_ENDSESSION to a top-level window, hidden here, on a
// thread of its own with its own message loop.
HWND SessionEndWindow() {
    static const HWND window = [] {
        HWND made = nullptr;
        HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (ready == nullptr) {
            return made;
        }
        std::thread([&made, ready] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = SessionEndProc;
            windowClass.hInstance = ::GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"KorbalindCliSessionEnd";
            ::RegisterClassW(&windowClass);
            const HWND own =
                ::CreateWindowExW(0, windowClass.lpszClassName, L"korbalind-cli", 0, 0, 0, 0, 0,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
            made = own;
            ::SetEvent(ready);
            MSG message{};
            while (own != nullptr && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
                ::DispatchMessageW(&message);
            }
        }).detach();
        ::WaitForSingleObject(ready, INFINITE);
        ::CloseHandle(ready);
        return made;
    }();
    return window;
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
