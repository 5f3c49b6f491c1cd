// One instance per desktop: a second start hands activation (message 0x1400) to the
// first over a local socket named after the window class, and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace korbalind::app {

inline constexpr quint32 kActivationMessage = 0x1400;
inline constexpr const char* kWindowClassName = "[MIRVANE 4.2.18]";

// The socket name for a class name and this user: only what a socket name may hold.
QString InstanceSocketName(const QString& className);

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QString socketName, QObject* parent = nullptr);

    // True when this process is the first instance and now listens; false when a first
    // instance was found and told to come to the front (this process should end).
    bool Acquire();

  signals:
    void activationRequested();

  private:
    bool NotifyRunningInstance();
    void OnConnection();

    QString socketName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace korbalind::app
