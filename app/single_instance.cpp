#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>

namespace korbalind::app {
namespace {

// An activation with a file path is a few hundred bytes; anything longer is not ours.
constexpr qint64 kMaxMessageBytes = qint64{64} * 1024;
constexpr int kConnectWaitMs = 500;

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

QString InstanceSocketName(const QString& className) {
    QString name = className;
    name.replace(QRegularExpression("[^A-Za-z0-9._-]"), "");
    return "korbalind-" + name;
}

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

bool PeerIsThisUser(qintptr socketDescriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

SingleInstance::SingleInstance(QString folder, QString socketName, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), socketName_(std::move(socketName)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
}

QString SingleInstance::socketPath() const {
    return folder_.isEmpty() ? QString() : folder_ + "/" + socketName_;
}

bool SingleInstance::NotifyRunningInstance(const QString& file) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectWaitMs)) {
        return false;
    }
    if (!PeerIsThisUser(socket.socketDescriptor())) {
        return false;  // never hand a file to another user's program
    }
    QDataStream out(&socket);
    out << kActivationMessage << quint32{0} << quint32{0} << file;
    socket.flush();
    socket.waitForBytesWritten(kConnectWaitMs);
    socket.disconnectFromServer();
    return true;
}

SingleInstance::Role SingleInstance::Acquire(const QString& file) {
    if (folder_.isEmpty()) {
        return Role::Alone;
    }
    if (NotifyRunningInstance(file)) {
        return Role::HandedOver;
    }
    // The lock tells a crashed instance's leftovers (its process is gone) from a live one
    // that is still starting; only its holder may remove a socket file.
    lock_ = std::make_unique<QLockFile>(socketPath() + ".lock");
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(2000)) {
        NotifyRunningInstance(file);  // a live first instance is still starting up
        return Role::HandedOver;
    }
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(socketPath()) ? Role::First : Role::Alone;
}

void SingleInstance::OnConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            quint32 message = 0;
            quint32 wParam = 0;
            quint32 lParam = 0;
            QString file;
            in >> message >> wParam >> lParam >> file;
            if (!in.commitTransaction()) {
                if (socket->bytesAvailable() > kMaxMessageBytes) {
                    socket->abort();
                }
                return;  // the rest is still on its way
            }
            socket->disconnectFromServer();
            if (message != kActivationMessage) {
                return;
            }
            emit activationRequested();
            if (!file.isEmpty() && QFileInfo(file).isAbsolute()) {
                emit fileHandedOver(file);
            }
        });
    }
}

}  // namespace korbalind::app
