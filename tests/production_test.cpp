// The production station as a factory uses it: output nobody reads, a job log that
// fails in the ways disks and databases fail, stops by signal and hang-ups, each pass
// recorded with what happened to it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/process_facts.h"
#include "dld/sample.h"
#include "jobs/job_log.h"
#include "tests/case_name.h"
#include "tests/cli_child.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Lines that are not JSON are passed over, so text mixed into the output does not make parse
// throw.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (nlohmann::json::accept(line)) {
            lines.push_back(nlohmann::json::parse(line));
        }
    }
    return lines;
}

std::vector<nlohmann::json> Events(const std::string& out, const std::string& kind) {
    std::vector<nlohmann::json> found;
    for (auto& line : JsonLines(out)) {
        if (line["event"] == kind) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

// The log's rows, after it took in its spool.
std::vector<jobs::JobRow> JobRows(const std::string& path) {
    auto log = jobs::JobLog::Open(path);
    // EXPECT, because ASSERT needs a function that returns void; on a failure the caller gets an
    // empty list.
    EXPECT_TRUE(log) << (log ? "" : log.error());
    if (!log) {
        return {};
    }
    auto rows = log.value()->List("");
    EXPECT_TRUE(rows);
    return rows ? rows.value() : std::vector<jobs::JobRow>{};
}

// Another program holding the log's write lock, as a second station or a backup can.
class LogLock {
  public:
    // BEGIN EXCLUSIVE takes the write lock at once, not at the first write, and in WAL mode it
    // still lets others read. The order counts: the busy timeout has to be set before the
    // statements that may meet a lock. Check locked() before relying on it.
    explicit LogLock(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_busy_timeout(db_, 20000);  // the station's own write may be under way
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        locked_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~LogLock() { Release(); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
    // Nothing was written, so ROLLBACK just gives the lock up. The null check lets the destructor
    // follow an earlier Release.
    void Release() {
        if (db_ != nullptr) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    [[nodiscard]] bool locked() const { return locked_; }

  private:
    sqlite3* db_ = nullptr;
    bool locked_ = false;
};

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Ground for the tests below: an image on disk, simulated receivers, and the command line that
// sends the one to the others. Call AddSims before Args, which takes the device names from sims_.
// What the receivers saw is read from them directly and held against what the station reports.
class ProductionTest : public ::testing::Test {
  protected:
    void SetUp() override { UseImage(dld::MakeSampleImage(3, 30000, 7)); }
    void UseImage(Bytes image) {
        image_ = std::move(image);
        test::WriteBytes(file(), image_);
    }
    [[nodiscard]] std::string file() const { return dir_.Path("image.dld"); }
    [[nodiscard]] std::string jobs() const { return dir_.Path("jobs.sqlite"); }
    void AddSims(int n, const sim::SimOptions& options = {}) {
        for (int i = 0; i < n; ++i) {
            sims_.push_back(std::make_unique<test::RunningSim>(options));
        }
    }
    // With two receivers and {"--json"} this gives download --port A --port B --json FILE; the
    // file goes last.
    [[nodiscard]] std::vector<std::string> Args(const std::vector<std::string>& extra) const {
        std::vector<std::string> args{"download"};
        for (const auto& sim : sims_) {
            args.insert(args.end(), {"--port", sim->device()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file());
        return args;
    }
    [[nodiscard]] std::size_t Sessions() const {
        std::size_t n = 0;
        for (const auto& sim : sims_) {
            n += sim->sim().Sessions().size();
        }
        return n;
    }
    [[nodiscard]] std::uint64_t BytesSent() const {
        std::uint64_t n = 0;
        for (const auto& sim : sims_) {
            n += sim->sim().BytesFromTool();
        }
        return n;
    }

    test::ScratchDir dir_;
    Bytes image_;
    std::vector<std::unique_ptr<test::RunningSim>> sims_;
};

TEST_F(ProductionTest, StdoutThatNobodyReadsHoldsUpNoPort) {
    // 512 KB at 115200 bit/s is about 50 s a port; the test reads nothing of the output
    // until every receiver has its image, through a pipe that holds 4 KB.
    UseImage(dld::MakeSampleImage(4, std::size_t{512} * 1024, 5));
    sim::SimOptions paced;
    paced.baud = 115200;
    AddSims(4, paced);
    test::CliChild child(Args({"--json", "--jobs", jobs()}), {.pipeBytes = 4096});
    // The four ports run side by side, so about 50 s should do; a port held up by the full pipe
    // would not finish and would run into the 240 s.
    for (const auto& sim : sims_) {
        const auto sessions = sim->WaitSessions(1, 240s);
        ASSERT_EQ(sessions.size(), 1U) << child.err();
        EXPECT_EQ(sessions[0].image, image_);
    }
    ASSERT_EQ(child.Finish(), 0) << child.err();
    const auto rows = JobRows(jobs());
    ASSERT_EQ(rows.size(), 4U);
    for (const auto& row : rows) {
        EXPECT_EQ(row.record.outcome, PassOutcome::Succeeded) << row.record.result;
    }
    const auto summaries = Events(child.out(), "summary");
    ASSERT_EQ(summaries.size(), 1U) << child.out();
    EXPECT_EQ(summaries[0]["total"]["passes_ok"], 4);
    EXPECT_EQ(summaries[0]["ports"].size(), 4U);
    EXPECT_EQ(summaries[0]["job_log"]["all_recorded"], true);
}

TEST_F(ProductionTest, AClosedStdoutEndsTheOutputNotTheRun) {
    AddSims(2);
    // With SIGPIPE ignored, a write to the closed pipe fails with EPIPE and does not kill the
    // process, so the run itself has to deal with it. Two receivers with two passes each make the
    // 4 rows and 4 sessions below.
    test::CliChild child(Args({"--passes", "2", "--json", "--jobs", jobs()}),
                         {.ignoreSigpipe = true});
    child.CloseStdout();
    EXPECT_EQ(child.Finish(), 0) << child.err();
    EXPECT_NE(child.err().find("standard output was closed"), std::string::npos) << child.err();
    EXPECT_EQ(JobRows(jobs()).size(), 4U);
    EXPECT_EQ(Sessions(), 4U);
}

// A job log that cannot be written at the start: refused before a byte is sent.
struct RefusalCase {
    const char* name;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
    std::function<bool(const std::string& path)> spoil;  // false: cannot be set up here
    bool defaultLog;                                     // the log is the default one (no --jobs)
    bool json;
};

class JobLogRefusalTest : public ProductionTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

// The fault is in place before the station starts. Exit code 2, an empty stdout even with --json,
// and no byte at the receiver together make the refusal; stderr must name the log and the option
// that does without one.
TEST_P(JobLogRefusalTest, RefusesBeforeAnythingIsSent) {
    const RefusalCase& c = GetParam();
    const std::string dataHome = dir_.Path("data");
    const std::string path = c.defaultLog ? dataHome + "/korbalind/jobs.sqlite" : jobs();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::unique_ptr<LogLock> lock;
    // This case has no spoil to call: its lock must live until the child has ended, which a bool
    // cannot carry, so the test makes it here. The name must match the one in kRefusals.
    if (std::string(c.name) == "LockHeldPastTheBusyWait") {
        ASSERT_TRUE(jobs::JobLog::Open(path));
        lock = std::make_unique<LogLock>(path);
        ASSERT_TRUE(lock->locked());
    } else if (!c.spoil(path)) {
        GTEST_SKIP() << "cannot make that fault on this machine";
    }
    AddSims(1);
    std::vector<std::string> extra;
    if (!c.defaultLog) {
        extra = {"--jobs", path};
    }
    if (c.json) {
        extra.push_back("--json");
    }
    test::CliChild child(Args(extra), {.dataHome = dataHome});
    const int code = child.Finish();
    // An immutable file could not be deleted with the scratch folder. This runs before the checks
    // and for each case; on other files it changes nothing.
    Shell("chattr -i '" + path + "' 2>/dev/null");
    EXPECT_EQ(code, 2) << child.out() << child.err();
    EXPECT_NE(child.err().find("--no-jobs"), std::string::npos) << child.err();
    EXPECT_NE(child.err().find(path), std::string::npos) << child.err();
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(BytesSent(), 0U);
}

const RefusalCase kRefusals[] = {
    {"CorruptDefaultLog",
     [](const std::string& path) {
         // 8192 bytes without SQLite's header, so the file is there but is no database.
         std::ofstream(path) << std::string(8192, 'x');
         return true;
     },
     true, false},
    {"ImmutableFile",
     [](const std::string& path) {
         // Root writes past plain permission bits but not past the immutable flag. Setting it
         // needs root and a file system that knows it; otherwise the false makes the test skip.
         return jobs::JobLog::Open(path).ok() && Shell("chattr +i '" + path + "' 2>/dev/null");
     },
     false, true},
    {"LockHeldPastTheBusyWait", nullptr, false, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, JobLogRefusalTest, ::testing::ValuesIn(kRefusals),
                         test::CaseName());

// A job log that fails during the run: every pass is in the log or its spool, or the
// run says which are not, with exit code 3, in text and in JSON.
struct DuringRunCase {
    const char* name;
    friend void PrintTo(const DuringRunCase& c, std::ostream* out) { *out << c.name; }
    bool releaseWhenSaid;  // the lock goes once the run says the log fails
    bool fullDisk;         // instead of a lock, the log's file system fills up
};

class JobLogDuringRunTest : public ProductionTest,
                            public ::testing::WithParamInterface<DuringRunCase> {
  protected:
    // Runs after a skip or a failed ASSERT as well, and before dir_ is destroyed, so the folder is
    // no mount point when it is deleted. MNT_DETACH works even while a file there is still open.
    void TearDown() override {
        if (mounted_) {
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        }
    }
    std::string mountPoint_;
    bool mounted_ = false;
};

// Breaks the log while passes run, then holds three accounts against each other: the sessions the
// receivers saw, the rows in the log, and the passes that stderr says were not recorded.
TEST_P(JobLogDuringRunTest, EveryPassIsOnRecordOrTheRunSaysSo) {
    const DuringRunCase& c = GetParam();
    std::string path = jobs();
    if (c.fullDisk) {
        mountPoint_ = dir_.Path("small");
        std::filesystem::create_directories(mountPoint_);
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        }
        mounted_ = true;
        path = mountPoint_ + "/jobs.sqlite";
    }
    // The log is good when the station starts; a fault at that point would be a refusal, which
    // JobLogRefusalTest covers.
    ASSERT_TRUE(jobs::JobLog::Open(path));
    // Paced, a pass takes about 3 s: the log's busy time runs out while passes go on.
    sim::SimOptions paced;
    paced.baud = 115200;
    AddSims(1, paced);
    test::CliChild child(Args({"--passes", "3", "--json", "--jobs", path}));
    ASSERT_TRUE(child.WaitForOutput("\"pass_start\"")) << child.err();
    std::unique_ptr<LogLock> lock;
    if (c.fullDisk) {
        // cat ends with an error once the 1 MB is used up; that is the aim, so the result is
        // ignored.
        Shell("cat /dev/zero > '" + mountPoint_ + "/filler' 2>/dev/null");
    } else {
        lock = std::make_unique<LogLock>(path);
        ASSERT_TRUE(lock->locked());
    }
    if (c.releaseWhenSaid) {
        // Released no sooner than the run has reported the failure, so the fault has been met
        // before the log comes back.
        EXPECT_TRUE(child.WaitForOutput("\"job_log\"")) << child.err();
        lock->Release();
    }
    const int code = child.Finish();
    // The lock, and the filler below, have to go before JobRows opens the log, which needs to
    // write to take the spool in.
    lock.reset();
    const auto summary = Events(child.out(), "summary");
    ASSERT_EQ(summary.size(), 1U) << child.out() << child.err();
    const auto& logEnd = summary[0]["job_log"];
    const std::string err = child.err();
    if (c.fullDisk) {
        std::filesystem::remove(mountPoint_ + "/filler");
    }

    // Every pass the receivers saw is in the log (with its spool taken in), or printed
    // as not recorded.
    std::set<std::string> recorded;
    // Start times go into a set, so a pass on record twice counts once; the run has one port,
    // whose passes start one after another. Rows of unfinished passes do not count as recorded.
    for (const auto& row : JobRows(path)) {
        if (row.record.finished) {
            EXPECT_EQ(row.record.outcome, PassOutcome::Succeeded);
            recorded.insert(row.record.startTime);
        }
    }
    std::size_t printed = 0;
    for (std::size_t at = err.find("job log: not recorded: {"); at != std::string::npos;
         at = err.find("job log: not recorded: {", at + 1)) {
        ++printed;
    }
    // Three sessions with two rows and one printed pass add up, 2 + 1 = 3; a pass lost in silence
    // would leave 2.
    EXPECT_EQ(recorded.size() + printed, Sessions()) << err;
    EXPECT_EQ(logEnd["lost"], printed);
    if (code == 0) {
        EXPECT_EQ(logEnd["all_recorded"], true);
    } else {
        EXPECT_EQ(code, 3) << err;
        EXPECT_NE(err.find("job log"), std::string::npos) << err;
        EXPECT_FALSE(Events(child.out(), "job_log").empty()) << child.out();
    }
    if (!c.releaseWhenSaid) {
        // The lock or the full disk lasted to the end: the run cannot have recorded all.
        EXPECT_EQ(code, 3) << err;
        EXPECT_EQ(logEnd["all_recorded"], false);
    }
}

const DuringRunCase kDuringRun[] = {
    {"LockHeldToTheEndGoesToTheSpool", false, false},
    {"LockReleasedWhileRowsWait", true, false},
    {"FullFileSystem", false, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, JobLogDuringRunTest, ::testing::ValuesIn(kDuringRun),
                         test::CaseName());

// How a pass ended, as its row and its JSON events say it.
struct EndCase {
    const char* name;
    friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
    int signal;  // 0: the receiver hangs up instead
    PassOutcome outcome;
    const char* message;
};

class PassEndTest : public ProductionTest, public ::testing::WithParamInterface<EndCase> {};

// One pass, cut short by a signal or by the receiver, must read the same in the row, the pass_end
// event and the summary.
TEST_P(PassEndTest, IsRecordedWithWhatHappened) {
    const EndCase& c = GetParam();
    sim::SimOptions receiver;
    std::vector<std::string> extra{"--json", "--jobs", jobs()};
    if (c.signal != 0) {
        // 200000 bytes at 115200 bit/s take about 17 s at ten bits a byte, so the signal arrives
        // in the middle of the transfer.
        UseImage(dld::MakeSampleImage(2, 200000, 3));
        receiver.baud = 115200;
    } else {
        receiver.faults.hangUpAfter = 5;
        // Two passes are asked for, yet one row is expected below: --keep-going does not carry on
        // over a lost port.
        extra.insert(extra.end(), {"--keep-going", "--passes", "2"});
    }
    AddSims(1, receiver);
    test::CliChild child(Args(extra));
    if (c.signal != 0) {
        ASSERT_TRUE(child.WaitForOutput("Transfering")) << child.err();
        child.Signal(c.signal);
    }
    const int code = child.Finish();
    EXPECT_EQ(code, c.signal != 0 ? 4 : 1) << child.out() << child.err();  // 4: stopped by the user
    const auto rows = JobRows(jobs());
    ASSERT_EQ(rows.size(), 1U) << child.err();
    const PassRecord& row = rows[0].record;
    // A pass that was cut short still gets its end written, so finished is true while outcome
    // tells how it ended.
    EXPECT_TRUE(row.finished);
    EXPECT_EQ(row.outcome, c.outcome);
    EXPECT_NE(row.message.find(c.message), std::string::npos) << row.message;
    EXPECT_EQ(row.host, HostName());
    EXPECT_FALSE(row.runId.empty());
    EXPECT_GT(row.processId, 0);
    EXPECT_EQ(row.filePath, file());
    EXPECT_FALSE(row.stablePath.empty());

    const auto ends = Events(child.out(), "pass_end");
    ASSERT_EQ(ends.size(), 1U) << child.out();
    EXPECT_EQ(ends[0]["job"]["outcome"], std::string(PassOutcomeName(c.outcome)));
    const auto runEnds = Events(child.out(), "run_end");
    ASSERT_EQ(runEnds.size(), 1U);
    // The reason may stand in either field, so both are searched as one text.
    const std::string said = runEnds[0]["message"].get<std::string>() + " " +
                             runEnds[0]["port_error"].get<std::string>();
    EXPECT_NE(said.find(c.signal != 0 ? "" : c.message), std::string::npos) << said;
    const auto summary = Events(child.out(), "summary");
    ASSERT_EQ(summary.size(), 1U);
    EXPECT_EQ(summary[0]["total"][c.signal != 0 ? "passes_stopped" : "passes_failed"], 1);
}

// The three signals share one outcome and message; a signal of 0 selects the hang-up branches in
// the test.
const EndCase kEnds[] = {
    {"CtrlC", SIGINT, PassOutcome::Stopped, "stopped by"},
    {"Sigterm", SIGTERM, PassOutcome::Stopped, "stopped by"},
    {"Sighup", SIGHUP, PassOutcome::Stopped, "stopped by"},
    {"HangUpWithKeepGoing", 0, PassOutcome::PortLost, "hung up"},
};
INSTANTIATE_TEST_SUITE_P(Ends, PassEndTest, ::testing::ValuesIn(kEnds), test::CaseName());

}  // namespace
}  // namespace korbalind
