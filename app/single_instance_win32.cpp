// The single instance on Windows: the lock in this user's local application data, the
// pipe named after the user's SID and the session (pipe names are shared by every user
// and session of the computer), and the peer's process token asked who runs it.
#include <windows.h>
// windows.h first: the security headers build on it.
#include <sddl.h>

#include <QDir>
#include <cstdint>
#include <vector>

#include "app/single_instance.h"
#include "core/user_folders.h"

namespace korbalind::app {
namespace {

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    [[nodiscard]] HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The SID of the user a process runs as, in its text form ("S-1-5-21-..."); empty when
// the process's token cannot be read.
QString ProcessUserSid(HANDLE process) {
    HANDLE opened = nullptr;
    if (::OpenProcessToken(process, TOKEN_QUERY, &opened) == 0) {
        return {};
    }
    const OwnedHandle token(opened);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    // TOKEN_USER holds pointers: the buffer keeps their alignment.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    if (::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == 0) {
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(user->User.Sid, &text) == 0) {
        return {};
    }
    const QString sid = QString::fromWCharArray(text);
    ::LocalFree(text);
    return sid;
}

QString ThisUserSid() {
    return ProcessUserSid(::GetCurrentProcess());
}

DWORD ThisSession() {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return session;
}

}  // namespace

std::optional<QString> PrivateRuntimeDir() {
    // The local application data folder is the user's alone as Windows makes it. The
    // lock is kept per session, as the pipe is: the same user logged on twice (a terminal
    // server) gets a window in each session, where one lock for both would have the
    // second start hand its file to a pipe nobody listens on and end without a word.
    const auto data = UserDataFolder();
    if (!data) {
        return std::nullopt;
    }
    const QString folder = QDir::fromNativeSeparators(QString::fromStdString(data.value())) +
                           "/Korbalind/session-" + QString::number(ThisSession());
    if (!QDir().mkpath(folder)) {
        return std::nullopt;
    }
    return folder;
}

QString NoPrivateRuntimeDirReason() {
    return "no local application data folder for the instance's lock";
}

QString InstanceServerName(const QString& /*folder*/, const QString& socketName) {
    return socketName + "-" + ThisUserSid() + "-" + QString::number(ThisSession());
}

void LetServerTakeForeground(qintptr socketDescriptor) {
    const auto pipe =
        reinterpret_cast<HANDLE>(socketDescriptor);  // NOLINT(performance-no-int-to-ptr)
    ULONG processId = 0;
    if (::GetNamedPipeServerProcessId(pipe, &processId) != 0 && processId != 0) {
        // Without it the running window stays behind Explorer, its taskbar button flashing.
        ::AllowSetForegroundWindow(processId);
    }
}

bool PeerIsThisUser(qintptr socketDescriptor, Peer peer) {
    // A local socket's descriptor is its pipe's handle.
    const auto pipe =
        reinterpret_cast<HANDLE>(socketDescriptor);  // NOLINT(performance-no-int-to-ptr)
    ULONG processId = 0;
    const BOOL known = peer == Peer::Client ? ::GetNamedPipeClientProcessId(pipe, &processId)
                                            : ::GetNamedPipeServerProcessId(pipe, &processId);
    if (known == 0 || processId == 0) {
        return false;
    }
    const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process.get() == nullptr) {
        return false;
    }
    const QString sid = ProcessUserSid(process.get());
    return !sid.isEmpty() && sid == ThisUserSid();
}

}  // namespace korbalind::app
