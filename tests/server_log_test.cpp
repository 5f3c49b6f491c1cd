// Long: each case needs a server and a station run; the fixture is shared here.
// The job log on a PostgreSQL server shared by several stations: korbalind-cli runs
// against a real server, the test run's own cluster with a database per test; a test
// that stops or freezes its server has a cluster of its own.
#include "jobs/server_log.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "core/process_facts.h"
#include "dld/sample.h"
#include "jobs/job_location.h"
#include "tests/harness.h"
#include "tests/pg_server.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;

// A pass as the run's JSON told it: run, port, start.
using PassKey = std::string;

// Reads the run's output line by line and keeps a run|port|start key for each pass_start event. As
// a set it holds a pass told twice only once, so its size is the number of rows the server should
// end up with.
std::set<PassKey> StartedPasses(const std::string& out) {
    std::set<PassKey> started;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a line that is not JSON gives a discarded value and is passed over.
        // That test has to come first, because value() throws on anything that is not an object.
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "pass_start") {
            const auto& job = event["job"];
            started.insert(job["run_id"].get<std::string>() + "|" + job["port"].get<std::string>() +
                           "|" + job["start_time"].get<std::string>());
        }
    }
    return started;
}

// Returns -1 when the file cannot be opened or has no readable passes table, and 0 when the table
// is there but empty. The tests rely on that difference. The read-only open also keeps the
// question from creating a spool.
std::int64_t SpoolRows(const std::string& path) {
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM passes", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            rows = sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
    }
    // Outside the if because SQLite usually hands out a handle even when the open fails, and it
    // has to be closed too; a null handle is accepted.
    sqlite3_close(db);
    return rows;
}

std::string HexOf(const std::string& bytes) {
    std::string hex;
    for (const char c : bytes) {
        char digits[3];
        // The cast matters where char is signed: \xE9 prints as "e9", but without it the value
        // would widen to ffffffe9 and be cut to "ff" by the three-byte buffer.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

// SetUp picks the shared cluster or one of the test's own, and everything after that goes through
// server_. The derived fixtures change only that choice or add parameters and helpers.
class ServerLogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        // release() hands the ownership to the raw static pointer, which TearDownTestSuite
        // deletes. A null server is no failure: the reason is kept, and SetUp skips each test with
        // it.
        shared_ = test::PgServer::Shared(why).release();
        skipWhy_ = new std::string(why);
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
        delete skipWhy_;
    }
    // A test that stops or freezes the server says so: the run's cluster serves the others.
    [[nodiscard]] virtual bool StopsTheServer() const { return false; }
    void SetUp() override {
        server_ = shared_;
        // The virtual call reaches the derived answer because SetUp runs after construction; from
        // the base constructor it would not. A skip below returns from SetUp, and the test body is
        // then not run.
        if (StopsTheServer()) {
            std::string why;
            own_ = test::PgServer::Start(why);
            server_ = own_.get();
            if (server_ == nullptr) {
                GTEST_SKIP() << why;
            }
        }
        if (server_ == nullptr) {
            GTEST_SKIP() << *skipWhy_;
        }
        // Each test its own database, and so its own spool in the runs' data folder; the
        // process in the name, as the tests of one run run side by side on one cluster.
        database_ = "line_" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
        server_->CreateDatabase(database_);
        // The line's administrator sets the log up once, before any station writes.
        const auto set = jobs::SetUpServerLog(url());
        // A fatal failure here keeps the test body from running, so no test goes on against a
        // database without its tables.
        ASSERT_TRUE(set) << set.error();
        ::setenv("XDG_DATA_HOME", test::TestDataHome(), 1);
        test::WriteBytes(file(), dld::MakeSampleImage(3, 30000, 7));
    }
    [[nodiscard]] std::string file() const { return dir_.Path("image.dld"); }
    [[nodiscard]] std::string url() const { return server_->Url(database_); }
    [[nodiscard]] std::string spool() const { return jobs::ServerSpoolPath(url()); }
    [[nodiscard]] std::string Scalar(const std::string& sql) const {
        return server_->Scalar(database_, sql);
    }
    // Starts one simulated receiver per port and gives the arguments of a download over all of
    // them. The caller still has to append the options and the image file. Calling it twice gives
    // two stations with separate receivers.
    std::vector<std::string> Station(std::size_t receivers) {
        std::vector<std::string> args{"download", "--json", "--jobs", url()};
        for (std::size_t i = 0; i < receivers; ++i) {
            sims_.push_back(std::make_unique<test::RunningSim>(sim::SimOptions{}));
            args.insert(args.end(), {"--port", sims_.back()->device()});
        }
        return args;
    }
    // Stops the server once the spool holds a row, so that rows surely waited.
    void StopServerUntilSpooled() {
        // A hook calls this while the run is still going, so passes that end from here on find no
        // server. The assertion at the end returns from this function only: a caller that restarts
        // the server next still does so.
        server_->Stop();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // -1 counts as not yet, since the spool file may not exist when the polling starts.
        while (SpoolRows(spool()) <= 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GT(SpoolRows(spool()), 0) << "no row reached the spool";
    }

    static test::PgServer* shared_;
    static std::string* skipWhy_;
    // Static, so it goes on counting across the suites of one process: process 4711 makes
    // line_4711_1, then line_4711_2.
    static int serial_;
    // Stays null unless StopsTheServer() says true; server_ points into it or at shared_ and owns
    // nothing.
    std::unique_ptr<test::PgServer> own_;
    test::PgServer* server_ = nullptr;
    test::ScratchDir dir_;
    std::string database_;
    // Held by the fixture so that the devices outlast the runs using them, and by pointer so that
    // a growing vector moves no running simulator.
    std::vector<std::unique_ptr<test::RunningSim>> sims_;
};

test::PgServer* ServerLogTest::shared_ = nullptr;
std::string* ServerLogTest::skipWhy_ = nullptr;
int ServerLogTest::serial_ = 0;

// The server goes away under a run and comes back, or not.
class ServerStopTest : public ServerLogTest {
  protected:
    [[nodiscard]] bool StopsTheServer() const override { return true; }
};

// Two runs write to one database at the same time: 2 stations with 3 receivers and 2 passes each
// make 12 rows. What the runs told in JSON is compared with the tables, and then with what the
// jobs command reads back.
TEST_F(ServerLogTest, TwoStationsWriteEveryPassOnceWithItsStation) {
    std::vector<std::vector<std::string>> stations{Station(3), Station(3)};
    // Sized before the threads start: each writes its own element, and nothing reallocates under
    // them.
    std::vector<test::CliResult> results(stations.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        stations[i].insert(stations[i].end(), {"--passes", "2", file()});
        // i is captured by value because the loop goes on changing it. The vectors are taken by
        // reference and outlive the joins below.
        runs.emplace_back([&, i] { results[i] = test::RunCli(stations[i]); });
    }
    for (auto& run : runs) {
        run.join();
    }
    std::set<PassKey> started;
    for (const auto& result : results) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto passes = StartedPasses(result.out);
        EXPECT_EQ(passes.size(), 6U);
        started.insert(passes.begin(), passes.end());
    }
    // Six from each run and twelve together: the keys of the two runs do not overlap.
    ASSERT_EQ(started.size(), 12U);
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), "12");
    // In SQL a NULL part makes the whole joined key NULL, and count(DISTINCT) leaves NULL out. So
    // 12 also shows that no row lacks its run, port or start.
    EXPECT_EQ(Scalar("SELECT count(DISTINCT run_id || '|' || port || '|' || start_time) FROM "
                     "passes WHERE outcome = 'succeeded' AND end_time IS NOT NULL"),
              "12");
    // Each station's run, its host and process, and every receiver's port with two passes.
    EXPECT_EQ(Scalar("SELECT count(DISTINCT run_id) FROM passes"), "2");
    // Both stations run on this machine and share its host name, so the run and the process are
    // what tell them apart.
    EXPECT_EQ(Scalar("SELECT count(DISTINCT pid) FROM passes"), "2");
    // DISTINCT leaves one name if all rows agree; a second host would show up after a comma.
    EXPECT_EQ(Scalar("SELECT string_agg(DISTINCT host, ',') FROM passes"), HostName());
    EXPECT_EQ(Scalar("SELECT count(*) FROM (SELECT port FROM passes GROUP BY port "
                     "HAVING count(*) = 2) AS ports"),
              "6");
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE file_path <> '" + file() + "'"), "0");

    const auto listed =
        test::RunCli({"jobs", "--jobs", url(), "--station", HostName(), "--summary", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::istringstream lines(listed.out);
    int portDays = 0;
    // Each line of the summary is one port's day, so six ports with two passes each give six
    // lines.
    for (std::string line; std::getline(lines, line); ++portDays) {
        const auto day = nlohmann::json::parse(line);
        EXPECT_EQ(day["station"], HostName());
        EXPECT_EQ(day["passes"], 2);
    }
    EXPECT_EQ(portDays, 6);

    const auto csv = test::RunCli({"jobs", "--jobs", url(), "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // One header line and 12 rows. The rfind from position 0 below can match only at the start,
    // which makes it a prefix test.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 13) << csv.out;
    EXPECT_EQ(csv.out.rfind("id,start_time,end_time,port,", 0), 0U) << csv.out;
    const auto elsewhere = test::RunCli({"jobs", "--jobs", url(), "--station", "other-station"});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    // A station without rows is an empty answer, not an error.
    EXPECT_EQ(elsewhere.out, "");
}

// The server is away only while the hook runs: it stops, a row reaches the spool, it starts again,
// and then the run is interrupted. The run itself has to bring the waiting rows over before it
// exits.
TEST_F(ServerStopTest, AServerStoppedAndStartedAgainGetsEveryPassOnce) {
    auto args = Station(3);
    args.insert(args.end(), {"--passes", "0", file()});
    test::CliHooks hooks;
    hooks.when = "\"pass_end\"";
    hooks.action = [this] {
        StopServerUntilSpooled();
        server_->Restart();
    };
    hooks.signal = SIGINT;
    const auto result = test::RunCliWith(args, hooks);
    // Exit code 3 is what the tests below expect when rows stay out of the log. The interrupt may
    // give a code of its own, so only 3 is ruled out.
    EXPECT_NE(result.exitCode, 3) << result.err;
    EXPECT_NE(result.out.find("row(s) wait in the spool"), std::string::npos) << result.out;
    const auto started = StartedPasses(result.out);
    ASSERT_FALSE(started.empty());
    // A smaller count would mean a lost pass, a larger one a pass written twice.
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), std::to_string(started.size()));
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE outcome = 'running'"), "0");
    // Exactly 0, not -1: the spool was made during the run and has been emptied.
    EXPECT_EQ(SpoolRows(spool()), 0);
}

TEST_F(ServerStopTest, AServerThatNeverComesBackLeavesTheRowsInTheSpool) {
    auto args = Station(3);
    args.insert(args.end(), {"--passes", "0", file()});
    test::CliHooks hooks;
    hooks.when = "\"pass_end\"";
    hooks.action = [this] { StopServerUntilSpooled(); };
    hooks.signal = SIGINT;
    const auto result = test::RunCliWith(args, hooks);
    server_->Restart();  // for the reading below, after the run has ended
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("not in the job log"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(spool()), std::string::npos) << result.err;
    // url() carries the password, and the message speaks of the log's location, so the password
    // must not come along with it.
    EXPECT_EQ(result.err.find(test::PgServer::kPassword), std::string::npos) << result.err;
    const auto started = StartedPasses(result.out);
    const std::int64_t spooled = SpoolRows(spool());
    EXPECT_GT(spooled, 0);
    // The spool holds at most one row per pass. Rows that reached the server before the stop need
    // not be in it, so it may hold fewer than were started.
    EXPECT_LE(static_cast<std::size_t>(spooled), started.size());

    // The station's next reading of the log sends the spool first: nothing lost or doubled.
    const auto listed = test::RunCli({"jobs", "--jobs", url(), "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), std::to_string(started.size()));
    EXPECT_EQ(SpoolRows(spool()), 0);
}

// How a server can stall a writer without going away.
enum class Stall {
    TableLocked,     // another session holds the table
    BackendStopped,  // the run's own server process is frozen
};

// One way to stall the server and the moment it happens. The name becomes the end of the test's
// name, so it may hold only letters, digits and underscores.
struct StallCase {
    const char* name;
    Stall stall;
    const char* when;  // the stall begins when the run's output shows this
    // Text, as it goes straight to --passes. "0" is used only with a signal that ends the run.
    const char* passes;
    int signal;  // sent once the server stalls; 0: the run ends by itself
};

class ServerStallTest : public ServerLogTest, public ::testing::WithParamInterface<StallCase> {
  protected:
    // A frozen server process may hold locks the cluster's other databases wait on.
    [[nodiscard]] bool StopsTheServer() const override {
        return GetParam().stall == Stall::BackendStopped;
    }
    // Runs again after the test's own call. EndStall empties stopped_ and nulls locker_, so the
    // second call does nothing.
    void TearDown() override { EndStall(); }
    // The runs' server processes, as the server lists them.
    [[nodiscard]] std::vector<pid_t> RunBackends() const {
        std::vector<pid_t> pids;
        // Scalar gives one value, so the ids come as one text such as "812 815" and are split
        // below. The datname condition keeps out runs of other tests on the same cluster.
        std::istringstream listed(
            Scalar("SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE "
                   "application_name = 'korbalind' AND datname = current_database()"));
        for (pid_t pid = 0; listed >> pid;) {
            pids.push_back(pid);
        }
        return pids;
    }
    // Called from the hook while the run is alive, and returns once the stall is in place.
    // EndStall undoes either kind.
    void BeginStall(Stall stall) {
        if (stall == Stall::TableLocked) {
            // The transaction is left open on purpose: the lock lasts as long as this session
            // does. ACCESS EXCLUSIVE conflicts with every other table lock, so even a plain SELECT
            // on passes waits.
            locker_ = PQconnectdb(url().c_str());
            PQclear(PQexec(locker_, "BEGIN; LOCK TABLE passes IN ACCESS EXCLUSIVE MODE"));
            // Until a write of the run waits for the lock.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            // Asks pg_stat_activity, which the lock does not cover; a query on passes would hang
            // here itself.
            while (Scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                          "'korbalind' AND wait_event_type = 'Lock' AND datname = "
                          "current_database()") == "0" &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
        } else {
            // Remembered so that EndStall wakes the same processes. A stopped process keeps its
            // connection open and just never answers, so the run gets no error from a closed
            // socket as it would from a stopped server.
            stopped_ = RunBackends();
            ASSERT_FALSE(stopped_.empty());
            for (const pid_t pid : stopped_) {
                ::kill(pid, SIGSTOP);
            }
        }
    }
    void EndStall() {
        for (const pid_t pid : stopped_) {
            ::kill(pid, SIGCONT);
        }
        stopped_.clear();
        // Closing the session without a commit makes the server roll the transaction back, which
        // frees the lock.
        if (locker_ != nullptr) {
            PQfinish(locker_);
            locker_ = nullptr;
        }
    }

    PGconn* locker_ = nullptr;
    std::vector<pid_t> stopped_;
};

// The stall lasts until the run has exited, so the run has to give up on the server by itself and
// leave its rows in the spool. Only then is the stall lifted and the spool sent by a reading of
// the log.
TEST_P(ServerStallTest, TheRunEndsSoonAndEveryRowItDidNotWriteWaitsInTheSpool) {
    const StallCase& c = GetParam();
    auto args = Station(2);
    args.insert(args.end(), {"--passes", c.passes, file()});
    test::CliHooks hooks;
    hooks.when = c.when;
    std::chrono::steady_clock::time_point stalled;
    hooks.action = [&] {
        BeginStall(c.stall);
        // Taken after BeginStall returns, so the time spent waiting for the lock to bite does not
        // count against the run.
        stalled = std::chrono::steady_clock::now();
    };
    hooks.signal = c.signal;
    const auto result = test::RunCliWith(args, hooks);
    // A stall that outlasted the run: the run did not wait for the server to come back.
    const auto waited = std::chrono::steady_clock::now() - stalled;
    // Has to come before the readings below: the jobs command and the counts on passes would
    // otherwise wait for the lock held here.
    EndStall();
    EXPECT_LT(waited, 30s);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("not in the job log"), std::string::npos) << result.err;
    EXPECT_GT(SpoolRows(spool()), 0);

    // Nothing the run reported is lost: the next reading sends the spool.
    const auto started = StartedPasses(result.out);
    ASSERT_FALSE(started.empty());
    const auto listed = test::RunCli({"jobs", "--jobs", url(), "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), std::to_string(started.size()));
    // A pass whose start was written before the stall must also get its end from the spool, not
    // stay as running.
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE outcome = 'running'"), "0");
    EXPECT_EQ(SpoolRows(spool()), 0);
}

INSTANTIATE_TEST_SUITE_P(Stalls, ServerStallTest,
                         // A frozen server is seen only by the rows written after it froze: those
                         // of the passes under way, which end at the stop request or by themselves.
                         ::testing::Values(StallCase{"LockedThenStopped", Stall::TableLocked,
                                                     "\"pass_end\"", "0", SIGINT},
                                           StallCase{"FrozenThenStopped", Stall::BackendStopped,
                                                     "\"pass_start\"", "1", SIGTERM},
                                           StallCase{"LockedAtTheEnd", Stall::TableLocked,
                                                     "\"pass_start\"", "1", 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// Values the server's text and index take only as this program sends them.
enum class OddValue {
    // \xE9 opens a three-byte UTF-8 sequence and \x01 cannot continue it, so the name is not valid
    // UTF-8.
    NonUtf8FileName,
    LongPortPath,
};

class ServerOddValueTest : public ServerLogTest, public ::testing::WithParamInterface<OddValue> {};

TEST_P(ServerOddValueTest, IsWrittenLikeAnyOther) {
    test::RunningSim sim(sim::SimOptions{});
    std::string image = file();
    std::string port = sim.device();
    if (GetParam() == OddValue::NonUtf8FileName) {
        image = dir_.Path("lat\xE9\x01.dld");
        test::WriteBytes(image, dld::MakeSampleImage(3, 30000, 7));
    } else {
        // A link to the receiver's device, nested until its path is 3 kB long.
        std::filesystem::path folder = dir_.Path("ports");
        // Twelve names of 250 characters with their slashes add 3012 bytes. Each name stays under
        // the 255 bytes usual for one name on Linux, and the whole under its path limit of 4096.
        for (int level = 0; level < 12; ++level) {
            folder /= std::string(250, static_cast<char>('a' + level));
        }
        std::filesystem::create_directories(folder);
        // The run is given the link, and the log must show that path as given, not the device
        // behind it.
        std::filesystem::create_symlink(port, folder / "receiver");
        port = (folder / "receiver").string();
    }
    const auto result =
        test::RunCli({"download", "--json", "--jobs", url(), "--port", port, image});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE outcome = 'succeeded'"), "1");
    // U+FFFD (EF BF BD) takes the place of the one bad byte, while \x01 is valid and stays. The
    // hex covers the whole path and here ends in 6c6174e9012e646c64, so the real name can be
    // recovered from it.
    if (GetParam() == OddValue::NonUtf8FileName) {
        // Readable, and exact: the stray byte in hex after the name.
        EXPECT_EQ(Scalar("SELECT file_path FROM passes"),
                  dir_.Path("lat\xEF\xBF\xBD\x01.dld") + " (hex " + HexOf(image) + ")");
    } else {
        EXPECT_EQ(Scalar("SELECT port FROM passes"), port);
    }
    // -1 means that no spool could be read at all, so the row went straight to the server.
    EXPECT_EQ(SpoolRows(spool()), -1) << "no spool was needed";
}

INSTANTIATE_TEST_SUITE_P(Values, ServerOddValueTest,
                         ::testing::Values(OddValue::NonUtf8FileName, OddValue::LongPortPath),
                         [](const auto& param) {
                             return param.param == OddValue::NonUtf8FileName ? "NonUtf8FileName"
                                                                             : "LongPortPath";
                         });

// Three runs: one that is accepted, one whose path breaks a constraint, and one more that must not
// be held up by the refused row.
TEST_F(ServerLogTest, ARowTheServerRefusesIsToldAndHoldsUpNoLaterRun) {
    test::RunningSim sim(sim::SimOptions{});
    const auto first = test::RunCli({"download", "--jobs", url(), "--port", sim.device(), file()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // A rule of the line's own that this run's rows break.
    const std::string refused = dir_.Path("refused.dld");
    // The same image under another path, so the path alone decides the refusal.
    test::WriteBytes(refused, dld::MakeSampleImage(3, 30000, 7));
    (void)server_->Scalar(
        database_,
        "ALTER TABLE passes ADD CONSTRAINT no_refused CHECK (file_path <> '" + refused + "')");
    const auto broken =
        test::RunCli({"download", "--jobs", url(), "--port", sim.device(), refused});
    EXPECT_EQ(broken.exitCode, 3) << broken.err;
    EXPECT_NE(broken.err.find("no_refused"), std::string::npos) << broken.err;
    // The row itself is printed as JSON, since the log will not have it. The check below makes
    // sure that a refusal is not reported as a server that is silent.
    EXPECT_NE(broken.err.find("job log: not recorded: {"), std::string::npos) << broken.err;
    EXPECT_EQ(broken.err.find("does not answer"), std::string::npos) << broken.err;

    const auto next = test::RunCli({"download", "--jobs", url(), "--port", sim.device(), file()});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE outcome = 'succeeded'"), "2");
    // Both no spool (-1) and an empty one (0) will do; a row still waiting will not.
    EXPECT_LE(SpoolRows(spool()), 0);
}

// The path must depend on the database alone. If a new password, an added setting or the keyword
// form changed it, rows waiting under the old path would not be found by the next run.
TEST_F(ServerLogTest, TheSpoolIsTheDatabasesWhateverThePasswordOrSettings) {
    const std::string kept = spool();
    EXPECT_EQ(jobs::ServerSpoolPath(server_->Url(database_, "rotated")), kept);
    EXPECT_EQ(jobs::ServerSpoolPath(url() + "?application_name=line&sslmode=prefer"), kept);
    EXPECT_EQ(jobs::ServerSpoolPath(server_->Keywords(database_)), kept);
    EXPECT_NE(jobs::ServerSpoolPath(server_->Url(database_ + "_other")), kept);
}

struct ChangedTablesCase {
    const char* name;
    const char* change;
    const char* reason;
};

class ServerChangedTablesTest : public ServerLogTest,
                                public ::testing::WithParamInterface<ChangedTablesCase> {};

// A first run shows that the tables work, then one statement changes them by hand. The second run
// must notice before it touches the receiver.
TEST_P(ServerChangedTablesTest, AreRefusedBeforeAnythingIsSent) {
    test::RunningSim first(sim::SimOptions{});
    ASSERT_EQ(
        test::RunCli({"download", "--jobs", url(), "--port", first.device(), file()}).exitCode, 0);
    (void)Scalar(GetParam().change);
    // A receiver of its own, so that its list of sessions can only show what the second run did.
    test::RunningSim sim(sim::SimOptions{});
    const auto result = test::RunCli({"download", "--jobs", url(), "--port", sim.device(), file()});
    // 2 here is a refusal before the download, unlike the 3 for passes that ran but were not
    // recorded.
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
    EXPECT_TRUE(sim.sim().Sessions().empty()) << sim.Log();
    EXPECT_EQ(SpoolRows(spool()), -1);
}

// passes_pass_id_key is the name PostgreSQL gives by default to a unique constraint on pass_id, so
// the second case depends on the table and column names.
INSTANTIATE_TEST_SUITE_P(
    ByHand, ServerChangedTablesTest,
    ::testing::Values(ChangedTablesCase{"ColumnDropped", "ALTER TABLE passes DROP COLUMN message",
                                        "column \"message\""},
                      ChangedTablesCase{"PassIdNotUnique",
                                        "ALTER TABLE passes DROP CONSTRAINT passes_pass_id_key",
                                        "no unique index on pass_id"},
                      ChangedTablesCase{"VersionDeleted", "DELETE FROM korbalind_schema",
                                        "korbalind_schema names no version"}),
    [](const auto& param) { return std::string(param.param.name); });

// The run must not trust that the spool it opened is still there: after the deletion it has to
// write the rows again, those already spooled included.
TEST_F(ServerStopTest, ASpoolDeletedDuringTheRunIsMadeAgainWithEveryRowItHeld) {
    auto args = Station(2);
    args.insert(args.end(), {"--passes", "0", file()});
    test::CliHooks hooks;
    hooks.when = "\"pass_end\"";
    hooks.action = [this] {
        StopServerUntilSpooled();
        // The database and the side files SQLite may keep next to it. remove() just returns false
        // for a name that does not exist, so it does not matter which journal is in use.
        for (const char* end : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(spool() + end);
        }
    };
    hooks.signal = SIGINT;
    const auto result = test::RunCliWith(args, hooks);
    server_->Restart();
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const auto started = StartedPasses(result.out);
    // Opens the spool by its path, so it sees the file made anew and not the deleted one a process
    // may still hold open.
    EXPECT_GT(SpoolRows(spool()), 0);
    const auto listed = test::RunCli({"jobs", "--jobs", url(), "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), std::to_string(started.size()));
}

TEST_F(ServerLogTest, ASpoolThatIsNotADatabaseIsNamedWithWhatToDo) {
    // No run has made the folder for this test yet, and the file has to be there before the run
    // starts.
    std::filesystem::create_directories(std::filesystem::path(spool()).parent_path());
    test::WriteBytes(spool(), std::vector<std::uint8_t>(4096, 0x5A));
    test::RunningSim sim(sim::SimOptions{});
    const auto result = test::RunCli({"download", "--jobs", url(), "--port", sim.device(), file()});
    // The server is up and takes the row, so an unreadable spool is only a warning and the run
    // succeeds.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find(spool() + " cannot be read"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("move it aside"), std::string::npos) << result.err;
    // The message must not promise that a file it cannot read will be sent later.
    EXPECT_EQ(result.err.find("taken in by a later run"), std::string::npos) << result.err;
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes"), "1");
}

struct RefusalCase {
    const char* name;
    // A location with the server's password, or a variant of it, in it.
    std::string (*location)(const test::PgServer& server, const std::string& database);
    const char* reason;
};

class ServerRefusalTest : public ServerLogTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServerRefusalTest, IsRefusedBeforeAnythingIsSent) {
    const RefusalCase& c = GetParam();
    const std::string location = c.location(*server_, database_);
    test::RunningSim sim(sim::SimOptions{});
    const auto result =
        test::RunCli({"download", "--port", sim.device(), "--jobs", location, file()});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    // Also catches the "-old" variants, as the real password is the first part of them.
    EXPECT_EQ(result.err.find(test::PgServer::kPassword), std::string::npos) << result.err;
    EXPECT_TRUE(sim.sim().Sessions().empty()) << sim.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Login, ServerRefusalTest,
    ::testing::Values(
        RefusalCase{"WrongPassword",
                    [](const test::PgServer& s, const std::string& db) {
                        // Right in everything but the password, so the login is what fails.
                        return s.Url(db, std::string(test::PgServer::kPassword) + "-old");
                    },
                    "password authentication failed"},
        RefusalCase{
            "UnknownDatabase",
            [](const test::PgServer& s, const std::string&) { return s.Url("no_such_line"); },
            "\"no_such_line\" does not exist"},
        RefusalCase{"WrongPasswordInKeywords",
                    [](const test::PgServer& s, const std::string& db) {
                        return s.Keywords(db, std::string(test::PgServer::kPassword) + "-old");
                    },
                    "password authentication failed"},
        // libpq quotes what it cannot read, the password included.
        RefusalCase{"UnclosedAddress",
                    [](const test::PgServer&, const std::string&) {
                        // The bracket that opens an IPv6 address is never closed, so the address
                        // fails to parse before any connection is tried.
                        return "postgresql://postgres:" + std::string(test::PgServer::kPassword) +
                               "@[::1";
                    },
                    "IPv6 host address"},
        RefusalCase{"BadPercentCode",
                    [](const test::PgServer&, const std::string& db) {
                        // "zz" are not hex digits, and the broken code sits inside the password
                        // part, right where a quoting message would show it.
                        return "postgresql://postgres:" + std::string(test::PgServer::kPassword) +
                               "%zz@127.0.0.1/" + db;
                    },
                    "invalid percent-encoded token"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korbalind
