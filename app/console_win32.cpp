#include <windows.h>

#include <cstdio>
#include <iostream>

#include "app/console.h"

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

}  // namespace korbalind::app
