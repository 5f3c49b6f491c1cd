// SIGINT, SIGTERM and SIGHUP end the window as Close does: a run in progress stops at
// its next turn and unwinds (an upload keeps what arrived, the port is released), and
// the program then ends. The handler only writes to a pipe; the window thread reads it.
// A second signal while the first is being handled ends the program the usual way.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace korbalind {
class SignalPipe;
}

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

    // The signals' way to the window thread, where the system has signals; a deleter of its
    // own, so that the systems without one need not know the type.
    std::unique_ptr<SignalPipe, void (*)(SignalPipe*)> pipe_{nullptr, nullptr};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace korbalind::app
