// What the window's commands set going, apart from the controls: the serial port (its
// lamp, warnings and sharers), the stop request, the files chosen, the header loaded,
// the job recording and the pass history, and Start's whole run.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/job_recording.h"
#include "app/pass_history.h"
#include "app/run_report.h"
#include "core/user_interface.h"
#include "dld/header.h"
#include "runner/pass_facts.h"
#include "runner/run_driver.h"
#include "serial/system_port.h"

class QEventLoop;

namespace korbalind::app {

// What Start reads off the window.
struct StartChoice {
    std::string portName;    // CB_Com's item, as the list names it
    int type = 0;            // CB_Upg's index
    bool fileShown = false;  // the file name box holds a name
};

// How a run ended, and the lines that say why (reason first), for the information log.
struct RunEnded {
    RunOutcome outcome;
    std::vector<std::string> report;
};

class RunController : public QObject {
    Q_OBJECT
  public:
    // ops: the window operations the run reports through. identEditable: the ident box
    // made editable (after a pass) or not (during one).
    RunController(UserInterface& ops, std::function<void(bool)> identEditable,
                  QObject* parent = nullptr);
    ~RunController() override;

    serial::Port& port() { return *port_; }
    [[nodiscard]] const serial::Port& port() const { return *port_; }
    dld::HeaderState& header() { return header_; }
    [[nodiscard]] const dld::HeaderState& header() const { return header_; }
    [[nodiscard]] const PassHistory& passHistory() const { return passHistory_; }
    [[nodiscard]] bool running() const { return running_; }
    [[nodiscard]] bool closing() const { return closing_; }

    // The device behind a port list item; empty when it maps to none.
    [[nodiscard]] static QString DeviceOf(const std::string& portName);
    // The text for a list item that maps to no device: what the list has instead.
    [[nodiscard]] static std::string UnknownPortText(const std::string& portName);
    // Closes the port and opens the item's device; a failure says its reason first. Also
    // during a connect wait: the wait goes on with the newly opened port.
    Status OpenPortItem(const std::string& portName);
    // The slow-adapter warning the port's device gave, if it gave one.
    [[nodiscard]] std::optional<std::string> PortWarning() const;

    // Where the open (save: the save) dialog opens: the file it last confirmed, else
    // the folder where either last confirmed one.
    [[nodiscard]] QString DialogStartPoint(bool save) const;
    // The upload target chosen; the run takes it at Start.
    void TakeSaveFile(const QString& path);
    // The download file chosen: its header is loaded now, its bytes noted so that a
    // Start refuses a file changed since. An error when the header cannot be read: the
    // cleared header stays.
    Status TakeOpenFile(const QString& path);

    // Start: runs passes until one fails, the run is stopped, or an upload is done.
    RunEnded Run(const StartChoice& choice);
    // The status text with its reasons first and the run's file and port last.
    [[nodiscard]] std::string ReasonFirstStatus(const std::string& status) const;

    // Reset: a run going on ends at its next turn; the port closes.
    void StopForReset();
    // Close, Exit or the window manager: the run ends and the program after it.
    void StopForClose();
    // When the window closes: what the job log did not take is said in an error box, or
    // after a signal on standard error.
    void CloseJobLog() { jobRecording_.Close(ops_, !stoppedBySignal_); }
    // The same from outside the window (a signal), which the run's end then names.
    void StopBy(StopCause cause, const std::string& signalName);

  signals:
    void lampChanged(bool open);
    // Another program shares the port just opened: the technician must read this.
    void portShared(const QString& text);
    void runningChanged();
    // The pass band has news: a pass went on or ended, or a second passed in a run.
    void passBandChanged();

  private:
    void CheckPortSharing();
    // The pause after a successful download pass: the status line is painted, input
    // waits for the next pass; a close that does arrive meanwhile cuts it short.
    void PauseAfterSuccess(std::chrono::milliseconds pause);
    RunRequest RequestFor(const StartChoice& choice) const;
    std::vector<std::string> ReportRunEnd(const RunOutcome& outcome, const RunRequest& request,
                                          const std::string& portName) const;

    UserInterface& ops_;
    std::function<void(bool)> identEditable_;
    // Requested by Reset and Close: every wait and write of the run's port ends at once.
    serial::StopSignal runStop_;
    std::unique_ptr<serial::Port> port_ = serial::MakeSystemPort();
    dld::HeaderState header_;
    JobRecording jobRecording_;
    PassHistory passHistory_;
    QString openDialogFile_;
    // The download file as it was opened; Start refuses one that was replaced or changed
    // since, even when its header is the same.
    std::optional<OpenedImage> openedImage_;
    QString saveDialogFile_;
    QString lastFolder_;    // where either dialog last confirmed a file
    bool running_ = false;  // from Start to the end of the run
    bool closing_ = false;
    std::map<std::string, std::string> portWarnings_;  // by device
    QEventLoop* pauseLoop_ = nullptr;
    StopCause stopCause_ = StopCause::None;
    std::string stopSignal_;
    bool stoppedBySignal_ = false;  // the program ends without anyone at the window
    std::string runFile_;           // the file and device of the run going on or last ended
    std::string runDevice_;
};

}  // namespace korbalind::app
