// Start: one run of passes. Each pass waits for a receiver to announce itself and runs
// the download or upload sequence with it; a successful download is followed by the
// next pass at once, so one Start serves receiver after receiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dld/header.h"
#include "runner/pass_facts.h"
#include "runner/run_event.h"
#include "session/run_context.h"

namespace korbalind {

struct RunRequest {
    std::string device;    // the port to open
    std::string portName;  // the port as the user named it; the device when empty
    UpgradeType type = UpgradeType::Download;
    std::string file;  // the chosen file; empty when none was chosen
    // Passes to run before the run ends by itself; 0: until a pass fails or a stop.
    std::uint32_t passes = 0;
    // An existing upload target is replaced only when this is set or Confirm says yes.
    bool replaceConfirmed = false;
    // Check the file choice before the port is opened (the command line: a bad file
    // never touches the port), instead of after it as the window does.
    bool checkBeforeOpening = false;
    // A failed download pass is followed by the next one (the technician swaps the
    // receiver) instead of ending the run.
    bool keepGoing = false;
    // How long each pass waits for a receiver to announce itself; none: for ever.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // Names every pass of this run in its record.
    std::string runId;
    // What a pass record says of a pass ended by a stop request.
    std::string stopText = "stopped by the user";
    // The status line of a pass ended by a stop request. Empty: it keeps what the phase
    // that was cut short reported, as the window has always shown after Reset.
    std::string stoppedStatus = "Stopped.";
    // The download image, read once by whoever runs several ports and shared by all;
    // empty: the driver reads the file itself.
    MemoryBytes image;
    // Download from the window: the file as it was when it was opened. A file that is
    // no longer that one, or holds other bytes, is refused at Start.
    std::optional<OpenedImage> opened;
    // Upload types: what the receiver holds is compared, as it arrives, with this
    // download image, whose sections must be the type's flash blocks; file, when set,
    // receives the upload too, as an upload writes it.
    std::string verifyImage;
    // Download: after each successful flash, the receiver's next connection is an upload
    // of the flash blocks that the image's sections are, compared with the image. A
    // file whose sections are the blocks of no upload type is refused at Start.
    bool verifyAfterDownload = false;
    // Runs once every check of the file choice has passed, before anything is sent;
    // an error it returns refuses the run like a failed check (the command line creates
    // its trace file here, after every check).
    std::function<Status()> afterChecks;
};

enum class RunEnd {
    PortNotOpened,  // nothing was sent
    CheckFailed,    // the file choice was refused; nothing was sent
    PassFailed,     // a connect wait or a sequence failed
    Stopped,        // the port was closed (Reset, a stop signal) while waiting to connect
    PortLost,       // the device vanished while waiting to connect; message says how
    PassesDone,     // the requested passes all succeeded
    NotRecorded,    // the pass gate refused the next pass (its record cannot be kept)
};

struct RunOutcome {
    RunEnd end = RunEnd::PortNotOpened;
    std::uint32_t passesSucceeded = 0;
    std::uint32_t passesFailed = 0;   // failed, the port lost included
    std::uint32_t passesStopped = 0;  // ended by a stop request
    double passSeconds = 0;           // all passes together
    // For PortNotOpened and CheckFailed: what is wrong; for PassFailed: why, when the
    // status text alone does not say it; for PortLost: how the port was lost.
    std::string message;
    std::string portError;           // PassFailed: why the port closed by itself, if it did
    std::string lastStatus;          // the status text the run ended with
    bool overwriteDeclined = false;  // the upload target exists and the user kept it
};

class RunDriver {
  public:
    RunDriver(serial::Port& port, UserInterface& ui, dld::HeaderState& header)
        : port_(port), ui_(ui), header_(header) {}

    RunOutcome Start(const RunRequest& request);

    // The pause after a successful download pass, during which no window events are
    // handled. The command line replaces it with one that a stop signal cuts short.
    void SetPause(std::function<void(std::chrono::milliseconds)> pause) {
        pause_ = std::move(pause);
    }
    // Called with false at a connect and with true after every pass: the ident box is
    // editable only between passes.
    void SetIdentEditable(std::function<void(bool)> callback) {
        identEditable_ = std::move(callback);
    }

    // Every sink sees every event of the runs started afterwards, on the run's thread.
    void AddEventSink(RunEventSink sink) { sinks_.push_back(std::move(sink)); }
    // Asked before each pass: a text when the pass must not start (its record could not
    // be kept); the run then ends with that text.
    // Asked before every pass after the first: a refusal ends the run, NotRecorded.
    void SetPassGate(std::function<Status()> gate) { gate_ = std::move(gate); }

  private:
    struct Scope;
    struct VerifyTarget;
    Status CheckVerifyChoice(RunContext& ctx, const RunRequest& request, bool& declined);
    // Compares what the receiver holds with the image; sets the record's verification.
    bool VerifyReceiver(Scope& scope, PassRecord& record);
    // After a flash: the receiver's next connection, then VerifyReceiver.
    bool VerifyAfterDownload(Scope& scope, PassRecord& record);
    Status CheckChoice(RunContext& ctx, const RunRequest& request, RunOutcome& outcome);
    Status CheckDownloadChoice(RunContext& ctx, const RunRequest& request);
    Status CheckUploadChoice(RunContext& ctx, const RunRequest& request, bool& declined);
    enum class PassResult { Succeeded, Failed, Stopped, NoReceiver };
    PassResult RunPass(Scope& scope, std::uint32_t number, RunOutcome& outcome);
    PassResult JudgeFailure(Scope& scope, PassRecord& record) const;
    void Pause();
    // After a failed pass: true when the port is open (again) for the next receiver.
    Status ReadyForNextReceiver(const RunRequest& request);
    [[nodiscard]] bool StopWasRequested() const;

    serial::Port& port_;
    UserInterface& ui_;
    dld::HeaderState& header_;
    std::function<void(std::chrono::milliseconds)> pause_;
    std::function<void(bool)> identEditable_;
    std::vector<RunEventSink> sinks_;
    std::function<Status()> gate_;
    std::shared_ptr<VerifyTarget> verify_;  // this run's image to check against, if any
};

}  // namespace korbalind
