// One instance per user and desktop: a second start hands activation (message 0x1400)
// and, with "Open with", a file to the first over a local socket, and ends. Socket and
// lock live in a folder only this user can enter, and only a peer with this user's id
// is listened to, so no other local user can take the name or slip a file in.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace korbalind::app {

inline constexpr quint32 kActivationMessage = 0x1400;
inline constexpr const char* kWindowClassName = "[MIRVANE 4.2.18]";

// The socket name for a class name: only what a socket file name may hold.
QString InstanceSocketName(const QString& className);

// The folder for the socket and its lock: xdgRuntimeDir when it is a directory of this
// user that nobody else may enter, else "korbalind-UID" under tempBase, made with mode
// 0700 and accepted only on the same terms. Nothing when neither is safe.
std::optional<QString> PrivateRuntimeDir(const QString& xdgRuntimeDir, const QString& tempBase);
// The same for this process's environment.
std::optional<QString> PrivateRuntimeDir();

// True when the other end of a connected local socket runs under this user's id.
bool PeerIsThisUser(qintptr socketDescriptor);

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // folder: where the socket lives (empty: no safe place was found).
    SingleInstance(QString folder, QString socketName, QObject* parent = nullptr);

    enum class Role {
        First,       // this process listens; it owns the window
        HandedOver,  // a first instance was told (and given the file); this one ends
        Alone,       // no safe folder or no socket: this process runs without the service
    };
    // file: an absolute path for the first instance to open, or empty.
    Role Acquire(const QString& file = {});
    [[nodiscard]] QString socketPath() const;

  signals:
    void activationRequested();
    void fileHandedOver(const QString& file);

  private:
    bool NotifyRunningInstance(const QString& file);
    void OnConnection();

    QString folder_;
    QString socketName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace korbalind::app
