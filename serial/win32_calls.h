// The Win32 communications and synchronisation calls the serial port makes, behind one
// seam: the system's own by default, a test's fake where a driver's behaviour (a late
// completion, an abort that repeats, a removed adapter) cannot be produced at will.
#pragma once

#include <windows.h>

namespace korbalind::serial {

class Win32Calls {
  public:
    Win32Calls() = default;
    Win32Calls(const Win32Calls&) = delete;
    Win32Calls& operator=(const Win32Calls&) = delete;
    virtual ~Win32Calls() = default;

    virtual HANDLE CreateFileA(const char* name, DWORD access, DWORD share, DWORD disposition,
                               DWORD flags);
    virtual BOOL CloseHandle(HANDLE handle);
    virtual BOOL SetupComm(HANDLE port, DWORD in, DWORD out);
    virtual BOOL GetCommState(HANDLE port, DCB* dcb);
    virtual BOOL SetCommState(HANDLE port, DCB* dcb);
    virtual BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
    virtual BOOL SetCommMask(HANDLE port, DWORD mask);
    virtual BOOL PurgeComm(HANDLE port, DWORD flags);
    virtual BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* state);
    virtual BOOL ReadFile(HANDLE port, void* buffer, DWORD size, OVERLAPPED* overlapped);
    virtual BOOL WriteFile(HANDLE port, const void* bytes, DWORD size, OVERLAPPED* overlapped);
    virtual BOOL WaitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped);
    virtual BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* moved, BOOL wait);
    virtual BOOL CancelIoEx(HANDLE port, OVERLAPPED* overlapped);
    virtual DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD ms);
};

// The system's calls, shared by every port.
Win32Calls& SystemWin32Calls();

}  // namespace korbalind::serial
