#include <windows.h>

#include <array>

#include "core/process_facts.h"
#include "core/wide_text.h"

namespace korbalind {

std::string HostName() {
    std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> name{};
    DWORD size = static_cast<DWORD>(name.size());
    // On success size has become the name's length without its closing zero.
    return ::GetComputerNameW(name.data(), &size) != 0
               ? Utf8FromWide(std::wstring_view(name.data(), size))
               : "";
}

std::string MachineId() {
    std::array<wchar_t, 64> id{};
    DWORD size = static_cast<DWORD>(id.size() * sizeof(wchar_t));
    // The 64-bit view: a 32-bit program would otherwise read the redirected key.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, id.data(),
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    return Utf8FromWide(std::wstring_view(id.data()));
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(::GetCurrentProcessId());
}

bool ProcessRunning(std::int64_t pid) {
    if (pid <= 0) {
        return false;
    }
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // Another user's process may not be opened, but it runs.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    // A process object outlives its process while handles to it remain, so opening it is no proof;
    // a zero wait that times out means it has not exited.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

}  // namespace korbalind
