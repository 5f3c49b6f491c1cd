#include "app/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <chrono>

namespace korbalind::app {
namespace {

// An activation with a file path is a few hundred bytes; anything longer is not ours.
constexpr qint64 kMaxMessageBytes = qint64{64} * 1024;
constexpr std::chrono::milliseconds kConnectWait{500};
// How long a first instance that is still starting may hold the lock.
constexpr std::chrono::milliseconds kLockWait{2000};

// Qt's socket waits take whole milliseconds as an int.
int Msecs(std::chrono::milliseconds wait) {
    return static_cast<int>(wait.count());
}
// The first instance's answer once it has read a start's message.
constexpr char kTaken = '\x06';

QString LockErrorText(QLockFile::LockError error) {
    switch (error) {
        case QLockFile::PermissionError:
            return "no permission to write there";
        case QLockFile::NoError:
        case QLockFile::LockFailedError:
        case QLockFile::UnknownError:
            break;
    }
    return "the folder cannot be written";
}

}  // namespace

QString InstanceSocketName(const QString& className) {
    QString name = className;
    name.replace(QRegularExpression("[^A-Za-z0-9._-]"), "");
    return "korbalind-" + name;
}

SingleInstance::SingleInstance(QString folder, QString socketName, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      socketName_(std::move(socketName)),
      serverName_(folder_.isEmpty() ? QString() : InstanceServerName(folder_, socketName_)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
}

QString SingleInstance::socketPath() const {
    return serverName_;
}

bool SingleInstance::NotifyRunningInstance(const QString& file) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(Msecs(kConnectWait))) {
        return false;
    }
    if (!PeerIsThisUser(socket.socketDescriptor(), Peer::Server)) {
        return false;  // never hand a file to another user's program
    }
    LetServerTakeForeground(socket.socketDescriptor());
    QDataStream out(&socket);
    out << kActivationMessage << quint32{0} << quint32{0} << file;
    socket.flush();
    socket.waitForBytesWritten(Msecs(kConnectWait));
    // Stay connected until the first instance has answered: Windows tells a pipe's
    // server who the client is only while the client is still connected.
    socket.waitForReadyRead(Msecs(kConnectWait));
    socket.disconnectFromServer();
    return true;
}

SingleInstance::Role SingleInstance::Acquire(const QString& file) {
    if (folder_.isEmpty()) {
        aloneReason_ = NoPrivateRuntimeDirReason();
        return Role::Alone;
    }
    if (NotifyRunningInstance(file)) {
        return Role::HandedOver;
    }
    // The lock tells a crashed instance's leftovers (its process is gone) from a live one
    // that is still starting; only its holder may remove a socket file.
    lock_ = std::make_unique<QLockFile>(folder_ + "/" + socketName_ + ".lock");
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(Msecs(kLockWait))) {
        if (lock_->error() == QLockFile::LockFailedError) {
            NotifyRunningInstance(file);  // a live first instance is still starting up
            return Role::HandedOver;
        }
        // Not another instance: the folder cannot be written. Ending here would leave the
        // user with no window and no word.
        aloneReason_ = "cannot make the instance's lock " +
                       QDir::toNativeSeparators(folder_ + "/" + socketName_ + ".lock") + " (" +
                       LockErrorText(lock_->error()) + ")";
        lock_.reset();
        return Role::Alone;
    }
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath())) {
        aloneReason_ = "cannot listen for a second start on " +
                       QDir::toNativeSeparators(socketPath()) + " (" + server_.errorString() + ")";
        return Role::Alone;
    }
    return Role::First;
}

void SingleInstance::OnConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(socket->socketDescriptor(), Peer::Client)) {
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
            socket->write(QByteArray(1, kTaken));
            socket->flush();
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
