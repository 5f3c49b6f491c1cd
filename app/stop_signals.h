// SIGINT, SIGTERM and SIGHUP end the window as Close does: a run in progress stops at
// its next turn and unwinds (an upload keeps what arrived, the port is released), and
// the program then ends. The handler only writes to a pipe; the window thread reads it.
// A second signal while the first is being handled ends the program the usual way.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace korbalind::app {

class StopSignals : public QObject {
    Q_OBJECT
  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the pipe could not be made: signals then end the program at once.
    [[nodiscard]] bool active() const { return notifier_ != nullptr; }

  signals:
    // number: the signal's number (the program's exit code is 128 + number).
    void stopRequested(int number, const QString& signalName);

  private:
    void Take();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace korbalind::app
