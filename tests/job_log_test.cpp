// The job log itself, on every system: rows written by several threads, an older layout
// upgraded, rows of a run that is gone, and the spool that takes what a locked log refuses.
#include "jobs/job_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fs_path.h"
#include "core/process_facts.h"
#include "jobs/log_writer.h"
#include "tests/ended_process.h"
#include "tests/job_rows.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using test::OpenLog;
using test::Record;

TEST(JobLogTest, ThreadsWriteTheirOwnRowsCompletely) {
    test::ScratchDir dir;
    auto log = OpenLog(dir.Path("jobs.sqlite"));
    constexpr int kPorts = 8;
    constexpr int kPasses = 20;
    std::vector<std::jthread> ports;
    ports.reserve(kPorts);
    for (int p = 0; p < kPorts; ++p) {
        ports.emplace_back([&log, p] {
            for (int pass = 0; pass < kPasses; ++pass) {
                const std::string port = std::string("P").append(std::to_string(p));
                PassRecord r = Record(port, "2026-05-04T10:00:00.000Z");
                // Each pass its own run: the same port and start, yet another pass.
                r.runId = port + "-" + std::to_string(pass);
                ASSERT_TRUE(log->Put(r));
                r.finished = true;
                r.succeeded = pass % 2 == 0;
                r.endTime = "2026-05-04T10:01:00.000Z";
                r.bytesMoved =
                    static_cast<std::uint64_t>(p) * 1000 + static_cast<std::uint64_t>(pass);
                ASSERT_TRUE(log->Put(r));
            }
        });
    }
    ports.clear();
    const auto rows = log->List("");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), std::size_t{kPorts} * kPasses);
    for (const auto& row : rows.value()) {
        const int p = std::stoi(row.record.port.substr(1));
        const auto pass = static_cast<int>(row.record.bytesMoved) - p * 1000;
        EXPECT_TRUE(row.record.finished);
        EXPECT_EQ(row.record.succeeded, pass % 2 == 0);
        EXPECT_EQ(row.record.device, "/dev/ttyP" + std::to_string(p));
    }
}

// Works on its own SQLite connection, apart from the job log, and creates the database if there is
// none. The error text is allocated by SQLite and must go back through sqlite3_free, which accepts
// null.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST(JobLogTest, AnOldLogIsUpgradedInPlaceAndKeepsItsRows) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    // The first layout, as the first stations wrote it: no identity, no outcome.
    Sql(path, R"(
CREATE TABLE passes (id INTEGER PRIMARY KEY, start_time TEXT NOT NULL, end_time TEXT,
 port TEXT NOT NULL, device TEXT NOT NULL, adapter_serial TEXT NOT NULL,
 direction TEXT NOT NULL, upload_type TEXT NOT NULL, file_path TEXT NOT NULL,
 file_size INTEGER NOT NULL, file_sha256 TEXT NOT NULL, manufacture_ident TEXT NOT NULL,
 hardware_module TEXT NOT NULL, hardware_version TEXT NOT NULL,
 software_module TEXT NOT NULL, software_version TEXT NOT NULL, result TEXT NOT NULL,
 finished INTEGER NOT NULL, succeeded INTEGER NOT NULL, bytes_moved INTEGER NOT NULL,
 duration_s REAL NOT NULL, rate_bps REAL NOT NULL, naks INTEGER NOT NULL,
 resends INTEGER NOT NULL, misses INTEGER NOT NULL);
INSERT INTO passes VALUES (1,'2026-01-01T10:00:00.000Z','2026-01-01T10:01:00.000Z','COM.01',
 '/dev/ttyUSB0','','download','','/a.dld',10,'x','M','','','','','Update Success!',1,1,10,60,0,0,0,0);
INSERT INTO passes VALUES (2,'2026-01-01T11:00:00.000Z',NULL,'COM.01','/dev/ttyUSB0','',
 'download','','/a.dld',10,'x','M','','','','','Transfering Data:  40%',0,0,4,0,0,0,0,0);
INSERT INTO passes VALUES (3,'2026-01-01T12:00:00.000Z','2026-01-01T12:01:00.000Z','COM.01',
 '/dev/ttyUSB0','','download','','/a.dld',10,'x','M','','','','','Erase flash failed!',1,0,10,60,0,0,0,0);
)");
    auto log = OpenLog(path);
    // The run id has no column in the old table, so a row carrying one can be stored only after
    // the upgrade.
    PassRecord added = Record("COM.02", "2026-01-02T10:00:00.000Z");
    added.runId = "run";
    ASSERT_TRUE(log->Put(added));
    const auto rows = log->List("");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 4U);
    // The old rows have just the finished and succeeded flags to go by: 1 and 1 read as Succeeded,
    // 0 and 0 as Abandoned, 1 and 0 as Failed. The fourth is the row just added, which has not
    // finished and so reads as Running.
    const std::vector<PassOutcome> outcomes{PassOutcome::Succeeded, PassOutcome::Abandoned,
                                            PassOutcome::Failed, PassOutcome::Running};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(rows.value()[i].record.outcome, outcomes[i]) << i;
    }
    EXPECT_EQ(rows.value()[0].record.result, "Update Success!");
    // The first log is destroyed before the next opening, so the count below comes from what the
    // file holds.
    log.reset();
    // Opening it again changes nothing.
    EXPECT_EQ(OpenLog(path)->List("").value().size(), 4U);
}

// The second layout: the pass's identity and outcome, no verification and no machine id.
constexpr const char* kSecondLayout = R"(
CREATE TABLE passes (id INTEGER PRIMARY KEY, start_time TEXT NOT NULL, end_time TEXT,
 port TEXT NOT NULL, device TEXT NOT NULL, adapter_serial TEXT NOT NULL,
 direction TEXT NOT NULL, upload_type TEXT NOT NULL, file_path TEXT NOT NULL,
 file_size INTEGER NOT NULL, file_sha256 TEXT NOT NULL, manufacture_ident TEXT NOT NULL,
 hardware_module TEXT NOT NULL, hardware_version TEXT NOT NULL,
 software_module TEXT NOT NULL, software_version TEXT NOT NULL, result TEXT NOT NULL,
 finished INTEGER NOT NULL, succeeded INTEGER NOT NULL, bytes_moved INTEGER NOT NULL,
 duration_s REAL NOT NULL, rate_bps REAL NOT NULL, naks INTEGER NOT NULL,
 resends INTEGER NOT NULL, misses INTEGER NOT NULL, stable_path TEXT NOT NULL DEFAULT '',
 host TEXT NOT NULL DEFAULT '', run_id TEXT NOT NULL DEFAULT '', pid INTEGER NOT NULL DEFAULT 0,
 outcome TEXT NOT NULL DEFAULT 'running', message TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX passes_by_run ON passes (run_id, port, start_time) WHERE run_id <> '';
PRAGMA user_version = 2;
)";

TEST(JobLogTest, ASecondLayoutLogAndItsSpoolTakeTheVerificationInPlace) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    Sql(path, std::string(kSecondLayout) +
                  "INSERT INTO passes VALUES (1,'2026-01-01T10:00:00.000Z',"
                  "'2026-01-01T10:01:00.000Z','COM.01','/dev/ttyUSB0','','download','',"
                  "'/a.dld',10,'x','M','','','','','Update Success!',1,1,10,60,0,0,0,0,'',"
                  "'h','old-run',1,'succeeded','');");
    // A spool an older program left, of the same layout.
    Sql(jobs::SpoolPath(path),
        std::string(kSecondLayout) +
            "INSERT INTO passes VALUES (1,'2026-01-01T11:00:00.000Z','2026-01-01T11:01:00.000Z',"
            "'COM.02','/dev/ttyUSB1','','download','','/a.dld',10,'x','M','','','','',"
            "'Update Success!',1,1,10,60,0,0,0,0,'','h','old-run',1,'succeeded','');");
    auto log = OpenLog(path);
    ASSERT_EQ(log->imported(), 1U) << log->spoolError();
    PassRecord checked = Record("COM.03", "2026-01-02T10:00:00.000Z");
    checked.runId = "run";
    checked.verification = "differs";
    checked.machineId = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(log->Put(checked));
    const auto rows = log->List("");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 3U);
    EXPECT_EQ(rows.value()[0].record.verification, "");
    EXPECT_EQ(rows.value()[1].record.port, "COM.02");
    EXPECT_EQ(rows.value()[2].record.verification, "differs");
    EXPECT_EQ(rows.value()[2].record.machineId, checked.machineId);
}

// None of these rows is finished, so the outcome shown depends on the host and process id alone.
// The last two cases share the same ended process id and differ only in host: an id can be judged
// only on the computer it belongs to.
TEST(JobLogTest, AnUnfinishedRowOfARunThatIsGoneReadsAsAbandoned) {
    test::ScratchDir dir;
    const std::int64_t gone = test::EndedProcessId();
    ASSERT_NE(gone, 0);
    const struct {
        const char* host;
        std::int64_t pid;
        PassOutcome shown;
    } cases[] = {
        {"", ProcessId(), PassOutcome::Running},    // this run, still at it
        {"", gone, PassOutcome::Abandoned},         // its run has ended
        {"elsewhere", gone, PassOutcome::Running},  // another computer's: not known here
    };
    auto log = OpenLog(dir.Path("jobs.sqlite"));
    int n = 0;
    for (const auto& c : cases) {
        PassRecord r = Record("P" + std::to_string(n++), "2026-05-04T10:00:00.000Z");
        // An empty host in the table stands for this computer, whose name is known only at run
        // time.
        r.host = *c.host != '\0' ? c.host : HostName();
        r.processId = c.pid;
        r.runId = "run";
        ASSERT_TRUE(log->Put(r));
    }
    const auto rows = log->List("").value();
    ASSERT_EQ(rows.size(), 3U);
    // The three rows share one start time and are compared by position, so List has to return them
    // in the order they were put.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].record.outcome, cases[i].shown) << rows[i].record.port;
    }
}

TEST(LogWriterTest, RowsALockedLogRefusesGoToTheSpoolAndAreTakenInOnce) {
    test::ScratchDir dir;
    // A folder the log makes itself, named beyond ASCII: the log and its spool beside it
    // are found again by that name.
    const std::string path = dir.Path("Журнал Jürgen") + "/jobs.sqlite";
    auto log = OpenLog(path);
    PassRecord first = Record("A", "2026-05-04T10:00:00.000Z");
    first.runId = "run";
    ASSERT_TRUE(log->Put(first));  // its start is in the log; its end will not be

    // A second connection holds an exclusive transaction, so the log's own connection can't write
    // until the ROLLBACK below.
    sqlite3* holder = nullptr;
    sqlite3_open(path.c_str(), &holder);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::string> notices;
    jobs::LogWriter writer(*log, [&notices](const std::string& text) { notices.push_back(text); });
    // The same record is written again with its end filled in. It has to update the row already in
    // the log, not add another, which the count of two rows after reopening confirms.
    first.finished = first.succeeded = true;
    first.outcome = PassOutcome::Succeeded;
    first.endTime = "2026-05-04T10:01:00.000Z";
    writer.Write(first);
    PassRecord second = Record("B", "2026-05-04T10:00:30.000Z");
    second.runId = "run";
    writer.Write(second);
    // The writer's own attempt waits out the busy time, fails and says so; the ports
    // would now start no new pass.
    for (int i = 0; i < 300 && !writer.PortFailing("A"); ++i) {
        // At most 300 waits of 50 ms, so about 15 seconds before the check below fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(writer.PortFailing("A"));
    // Port C has written nothing, so another port's failure must not count against it.
    EXPECT_FALSE(writer.PortFailing("C"));
    // Finish runs while the lock is still held, which leaves the spool as the only place for both
    // rows. Rolling back first could let them reach the log and the test would prove nothing.
    const auto final = writer.Finish();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    log.reset();

    EXPECT_FALSE(final.allRecorded());
    EXPECT_EQ(final.spooled.size(), 2U);
    EXPECT_TRUE(final.lost.empty());
    EXPECT_NE(final.error.find("locked"), std::string::npos) << final.error;
    EXPECT_FALSE(notices.empty());
    // The first opening takes in both spooled rows, the second finds none left, and the log holds
    // two rows each time. Row A now reads as Succeeded, so its spooled end has replaced the
    // unfinished start.
    for (int opening = 0; opening < 2; ++opening) {
        auto reopened = OpenLog(path);
        EXPECT_EQ(reopened->imported(), opening == 0 ? 2U : 0U);
        const auto rows = reopened->List("").value();
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[0].record.outcome, PassOutcome::Succeeded);
        EXPECT_TRUE(rows[0].record.finished);
    }
}

TEST(LogWriterTest, RowsNeitherTheLogNorTheSpoolTakeAreHandedBack) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    auto log = OpenLog(path);
    // A folder occupying the spool's own path makes creating the spool file fail, while the
    // exclusive transaction below shuts the log as well.
    std::filesystem::create_directories(FsPath(jobs::SpoolPath(path)));  // no file can go there
    sqlite3* holder = nullptr;
    sqlite3_open(path.c_str(), &holder);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    jobs::LogWriter writer(*log, [](const std::string&) {});
    PassRecord r = Record("A", "2026-05-04T10:00:00.000Z");
    r.runId = "run";
    writer.Write(r);
    // With both places closed, Finish still returns, and it hands the record back in lost so that
    // the caller can report it. The error must name the spool, the last place tried.
    const auto final = writer.Finish();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_EQ(final.lost.size(), 1U);
    EXPECT_EQ(final.lost[0].port, "A");
    EXPECT_NE(final.error.find("spool"), std::string::npos) << final.error;
}

// A shared log that does not answer until told to, and refuses one port's rows for good
// once it does: what the writer keeps in the spool, and in what order it is sent.
class AwayStore final : public jobs::JobStore {
  public:
    explicit AwayStore(std::string spool) : spool_(std::move(spool)) {}
    Status RecordRun(const jobs::RunIdentity& /*run*/) override { return Ok(); }
    jobs::PutResult Put(const PassRecord& record) override {
        const std::lock_guard lock(mutex_);
        if (!answering_) {
            return jobs::PutResult::Unavailable("job log away does not answer");
        }
        if (record.port == "B") {
            return jobs::PutResult::Refused("job log away refused the row for B");
        }
        written_.push_back(record);
        return jobs::PutResult::Written();
    }
    void EndBy(std::chrono::steady_clock::time_point /*by*/) override {}
    [[nodiscard]] bool SpoolsAtOnce() const override { return true; }
    [[nodiscard]] std::string location() const override { return "away"; }
    [[nodiscard]] std::string spoolPath() const override { return spool_; }
    [[nodiscard]] std::string notice() const override { return {}; }

    void Answer() {
        const std::lock_guard lock(mutex_);
        answering_ = true;
    }
    [[nodiscard]] std::vector<PassRecord> written() {
        const std::lock_guard lock(mutex_);
        return written_;
    }

  private:
    std::string spool_;
    std::mutex mutex_;
    bool answering_ = false;
    std::vector<PassRecord> written_;
};

TEST(LogWriterTest, ASpooledRowGoesFirstAndARefusedOneHoldsUpNoOther) {
    test::ScratchDir dir;
    AwayStore store(dir.Path("away.spool"));
    std::vector<std::string> notices;
    std::mutex noticesMutex;
    jobs::LogWriter writer(store, [&](const std::string& text) {
        const std::lock_guard lock(noticesMutex);
        notices.push_back(text);
    });
    PassRecord a = Record("A", "2026-05-04T10:00:00.000Z");
    a.runId = "run";
    writer.Write(a);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.SpooledRows() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(writer.SpooledRows(), 1U);
    store.Answer();
    // Newer rows wait behind the spool's, whether the log answers or refuses them.
    PassRecord b = Record("B", "2026-05-04T10:01:00.000Z");
    b.runId = "run";
    PassRecord c = Record("C", "2026-05-04T10:02:00.000Z");
    c.runId = "run";
    writer.Write(b);
    writer.Write(c);
    const auto final = writer.Finish();
    const auto written = store.written();
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(written[0].port, "A");
    EXPECT_EQ(written[1].port, "C");
    EXPECT_TRUE(final.spooled.empty());
    ASSERT_EQ(final.lost.size(), 1U);
    EXPECT_EQ(final.lost[0].port, "B");
    EXPECT_NE(final.error.find("refused the row for B"), std::string::npos) << final.error;
    auto spool = jobs::JobLog::Open(dir.Path("away.spool"));
    ASSERT_TRUE(spool) << spool.error();
    EXPECT_TRUE(spool.value()->List("").value().empty());
}

}  // namespace
}  // namespace korbalind
