// The server's job log and the file's are one layer: a server of an older layout takes the
// new columns in place, and the summary of the same passes reads the same from both, in
// any form of time zone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "core/pass_record.h"
#include "dld/sample.h"
#include "jobs/job_log.h"
#include "jobs/job_store.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/job_rows.h"
#include "tests/pg_server.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

// The first server layout, as stations of the previous version made it.
constexpr const char* kFirstServerLayout = R"(
CREATE TABLE korbalind_schema (version INTEGER NOT NULL);
INSERT INTO korbalind_schema VALUES (1);
CREATE TABLE passes (id BIGSERIAL PRIMARY KEY, start_time TEXT NOT NULL, end_time TEXT,
 port TEXT NOT NULL, device TEXT NOT NULL, adapter_serial TEXT NOT NULL,
 direction TEXT NOT NULL, upload_type TEXT NOT NULL, file_path TEXT NOT NULL,
 file_size BIGINT NOT NULL, file_sha256 TEXT NOT NULL, manufacture_ident TEXT NOT NULL,
 hardware_module TEXT NOT NULL, hardware_version TEXT NOT NULL, software_module TEXT NOT NULL,
 software_version TEXT NOT NULL, result TEXT NOT NULL, finished INTEGER NOT NULL,
 succeeded INTEGER NOT NULL, bytes_moved BIGINT NOT NULL, duration_s DOUBLE PRECISION NOT NULL,
 rate_bps DOUBLE PRECISION NOT NULL, naks BIGINT NOT NULL, resends BIGINT NOT NULL,
 misses BIGINT NOT NULL, stable_path TEXT NOT NULL, host TEXT NOT NULL, run_id TEXT NOT NULL,
 pid BIGINT NOT NULL, outcome TEXT NOT NULL, message TEXT NOT NULL,
 pass_id TEXT NOT NULL UNIQUE);
CREATE INDEX passes_by_start ON passes (start_time);
CREATE INDEX passes_by_host ON passes (host);
CREATE TABLE runs (run_id TEXT PRIMARY KEY, host TEXT NOT NULL, pid BIGINT NOT NULL,
 start_time TEXT NOT NULL);
INSERT INTO passes VALUES (DEFAULT, '2026-01-01T10:00:00.000Z', '2026-01-01T10:01:00.000Z',
 'COM.01', '/dev/ttyS0', '', 'download', '', '/a.dld', 10, 'x', 'M', '', '', '', '',
 'Update Success!', 1, 1, 10, 60, 0, 0, 0, 0, '', 'old-station', 'old-run', 1, 'succeeded', '',
 'old-pass');
)";

class ServerLayoutTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        server_ = test::PgServer::Start(why).release();
        skipWhy_ = new std::string(why);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete skipWhy_;
    }
    void SetUp() override {
        if (server_ == nullptr) {
            GTEST_SKIP() << *skipWhy_;
        }
        database_ = "layout_" + std::to_string(++serial_);
        server_->CreateDatabase(database_);
        ::setenv("XDG_DATA_HOME", KORBALIND_TEST_DATA_HOME, 1);
    }
    [[nodiscard]] std::string url() const { return server_->Url(database_); }
    [[nodiscard]] std::string Scalar(const std::string& sql) const {
        return server_->Scalar(database_, sql);
    }

    static test::PgServer* server_;
    static std::string* skipWhy_;
    static int serial_;
    test::ScratchDir dir_;
    std::string database_;
};

test::PgServer* ServerLayoutTest::server_ = nullptr;
std::string* ServerLayoutTest::skipWhy_ = nullptr;
int ServerLayoutTest::serial_ = 0;

PassRecord Finished(const char* port, const char* start, bool succeeded, double seconds,
                    const char* result) {
    PassRecord r = test::Record(port, start);
    r.runId = "run-1";
    r.host = "station-a";
    r.machineId = "0123456789abcdef0123456789abcdef";
    r.finished = true;
    r.succeeded = succeeded;
    r.outcome = succeeded ? PassOutcome::Succeeded : PassOutcome::Failed;
    r.endTime = start;
    r.durationSeconds = seconds;
    r.result = result;
    return r;
}

TEST_F(ServerLayoutTest, AFirstLayoutServerTakesTheNewColumnsInPlace) {
    (void)Scalar(kFirstServerLayout);
    ASSERT_EQ(Scalar("SELECT count(*) FROM passes"), "1");
    PassRecord r = Finished("COM.02", "2026-01-02T10:00:00.000Z", true, 40, "Update Success!");
    r.verification = "same";
    {
        auto store = jobs::OpenJobStore(url());
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store.value()->Put(r));
    }
    EXPECT_EQ(Scalar("SELECT max(version) FROM korbalind_schema"), "2");
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), "2");
    EXPECT_EQ(Scalar("SELECT verification || '/' || machine_id FROM passes WHERE port = 'COM.02'"),
              "same/" + r.machineId);
    EXPECT_EQ(Scalar("SELECT '[' || verification || ']' FROM passes WHERE port = 'COM.01'"), "[]");
    // Opening it again changes nothing.
    ASSERT_TRUE(jobs::OpenJobStore(url()));
    EXPECT_EQ(Scalar("SELECT count(*) FROM korbalind_schema"), "1");
}

// A trigger of the line's own that discards one port's rows: that port's passes are not
// on record, the run says so and ends with 3, and the other port's passes are written.
struct DiscardCase {
    const char* name;
    bool server;
};

class DiscardedRowTest : public ServerLayoutTest,
                         public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(DiscardedRowTest, IsAFailedWriteThatTheRunSays) {
    const test::RunningSim kept(sim::SimOptions{});
    const test::RunningSim discarded(sim::SimOptions{});
    const std::string image = dir_.Path("image.dld");
    test::WriteBytes(image, dld::MakeSampleImage(3, 30000, 7));
    const std::string path = dir_.Path("jobs.sqlite");
    const std::string log = GetParam().server ? url() : path;
    if (GetParam().server) {
        ASSERT_TRUE(jobs::OpenJobStore(url()));  // the tables
        (void)Scalar(
            "CREATE FUNCTION discard() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.port = '" +
            discarded.device() +
            "' THEN RETURN NULL; END IF; RETURN NEW; END $$; "
            "CREATE TRIGGER discard BEFORE INSERT ON passes FOR EACH ROW EXECUTE "
            "FUNCTION discard()");
    } else {
        ASSERT_TRUE(jobs::OpenJobStore(path));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const std::string trigger =
            "CREATE TRIGGER discard BEFORE INSERT ON passes WHEN NEW.port = '" +
            discarded.device() + "' BEGIN SELECT RAISE(IGNORE); END";
        EXPECT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto run = test::RunCli(
        {"download", "--jobs", log, "--port", kept.device(), "--port", discarded.device(), image});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("took no row"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(discarded.device()), std::string::npos) << run.err;
    const auto listed = test::RunCli({"jobs", "--jobs", log, "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find(kept.device()), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(discarded.device()), std::string::npos) << listed.out;
}

constexpr DiscardCase kDiscards[] = {{"File", false}, {"Server", true}};
INSTANTIATE_TEST_SUITE_P(Logs, DiscardedRowTest, ::testing::ValuesIn(kDiscards), test::CaseName());

// The process's time zone for one test; the command line started meanwhile inherits it.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::optional<std::string> old_;
};

// The summary's lines without the station, which only the server's names.
std::string WithoutStation(const std::string& lines) {
    std::istringstream in(lines);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        auto day = nlohmann::json::parse(line);
        day.erase("station");
        out += day.dump() + "\n";
    }
    return out;
}

struct ZoneCase {
    const char* name;
    const char* zone;
};

class ServerSummaryZoneTest : public ServerLayoutTest,
                              public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ServerSummaryZoneTest, TheServersDaysAreTheFilesAndTheSpansDays) {
    const TimeZone zone(GetParam().zone);
    const std::string path = dir_.Path("jobs.sqlite");
    // 15:30 UTC is half past midnight in Tokyo: the next local day there.
    const std::vector<PassRecord> rows{
        Finished("COM.01", "2026-02-01T08:00:00.000Z", true, 40, "Update Success!"),
        Finished("COM.01", "2026-02-01T09:00:00.000Z", false, 3, "Transfer failed!"),
        Finished("COM.01", "2026-02-01T15:30:00.000Z", true, 60, "Update Success!"),
        Finished("COM.02", "2026-02-01T23:30:00.000Z", false, 3, "Erase failed!"),
    };
    auto file = jobs::OpenJobStore(path);
    auto server = jobs::OpenJobStore(url());
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(server) << server.error();
    for (const auto& row : rows) {
        ASSERT_TRUE(file.value()->Put(row));
        ASSERT_TRUE(server.value()->Put(row));
    }
    for (const std::vector<std::string>& span :
         {std::vector<std::string>{}, {"--since", "2026-02-02", "--until", "2026-02-02"}}) {
        std::vector<std::string> args{"jobs", "--summary", "--json"};
        args.insert(args.end(), span.begin(), span.end());
        auto fileArgs = args;
        fileArgs.insert(fileArgs.end(), {"--jobs", path});
        auto serverArgs = args;
        serverArgs.insert(serverArgs.end(), {"--jobs", url()});
        const auto fromFile = test::RunCli(fileArgs);
        const auto fromServer = test::RunCli(serverArgs);
        ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
        ASSERT_EQ(fromServer.exitCode, 0) << fromServer.err;
        EXPECT_FALSE(fromFile.out.empty());
        EXPECT_EQ(WithoutStation(fromServer.out), WithoutStation(fromFile.out));
        if (!span.empty()) {
            std::istringstream in(fromServer.out);
            for (std::string line; std::getline(in, line);) {
                EXPECT_EQ(nlohmann::json::parse(line)["day"], "2026-02-02") << line;
            }
        }
    }
}

constexpr ZoneCase kZones[] = {
    {"TokyoAsAPath", "/usr/share/zoneinfo/Asia/Tokyo"},
    {"TokyoWithColon", ":Asia/Tokyo"},
    {"BerlinAsARule", "CET-1CEST,M3.5.0,M10.5.0/3"},
};
INSTANTIATE_TEST_SUITE_P(Zones, ServerSummaryZoneTest, ::testing::ValuesIn(kZones),
                         test::CaseName());

}  // namespace
}  // namespace korbalind
