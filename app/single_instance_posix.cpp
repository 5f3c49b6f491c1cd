// The single instance on POSIX: a socket file in a folder only this user may enter, the
// peer's user id from the kernel.
#include "app/single_instance_posix.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "app/single_instance.h"

namespace korbalind::app {
namespace {

// A directory (not a link to one) of this user that nobody else may read, write or enter.
bool IsPrivateDir(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || !QDir::isAbsolutePath(path) ||
        ::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<QString> PrivateRuntimeDir(const QString& xdgRuntimeDir, const QString& tempBase) {
    if (IsPrivateDir(xdgRuntimeDir)) {
        return xdgRuntimeDir;
    }
    // mkdir fails on a name that exists: a folder someone else made first is refused
    // below, never taken over or loosened.
    const QString fallback = tempBase + "/korbalind-" + QString::number(::geteuid());
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    if (IsPrivateDir(fallback)) {
        return fallback;
    }
    return std::nullopt;
}

std::optional<QString> PrivateRuntimeDir() {
    return PrivateRuntimeDir(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

QString NoPrivateRuntimeDirReason() {
    return "no private runtime folder ($XDG_RUNTIME_DIR, or korbalind-UID in the temporary "
           "folder owned by someone else)";
}

QString InstanceServerName(const QString& folder, const QString& socketName) {
    return folder + "/" + socketName;
}

void LetServerTakeForeground(qintptr) {}  // a window manager decides, not the programs

bool PeerIsThisUser(qintptr socketDescriptor, Peer /*peer*/) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

}  // namespace korbalind::app
