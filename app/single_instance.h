// One instance per user and desktop: a second start hands activation (message 0x1400)
// and, with "Open with", a file to the first over a local socket, and ends. The lock
// lives in a folder only this user can change, the socket takes only this user, and only
// a peer running as this user is listened to, so no other local user can take the name
// or slip a file in.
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

// What differs by system (single_instance_posix.cpp, single_instance_win32.cpp):

// The folder for the instance's lock (and on POSIX its socket), one that only this user
// may change; made when missing. Nothing when no safe folder is found.
std::optional<QString> PrivateRuntimeDir();
// Why PrivateRuntimeDir() found nothing, for the user.
QString NoPrivateRuntimeDirReason();

// The name the first instance listens on: a socket file in folder on POSIX; on Windows a
// pipe name that carries the user's and the session's identity, since pipes are not
// kept per user.
QString InstanceServerName(const QString& folder, const QString& socketName);

// Which end of a connected local socket the other program is.
enum class Peer { Server, Client };
// True when the program at the other end of a connected local socket runs as this user.
bool PeerIsThisUser(qintptr socketDescriptor, Peer peer);
// Lets the first instance, at the server end of a connected socket, bring its window to
// the front (Windows gives the foreground only to the program the user just started).
void LetServerTakeForeground(qintptr socketDescriptor);

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // folder: where the lock (and on POSIX the socket) lives; empty: no safe place was
    // found.
    SingleInstance(QString folder, QString socketName, QObject* parent = nullptr);

    enum class Role {
        First,       // this process listens; it owns the window
        HandedOver,  // a first instance was told (and given the file); this one ends
        Alone,       // no safe folder, no lock or no socket: this process runs without the
                     // service; aloneReason() says why
    };
    // file: an absolute path for the first instance to open, or empty.
    Role Acquire(const QString& file = {});
    // The name listened on (empty without a folder).
    [[nodiscard]] QString socketPath() const;
    // Why Acquire() answered Alone, for the user; empty otherwise.
    [[nodiscard]] QString aloneReason() const { return aloneReason_; }

  signals:
    void activationRequested();
    void fileHandedOver(const QString& file);

  private:
    bool NotifyRunningInstance(const QString& file);
    void OnConnection();

    QString folder_;
    QString socketName_;
    QString serverName_;
    QString aloneReason_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace korbalind::app
