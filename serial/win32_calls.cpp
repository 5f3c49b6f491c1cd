#include "serial/win32_calls.h"

namespace korbalind::serial {

HANDLE Win32Calls::CreateFileA(const char* name, DWORD access, DWORD share, DWORD disposition,
                               DWORD flags) {
    return ::CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

BOOL Win32Calls::CloseHandle(HANDLE handle) {
    return ::CloseHandle(handle);
}

BOOL Win32Calls::SetupComm(HANDLE port, DWORD in, DWORD out) {
    return ::SetupComm(port, in, out);
}

BOOL Win32Calls::GetCommState(HANDLE port, DCB* dcb) {
    return ::GetCommState(port, dcb);
}

BOOL Win32Calls::SetCommState(HANDLE port, DCB* dcb) {
    return ::SetCommState(port, dcb);
}

BOOL Win32Calls::SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    return ::SetCommTimeouts(port, timeouts);
}

BOOL Win32Calls::SetCommMask(HANDLE port, DWORD mask) {
    return ::SetCommMask(port, mask);
}

BOOL Win32Calls::PurgeComm(HANDLE port, DWORD flags) {
    return ::PurgeComm(port, flags);
}

BOOL Win32Calls::ClearCommError(HANDLE port, DWORD* errors, COMSTAT* state) {
    return ::ClearCommError(port, errors, state);
}

BOOL Win32Calls::ReadFile(HANDLE port, void* buffer, DWORD size, OVERLAPPED* overlapped) {
    return ::ReadFile(port, buffer, size, nullptr, overlapped);
}

BOOL Win32Calls::WriteFile(HANDLE port, const void* bytes, DWORD size, OVERLAPPED* overlapped) {
    return ::WriteFile(port, bytes, size, nullptr, overlapped);
}

BOOL Win32Calls::WaitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped) {
    return ::WaitCommEvent(port, mask, overlapped);
}

BOOL Win32Calls::GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* moved, BOOL wait) {
    return ::GetOverlappedResult(port, overlapped, moved, wait);
}

BOOL Win32Calls::CancelIoEx(HANDLE port, OVERLAPPED* overlapped) {
    return ::CancelIoEx(port, overlapped);
}

DWORD Win32Calls::WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD ms) {
    return ::WaitForMultipleObjects(count, handles, FALSE, ms);
}

Win32Calls& SystemWin32Calls() {
    static Win32Calls calls;
    return calls;
}

}  // namespace korbalind::serial
