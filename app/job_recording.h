// The window's passes in the job log: the log is opened at the first Start and every
// pass of every run after it gets its row, written by the log's own thread so that a
// busy or full disk never holds up the window or the wire. Whatever goes wrong with the
// log is said in the status line and the information log, at every run it happens in.
// The log is where the command line keeps it: $KORBALIND_JOBS (a file or a server's
// connection string), else the per-user file.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "core/user_interface.h"
#include "jobs/job_store.h"
#include "jobs/log_writer.h"
#include "runner/run_driver.h"

namespace korbalind::app {

class JobRecording {
  public:
    JobRecording() = default;
    ~JobRecording();
    JobRecording(const JobRecording&) = delete;
    JobRecording& operator=(const JobRecording&) = delete;

    // Adds the job log's sink and pass gate to the driver and names the run. The log's
    // notices reach ui with the run's next event, on the window's thread.
    void Attach(RunDriver& driver, RunRequest& request, UserInterface& ui);
    // After a run: says what of it is not in the log yet.
    void AfterRun(UserInterface& ui);
    // When the window closes: writes what waits, once more, and says in an error box what
    // is still not in the log (in the spool for the next start, or nowhere). boxed false:
    // nobody may be there to close a box (a signal ends the program), so the log and
    // standard error say it.
    void Close(UserInterface& ui, bool boxed = true);

  private:
    void Say(UserInterface& ui, const std::string& text);
    // What the writer's thread noted since, said on the window's thread.
    void SayNotices(UserInterface& ui);

    std::unique_ptr<jobs::JobStore> log_;
    std::unique_ptr<jobs::LogWriter> writer_;
    std::mutex noticesMutex_;
    std::vector<std::string> notices_;
};

}  // namespace korbalind::app
