// Long: each case needs the shared server, a database of its own and the line's roles.
// The server's job log and the file's are one layer: a server of an older layout takes the
// new columns in place, and the summary of the same passes reads the same from both, in
// any form of time zone.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "core/pass_record.h"
#include "core/process_facts.h"
#include "dld/sample.h"
#include "jobs/job_log.h"
#include "jobs/job_store.h"
#include "jobs/pass_columns.h"
#include "jobs/server_log.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/job_rows.h"
#include "tests/pg_server.h"
#include "tests/server_fixture.h"
#include "tests/server_logins.h"
#include "tests/test_util.h"
#include "tests/time_zone.h"

namespace korbalind {
namespace {

using ServerLayoutTest = test::ServerTest;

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

PassRecord Finished(const char* port, const char* start, bool succeeded, double seconds,
                    const char* result) {
    // Run, host and machine are the same for every record made here, so tests that need them to
    // differ must set them afterwards.
    PassRecord r = test::Record(port, start);
    r.runId = "run-1";
    r.host = "station-a";
    r.machineId = "0123456789abcdef0123456789abcdef";
    r.finished = true;
    r.succeeded = succeeded;
    r.outcome = succeeded ? PassOutcome::Succeeded : PassOutcome::Failed;
    // The end equals the start on purpose of simplicity only in the text; the duration comes from
    // the seconds argument and is not the difference of the two.
    r.endTime = start;
    r.durationSeconds = seconds;
    r.result = result;
    return r;
}

// Takes a database with the first layout through a refused opening, the setup, a write and a
// second setup. The old row has to survive and the new row has to fill columns that the first
// layout lacks.
TEST_F(ServerLayoutTest, AFirstLayoutServerTakesTheNewColumnsInPlace) {
    (void)Scalar(kFirstServerLayout);
    ASSERT_EQ(Scalar("SELECT count(*) FROM passes"), "1");
    PassRecord r = Finished("COM.02", "2026-01-02T10:00:00.000Z", true, 40, "Update Success!");
    // Neither verification nor machine_id exists in the first layout, so this record can only be
    // stored whole after the upgrade.
    r.verification = "same";
    // A station changes nothing: it names the setup that upgrades the tables.
    const auto refused = jobs::OpenJobStore(url());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("jobs --setup"), std::string::npos) << refused.error();
    // The refused opening must not have begun an upgrade: the version is still the one the old
    // layout wrote.
    EXPECT_EQ(Scalar("SELECT max(version) FROM korbalind_schema"), "1");
    SetUpLog();
    {
        // The block ends the store's life before the rows are counted.
        auto store = jobs::OpenJobStore(url());
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store.value()->Put(r));
    }
    EXPECT_EQ(Scalar("SELECT max(version) FROM korbalind_schema"),
              std::to_string(jobs::kPostgresLayout));
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), "2");
    EXPECT_EQ(Scalar("SELECT verification || '/' || machine_id FROM passes WHERE port = 'COM.02'"),
              "same/" + r.machineId);
    // The brackets tell an empty text from NULL: joining NULL to a text gives NULL in SQL, so only
    // a column that was filled with an empty text reads as [].
    EXPECT_EQ(Scalar("SELECT '[' || verification || ']' FROM passes WHERE port = 'COM.01'"), "[]");
    // Setting it up again changes nothing.
    SetUpLog();
    ASSERT_TRUE(jobs::OpenJobStore(url()));
    // The version is kept in a single row, which neither the upgrade nor the repeated setup may
    // add to.
    EXPECT_EQ(Scalar("SELECT count(*) FROM korbalind_schema"), "1");
}

// A trigger of the line's own that discards one port's rows: that port's passes are not
// on record, the run says so and ends with 3, and the other port's passes are written.
struct DiscardCase {
    const char* name;
    // True runs the case on the PostgreSQL log, false on an SQLite file. The fixture's SetUp skips
    // both when the shared server is not available.
    bool server;
};

class DiscardedRowTest : public ServerLayoutTest,
                         public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(DiscardedRowTest, IsAFailedWriteThatTheRunSays) {
    // Two receivers serve one run, so a lost row on one port can be checked beside a normal row on
    // the other.
    const test::RunningSim kept(sim::SimOptions{});
    const test::RunningSim discarded(sim::SimOptions{});
    const std::string image = dir_.Path("image.dld");
    test::WriteBytes(image, dld::MakeSampleImage(3, 30000, 7));
    const std::string path = dir_.Path("jobs.sqlite");
    const std::string log = GetParam().server ? url() : path;
    if (GetParam().server) {
        // The table must exist before a trigger can be put on it. A BEFORE trigger that returns
        // NULL drops the row without an error: the INSERT succeeds with zero rows, so the loss
        // shows only in the row count.
        SetUpLog();
        (void)Scalar(
            "CREATE FUNCTION discard() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.port = '" +
            discarded.device() +
            "' THEN RETURN NULL; END IF; RETURN NEW; END $$; "
            "CREATE TRIGGER discard BEFORE INSERT ON passes FOR EACH ROW EXECUTE "
            "FUNCTION discard()");
    } else {
        // Opening the store creates the file and its passes table, which the trigger below needs.
        ASSERT_TRUE(jobs::OpenJobStore(path));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // RAISE(IGNORE) is SQLite's counterpart to returning NULL: the row is skipped and the
        // statement still reports success.
        const std::string trigger =
            "CREATE TRIGGER discard BEFORE INSERT ON passes WHEN NEW.port = '" +
            discarded.device() + "' BEGIN SELECT RAISE(IGNORE); END";
        EXPECT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto run = test::RunCli(
        {"download", "--jobs", log, "--port", kept.device(), "--port", discarded.device(), image});
    // The transfers themselves are not at fault here; the code 3 stands for a pass that is not on
    // record.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("took no row"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(discarded.device()), std::string::npos) << run.err;
    const auto listed = test::RunCli({"jobs", "--jobs", log, "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Read back through the program itself: the kept port is listed, so the trigger cost only the
    // other port's row and not the whole run's.
    EXPECT_NE(listed.out.find(kept.device()), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(discarded.device()), std::string::npos) << listed.out;
}

// Both suites below use these cases, so a change here alters the trigger notice tests as well.
constexpr DiscardCase kDiscards[] = {{"File", false}, {"Server", true}};
INSTANTIATE_TEST_SUITE_P(Logs, DiscardedRowTest, ::testing::ValuesIn(kDiscards), test::CaseName());

// A trigger that changes nothing yet is said at opening, by its name: the next one may.
class TriggerNoticeTest : public ServerLayoutTest,
                          public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(TriggerNoticeTest, IsSaidAtOpeningByName) {
    const std::string path = dir_.Path("jobs.sqlite");
    const std::string log = GetParam().server ? url() : path;
    if (GetParam().server) {
        SetUpLog();
        // A log without triggers must give no notice; otherwise the check further down could pass
        // on a notice that is there regardless.
        ASSERT_EQ(jobs::OpenJobStore(log).value()->notice(), "");
        (void)Scalar(
            "CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; "
            "END $$; CREATE TRIGGER audit_passes BEFORE INSERT ON passes FOR EACH ROW EXECUTE "
            "FUNCTION keep()");
    } else {
        ASSERT_EQ(jobs::OpenJobStore(log).value()->notice(), "");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The body only selects a constant, so the trigger has no effect on the row. Its mere
        // presence has to bring up the notice.
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER audit_passes AFTER INSERT ON passes BEGIN SELECT 1; "
                               "END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Opened anew, because the notice belongs to an opening and the store opened earlier saw no
    // trigger.
    const auto opened = jobs::OpenJobStore(log);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_NE(opened.value()->notice().find("trigger on its passes table (audit_passes)"),
              std::string::npos)
        << opened.value()->notice();
    // It holds no row up.
    PassRecord r = Finished("COM.03", "2026-01-03T10:00:00.000Z", true, 40, "Update Success!");
    EXPECT_TRUE(opened.value()->Put(r));
}

INSTANTIATE_TEST_SUITE_P(Logs, TriggerNoticeTest, ::testing::ValuesIn(kDiscards), test::CaseName());

using test::AsLogin;

class ServerRolesTest : public test::ServerLoginsTest {
  protected:
    // korbalind_put_pass with the first row's own values but for one column, as the
    // statement a login would send.
    [[nodiscard]] std::string Rewrite(const std::string& column, const std::string& value) const {
        // Builds an SQL expression whose result is itself an SQL statement. The server quotes the
        // stored values, so a NULL becomes the bare word NULL and quotes inside a text are
        // doubled. The pass_id comes first and is never replaced by this loop.
        std::string arguments = "quote_literal(pass_id)";
        std::istringstream names(jobs::PassColumnNames());
        for (std::string name; std::getline(names, name, ',');) {
            // The value is spliced in as an expression and must yield a literal with its quotes:
            // quote_literal('rewritten') puts 'rewritten' into the finished call. The column must
            // match a name from the list exactly; a name that does not match leaves the row's own
            // values and raises no error.
            arguments += " || ',' || " + (name == column ? value : "quote_nullable(" + name + ")");
        }
        // Reads the row with the fixture's own access, so the statement can be built for a login
        // that may not read the table. At least one pass must already be on record.
        return Scalar("SELECT 'SELECT korbalind_put_pass(' || " + arguments +
                      " || ')' FROM passes ORDER BY id LIMIT 1");
    }
};

// A real download by station_a puts one finished pass on record. Then station_b tries direct
// statements and the write function, station_a tries to change its own finished pass, and a
// supervisor reads. The single row must come through unchanged.
TEST_F(ServerRolesTest, AStationWritesOnlyItsOwnUnfinishedPassesAndNeverTheTables) {
    const auto run = DownloadLoggedTo(Login("station_a"));
    // Fatal, because the attempts below are built from the row that this run wrote.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(Scalar("SELECT station_role || '/' || outcome FROM passes"),
              Role("station_a") + "/succeeded");
    const std::string b = Login("station_b");
    // These go round the write function and straight at tables, functions and the stations list.
    // Reading station_role is among them, so a station may not even look up who the others are.
    for (const std::string& sql : {
             std::string("UPDATE passes SET result = 'rewritten'"),
             std::string("DELETE FROM passes"),
             std::string("INSERT INTO passes SELECT * FROM passes"),
             std::string("ALTER TABLE passes DROP COLUMN message"),
             std::string("CREATE FUNCTION t() RETURNS trigger LANGUAGE plpgsql AS "
                         "$$ BEGIN RETURN NULL; END $$"),
             std::string("CREATE TABLE passes_copy (id integer)"),
             std::string("UPDATE runs SET pid = 0"),
             std::string("UPDATE korbalind_schema SET version = 1"),
             std::string("UPDATE stations SET station_role = session_user"),
             std::string("DELETE FROM stations"),
             std::string("SELECT station_role FROM stations"),
             std::string("SELECT korbalind_claim_station('elsewhere', '')"),
         }) {
        // The text has to begin with the error mark. A statement that was allowed but changed no
        // row would not pass.
        EXPECT_EQ(AsLogin(b, sql).rfind("error: ", 0), 0U) << sql;
    }
    // Another's pass takes nothing, under its host or this login's own; its own finished
    // pass is not changed either.
    EXPECT_NE(AsLogin(b, Rewrite("result", "quote_literal('rewritten')"))
                  .find("writes to this job log as the login " + Role("station_a")),
              std::string::npos);
    // Only the host is replaced, so the pass_id is still that of station_a's row. The function
    // answers -1 here and raises no error.
    EXPECT_EQ(AsLogin(b, Rewrite("host", "quote_literal('station-b')")), "-1");
    // The right login this time, but the pass is finished, so the answer is 0 and the row stays as
    // it is.
    EXPECT_EQ(AsLogin(Login("station_a"), Rewrite("result", "quote_literal('rewritten')")), "0");
    // A revoke by a station revokes nothing: the supervisor still reads.
    (void)AsLogin(b, "REVOKE SELECT ON passes FROM korbalind_supervisor");
    EXPECT_EQ(AsLogin(Login("supervisor_1"), "SELECT result FROM passes"), "Update Success!");
    EXPECT_EQ(AsLogin(Login("supervisor_1"),
                      "SELECT string_agg(station_role, ',') FROM stations "
                      "WHERE host = '" +
                          HostName() + "'"),
              Role("station_a"));
    // Counted after all the attempts: one row that still has its first result shows that none of
    // them changed, copied or removed it.
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE result = 'Update Success!'"), "1");
    // The supervisor's right ends at reading.
    EXPECT_EQ(AsLogin(Login("supervisor_1"), "DELETE FROM passes").rfind("error: ", 0), 0U);
    const auto summary =
        test::RunCli({"jobs", "--jobs", Login("supervisor_1"), "--summary", "--json"});
    EXPECT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_NE(summary.out.find("\"succeeded\":1"), std::string::npos) << summary.out;
}

// Offers passes with impossible times through the write function. The refusal must come at the
// write, since a single stored row of this kind would break the summary and the date filter for
// everyone who reads the log.
TEST_F(ServerRolesTest, AStationsStartOrEndThatIsNoInstantIsRefusedAndReadersGoOn) {
    const auto run = DownloadLoggedTo(Login("station_a"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Three ways to be wrong: no time at all, a date whose day and month depend on the server's
    // settings, and a text of the right shape with month 13, day 45 and hour 99.
    for (const auto& [column, value] :
         {std::pair{"start_time", "'not a time'"}, std::pair{"start_time", "'01/02/2026 08:00'"},
          std::pair{"end_time", "'2026-13-45T99:00:00Z'"}}) {
        // A pass of its own, new, with a time every reader would trip on.
        std::string call = Rewrite(column, std::string("quote_literal(") + value + ")");
        // The first quoted text in the call is the pass_id. With 'abc' the opening quote is at id
        // and the closing one at id + 4, so 4 - 1 = 3 characters are replaced. The new id makes
        // this a new pass; the refusal then cannot come from the stored one belonging to another
        // login.
        const auto id = call.find('\'');
        call.replace(id + 1, call.find('\'', id + 1) - id - 1, std::string("forged-") + column);
        EXPECT_EQ(AsLogin(Login("station_b"), call).rfind("error: ", 0), 0U) << call;
    }
    // Only the pass of the real download is there; no forged row was stored, not even in part.
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), "1");
    // The two readings take the start time in different ways, once for grouping by day and once
    // for filtering from a date.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--summary", "--json"}, {"--since", "2020-01-01", "--json"}}) {
        std::vector<std::string> args{"jobs", "--jobs", Login("supervisor_1")};
        args.insert(args.end(), more.begin(), more.end());
        const auto read = test::RunCli(args);
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_NE(read.out.find("\"succeeded\""), std::string::npos) << read.out;
    }
}

// A stranger meets two barriers in turn, and each message has to name the one at hand: first the
// missing right to connect, then the missing membership in the stations' role.
TEST_F(ServerRolesTest, ALoginThatIsNoStationIsRefusedWithWhatToGrant) {
    (void)Scalar("DROP ROLE IF EXISTS " + Role("stranger"));
    (void)Scalar("CREATE ROLE " + Role("stranger") + " LOGIN PASSWORD '" + Role("stranger") +
                 "-pw'");
    // Only the line's roles may connect at all.
    const auto shut = jobs::OpenJobStore(Login("stranger"));
    ASSERT_FALSE(shut);
    EXPECT_NE(shut.error().find("CONNECT privilege"), std::string::npos) << shut.error();
    (void)Scalar("GRANT CONNECT ON DATABASE " + database_ + " TO " + Role("stranger"));
    const auto opened = jobs::OpenJobStore(Login("stranger"));
    ASSERT_FALSE(opened);
    // The message must contain the full grant with this login's own name, ready to be run by the
    // administrator.
    EXPECT_NE(opened.error().find("GRANT korbalind_station TO " + Role("stranger")),
              std::string::npos)
        << opened.error();
}

// The trigger raises PostgreSQL's own disk_full condition, so the client gets the genuine error
// code without a disk being filled. The pass must be kept aside and reach the table later.
TEST_F(ServerLayoutTest, AFullServerDiskIsSaidAsSuchAndTheRowsWaitInTheSpool) {
    SetUpLog();
    (void)Scalar(
        "CREATE FUNCTION full_disk() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
        "EXCEPTION 'could not extend file: No space left on device' USING ERRCODE = "
        "'disk_full'; END $$; CREATE TRIGGER full_disk BEFORE INSERT ON passes FOR EACH ROW "
        "EXECUTE FUNCTION full_disk()");
    const auto run = DownloadLoggedTo(url());
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("disk or memory is full"), std::string::npos) << run.err;
    // The server did answer, so the message for an unreachable one would send the reader looking
    // in the wrong place.
    EXPECT_EQ(run.err.find("does not answer"), std::string::npos) << run.err;
    (void)Scalar("DROP TRIGGER full_disk ON passes");
    // Room again: the next reading sends the spool.
    const auto listed = test::RunCli({"jobs", "--jobs", url(), "--json"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // Nothing was downloaded again, so this one row can only be the pass that had been waiting. A
    // count of 2 would mean that it was sent twice.
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE outcome = 'succeeded'"), "1");
}

TEST_F(ServerLayoutTest, AServerNotSetUpIsRefusedNamingTheSetup) {
    const auto opened = jobs::OpenJobStore(url());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("korbalind-cli jobs --setup"), std::string::npos)
        << opened.error();
    // to_regclass gives NULL for a name that does not exist, where a plain query on the table
    // would fail. The refused opening must not have created anything.
    EXPECT_EQ(Scalar("SELECT to_regclass('passes') IS NULL"), "t");
}

// Shows that the setup needs no superuser: owning the database and having CREATEROLE is enough.
TEST_F(ServerLayoutTest, TheDatabasesOwnerWithCreateRoleSetsTheLogUp) {
    // Not the superuser: a role of its own per process, as roles belong to the whole
    // cluster the tests share.
    const std::string admin = "line_admin_" + std::to_string(::getpid());
    (void)Scalar("CREATE ROLE " + admin + " LOGIN CREATEROLE PASSWORD 'admin-pw'");
    (void)Scalar("ALTER DATABASE " + database_ + " OWNER TO " + admin);
    const std::string login =
        server_->Keywords(database_) + " user=" + admin + " password='admin-pw'";
    const auto set = jobs::SetUpServerLog(login);
    ASSERT_TRUE(set) << set.error();
    // The tables go to the korbalind_owner role and not to the login that ran the setup, so that
    // login's name does not matter afterwards.
    EXPECT_EQ(Scalar("SELECT tableowner FROM pg_tables WHERE tablename = 'passes'"),
              "korbalind_owner");
    // Nobody else gains anything on the database's schema.
    EXPECT_EQ(Scalar("SELECT has_schema_privilege('korbalind_station', 'public', 'CREATE')"), "f");
}

// Grants made directly to one station would get round the write function. A repeated setup has to
// remove them and leave the rights that come through the group.
TEST_F(ServerLayoutTest, ASetupAgainTakesBackWhatOtherRolesWereGrantedOnTheLog) {
    SetUpLog();
    const std::string station = "line_granted_" + std::to_string(::getpid());
    (void)Scalar("DROP ROLE IF EXISTS " + station);
    (void)Scalar("CREATE ROLE " + station + " IN ROLE korbalind_station");
    (void)Scalar("GRANT ALL ON passes, runs, korbalind_schema, stations TO " + station +
                 "; GRANT ALL ON FUNCTION korbalind_abandon_run(text) TO " + station);
    SetUpLog();
    // has_table_privilege also counts rights inherited through membership, so a false for all
    // three means that the station has them neither directly nor by its group.
    EXPECT_EQ(Scalar("SELECT has_table_privilege('" + station + "', 'passes', 'UPDATE') OR " +
                     "has_table_privilege('" + station + "', 'runs', 'DELETE') OR " +
                     "has_table_privilege('" + station + "', 'stations', 'UPDATE')"),
              "f");
    // What a station may do, it may still do through its group.
    EXPECT_EQ(Scalar("SELECT has_function_privilege('" + station +
                     "', 'korbalind_abandon_run(text)', 'EXECUTE') AND has_table_privilege('" +
                     station + "', 'korbalind_schema', 'SELECT')"),
              "t");
    // The table's own access list shows direct grants only, which the checks above cannot tell
    // from inherited ones. No entry may name this role, not even for a right that the group gives
    // it anyway.
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_class c, aclexplode(c.relacl) a WHERE c.relname "
                     "= 'passes' AND a.grantee = '" +
                     station + "'::regrole"),
              "0");
    (void)Scalar("DROP OWNED BY " + station + "; DROP ROLE " + station);
}

using test::TimeZone;

// The summary's lines without the station, which only the server's names.
std::string WithoutStation(const std::string& lines) {
    std::istringstream in(lines);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        auto day = nlohmann::json::parse(line);
        // Erasing a key that is not there does nothing, so the same function also takes the file's
        // lines.
        day.erase("station");
        // Writing the parsed object out again sorts its keys and drops spacing, so the comparison
        // does not depend on the order in which each log wrote its fields.
        out += day.dump() + "\n";
    }
    return out;
}

struct ZoneCase {
    const char* name;
    // A value in the syntax of the TZ variable, which allows more than plain zone names.
    const char* zone;
};

class ServerSummaryZoneTest : public ServerLayoutTest,
                              public ::testing::WithParamInterface<ZoneCase> {};

// Writes the same four passes to a file and to the server and compares the program's daily
// summaries, once for everything and once for a single local day.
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
    // In Tokyo (UTC+9) the four starts fall at 17:00 and 18:00 on 1 February and at 00:30 and
    // 08:30 on the 2nd. In Berlin (UTC+1 in winter) only the last one, at 00:30, is on the 2nd. So
    // the day asked for below has passes in each zone, but not the same ones.
    SetUpLog();
    auto file = jobs::OpenJobStore(path);
    auto server = jobs::OpenJobStore(url());
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(server) << server.error();
    for (const auto& row : rows) {
        ASSERT_TRUE(file.value()->Put(row));
        ASSERT_TRUE(server.value()->Put(row));
    }
    // An empty span asks for all days. The other names one day as both its start and its end, so
    // it gives rows only if the end day is included.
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
        // Two empty outputs would be equal, so the comparison below needs at least one line to
        // mean anything.
        EXPECT_FALSE(fromFile.out.empty());
        EXPECT_EQ(WithoutStation(fromServer.out), WithoutStation(fromFile.out));
        // Agreement alone would not show a day that both logs get wrong in the same way, so the
        // day itself is checked too.
        if (!span.empty()) {
            std::istringstream in(fromServer.out);
            for (std::string line; std::getline(in, line);) {
                EXPECT_EQ(nlohmann::json::parse(line)["day"], "2026-02-02") << line;
            }
        }
    }
}

// Three forms of TZ: a path to a zone file, a zone name after a colon, and a rule with no file
// behind it. In the rule the sign is reversed, so CET-1 lies one hour east of UTC; summer time
// runs from the last Sunday in March to the last Sunday in October. A server that is handed such a
// text as a zone name may not read it as the C library does.
constexpr ZoneCase kZones[] = {
    {"TokyoAsAPath", "/usr/share/zoneinfo/Asia/Tokyo"},
    {"TokyoWithColon", ":Asia/Tokyo"},
    {"BerlinAsARule", "CET-1CEST,M3.5.0,M10.5.0/3"},
};
INSTANTIATE_TEST_SUITE_P(Zones, ServerSummaryZoneTest, ::testing::ValuesIn(kZones),
                         test::CaseName());

}  // namespace
}  // namespace korbalind
