#include "app/single_instance.h"

#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>

namespace korbalind::app {

QString InstanceSocketName(const QString& className) {
    QString name = className;
    name.replace(QRegularExpression("[^A-Za-z0-9._-]"), "");
    return "korbalind-" + name + "-" + QString::number(::getuid());
}

SingleInstance::SingleInstance(QString socketName, QObject* parent)
    : QObject(parent), socketName_(std::move(socketName)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
}

bool SingleInstance::NotifyRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    if (!socket.waitForConnected(500)) {
        return false;
    }
    QDataStream out(&socket);
    out << kActivationMessage << quint32{0} << quint32{0};
    socket.flush();
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Acquire() {
    if (NotifyRunningInstance()) {
        return false;
    }
    // The lock tells a crashed instance's leftovers (its process is gone) from a live one
    // that is still starting; only its holder may remove a socket file.
    lock_ = std::make_unique<QLockFile>(QDir::temp().filePath(socketName_ + ".lock"));
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(2000)) {
        NotifyRunningInstance();  // a live first instance is still starting up
        return false;
    }
    QLocalServer::removeServer(socketName_);
    return server_.listen(socketName_);
}

void SingleInstance::OnConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            quint32 message = 0;
            quint32 wParam = 0;
            quint32 lParam = 0;
            in >> message >> wParam >> lParam;
            if (in.status() == QDataStream::Ok && message == kActivationMessage) {
                emit activationRequested();
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

}  // namespace korbalind::app
