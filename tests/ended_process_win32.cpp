/*
 * Starts a process, ends it, waits for that and closes both handles before returning its id.
 */
#include <windows.h>

#include <array>
#include <string>

#include "tests/ended_process.h"

namespace korbalind::test {

// This very program, started suspended and ended before it runs a line.
std::int64_t EndedProcessId() {
    std::array<wchar_t, MAX_PATH> self{};
    ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // The quotes keep a path with spaces in one piece. CreateProcessW may write to this buffer, so
    // it has to be a mutable string.
    std::wstring command = L"\"" + std::wstring(self.data()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                          nullptr, nullptr, &startup, &child)) {
        // Zero means that no process could be started.
        return 0;
    }
    ::TerminateProcess(child.hProcess, 0);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return static_cast<std::int64_t>(child.dwProcessId);
}

}  // namespace korbalind::test
