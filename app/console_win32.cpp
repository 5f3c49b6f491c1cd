#include <windows.h>

#include <cstdio>
#include <iostream>

#include "app/console.h"
#include "core/wide_text.h"

namespace korbalind::app {
namespace {

// A handle the program was given: a file or pipe it was redirected to, or a console.
bool Leads(DWORD stream) {
    const HANDLE handle = ::GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

// A window program gets no console of its own; started from one, it may write to its
// parent's.
void ReachParentConsole() {
    if (Leads(STD_OUTPUT_HANDLE) || ::AttachConsole(ATTACH_PARENT_PROCESS) == 0) {
        return;
    }
    if (std::freopen("CONOUT$", "w", stdout) != nullptr) {
        std::cout.clear();
    }
    if (!Leads(STD_ERROR_HANDLE) && std::freopen("CONOUT$", "w", stderr) != nullptr) {
        std::cerr.clear();
    }
}

void ShowStartError(const std::string& text) {
    const std::wstring wide = WideFromUtf8("Korbalind cannot start: " + text);
    ::MessageBoxW(nullptr, wide.c_str(), L"Korbalind", MB_OK | MB_ICONERROR);
}

std::string_view SystemHelp() {
    return "Qt's own options (-platform, -style ...) are accepted as well.\n"
           "The ports COM.01 to COM.10 are COM1 to COM10; the ports present above COM10\n"
           "follow under their own names (COM14); a port another program holds is\n"
           "reported as busy.\n";
}

}  // namespace korbalind::app
