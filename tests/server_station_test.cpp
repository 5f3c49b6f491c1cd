// Stations on a shared server: a station that disappears leaves no pass running for ever,
// two computers of one host name are told apart, and no login writes under another's.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/process_facts.h"
#include "jobs/job_store.h"
#include "tests/case_name.h"
#include "tests/ended_process.h"
#include "tests/harness.h"
#include "tests/job_rows.h"
#include "tests/server_fixture.h"
#include "tests/server_logins.h"

namespace korbalind {
namespace {

constexpr const char* kMachineA = "aaaaaaaa11111111aaaaaaaa11111111";
constexpr const char* kMachineB = "bbbbbbbb22222222bbbbbbbb22222222";

// A run's note and one pass of it, left running as a killed station leaves it.
jobs::RunIdentity StationRun(const std::string& id, const std::string& host,
                             const std::string& machine, std::int64_t pid) {
    return {id, host, pid, "2026-03-01T08:00:00.000Z", machine};
}
PassRecord Running(const jobs::RunIdentity& run, const std::string& port) {
    PassRecord r = test::Record(port, "2026-03-01T08:00:01.000Z");
    r.runId = run.runId;
    r.host = run.host;
    r.machineId = run.machineId;
    r.processId = run.processId;
    r.outcome = PassOutcome::Running;
    return r;
}

class ServerStationTest : public test::ServerLogTest {
  protected:
    void Write(const jobs::RunIdentity& run, const std::vector<PassRecord>& rows) const {
        auto store = jobs::OpenJobStore(url());
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store.value()->RecordRun(run));
        for (const auto& row : rows) {
            ASSERT_TRUE(store.value()->Put(row));
        }
    }
    [[nodiscard]] std::vector<nlohmann::json> Listed(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"jobs", "--jobs", url(), "--json"};
        args.insert(args.end(), more.begin(), more.end());
        const auto listed = test::RunCli(args);
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        std::vector<nlohmann::json> rows;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);) {
            rows.push_back(nlohmann::json::parse(line));
        }
        return rows;
    }
};

TEST_F(ServerStationTest, ARunNotSeenForAWhileReadsAsAbandonedOnEveryStation) {
    // Another computer's run: its process table is not this one's to judge.
    const auto run = StationRun("run-elsewhere", "station-far", kMachineB, 4242);
    Write(run, {Running(run, "COM.01")});
    ASSERT_EQ(Listed().at(0)["outcome"], "running");
    (void)Scalar("UPDATE runs SET last_seen = now() - interval '1 hour'");
    EXPECT_EQ(Listed().at(0)["outcome"], "abandoned");
    // Still running in the table: only its own station closes it.
    EXPECT_EQ(Scalar("SELECT outcome FROM passes"), "running");
}

TEST_F(ServerStationTest, TheStationsNextRunClosesItsOwnOldRows) {
    // The store closes the old runs of the machine id its new run names: one of the test's
    // own, so that a machine without /etc/machine-id proves it too.
    const auto gone = StationRun("run-killed", HostName(), kMachineA, test::EndedProcessId());
    const auto other = StationRun("run-other", HostName(), kMachineB, test::EndedProcessId());
    Write(gone, {Running(gone, "COM.01")});
    Write(other, {Running(other, "COM.02")});
    const auto next = StationRun("run-next", HostName(), kMachineA, ProcessId());
    Write(next, {});
    EXPECT_EQ(Scalar("SELECT outcome FROM passes WHERE run_id = 'run-killed'"), "abandoned");
    // The other computer's row is not this station's to close.
    EXPECT_EQ(Scalar("SELECT outcome FROM passes WHERE run_id = 'run-other'"), "running");
}

// Two computers that go by one host name (a cloned disk): the first on machine A, the
// second as the case says. Each is named so that no one reads as the other.
struct NamesakeCase {
    const char* name;
    const char* machine;
    const char* firstLabel;  // in the summary, after the host name
    const char* secondLabel;
    const char* secondListed;  // in the listing, after "cloned#"
    bool warned;
};

constexpr NamesakeCase kNamesakes[] = {
    {"AnotherMachine", kMachineB, "machine aaaaaaaa", "machine bbbbbbbb", "bbbbbbbb", true},
    // Made to read as the first: all the digits tell them apart.
    {"SameFirstDigits", "aaaaaaaa99999999", "machine aaaaaaaa11111111aaaaaaaa11111111",
     "machine aaaaaaaa99999999", "aaaaaaaa99999999", true},
    {"NoMachineId", "", "machine aaaaaaaa", "no machine id", " ", false},
};

class ServerNamesakeTest : public ServerStationTest,
                           public ::testing::WithParamInterface<NamesakeCase> {};

TEST_P(ServerNamesakeTest, AreToldApartAndWarnedAbout) {
    const NamesakeCase& c = GetParam();
    const auto first = StationRun("run-a", "cloned", kMachineA, 11);
    PassRecord a = Running(first, "COM.01");
    a.finished = true;
    a.succeeded = true;
    a.outcome = PassOutcome::Succeeded;
    Write(first, {a});
    const auto second = StationRun("run-b", "cloned", c.machine, 12);
    PassRecord b = Running(second, "COM.01");
    b.finished = true;
    b.outcome = PassOutcome::Failed;
    auto store = jobs::OpenJobStore(url());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store.value()->RecordRun(second));
    ASSERT_TRUE(store.value()->Put(b));
    EXPECT_EQ(store.value()->notice().find("as host cloned") != std::string::npos, c.warned)
        << store.value()->notice();

    std::map<std::string, std::pair<int, int>> summed;  // station: succeeded, failed
    for (const auto& row : Listed({"--summary"})) {
        summed[row["station"]] = {row["succeeded"], row["failed"]};
    }
    EXPECT_EQ(summed, (std::map<std::string, std::pair<int, int>>{
                          {"cloned (" + std::string(c.firstLabel) + ")", {1, 0}},
                          {"cloned (" + std::string(c.secondLabel) + ")", {0, 1}}}));
    const auto text = test::RunCli({"jobs", "--jobs", url()});
    const std::string firstListed =
        c.firstLabel == std::string("machine aaaaaaaa") ? "aaaaaaaa " : kMachineA;
    EXPECT_NE(text.out.find("cloned#" + firstListed), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("cloned#" + std::string(c.secondListed)), std::string::npos)
        << text.out;
}

INSTANTIATE_TEST_SUITE_P(Stations, ServerNamesakeTest, ::testing::ValuesIn(kNamesakes),
                         test::CaseName());

// A host and machine id are the login's that first wrote them: station_a owns line-1 on
// machine A before each case, and station_b writes as the case says.
struct NameCase {
    const char* name;
    const char* runHost;
    const char* runMachine;
    const char* passHost;  // the pass's own, which a station may send apart from its run's
    const char* passMachine;
    bool runTaken;
    jobs::PutResult::Kind put;
    bool namesake;  // the run says another computer goes by its host name
    // What the refusal says; empty: that the host and machine are station_a's.
    const char* says = "";
};

constexpr NameCase kNames[] = {
    {"RunUnderAnothersHost", "line-1", kMachineA, "", "", false, jobs::PutResult::Kind::Refused,
     false},
    {"PassUnderAnothersHost", "line-2", kMachineB, "line-1", kMachineA, true,
     jobs::PutResult::Kind::Refused, false},
    {"OwnHost", "line-2", kMachineB, "line-2", kMachineB, true, jobs::PutResult::Kind::Written,
     false},
    // A cloned disk with a login of its own: another pair, told apart as before.
    {"CloneWithItsOwnLogin", "line-1", kMachineB, "line-1", kMachineB, true,
     jobs::PutResult::Kind::Written, true},
    // Another pair too, and the computers of that host name are warned about each other.
    {"WithoutAMachineId", "line-1", "", "line-1", "", true, jobs::PutResult::Kind::Written, true},
    // Names that every listing would show as station_a's line-1, whoever wrote them first.
    {"RunUnderAnothersHostWithATrailingSpace", "line-1 ", kMachineB, "", "", false,
     jobs::PutResult::Kind::Refused, false,
     "refused the run: the host name 'line-1 ' has a space, a control or an invisible "
     "character (U+0020), which every listing would show as another name: give the computer a "
     "host name of letters, digits and hyphens only"},
    {"PassUnderAnothersHostWithAZeroWidthSpace", "line-2", kMachineB, "line\u200b-1", kMachineB,
     true, jobs::PutResult::Kind::Refused, false, "(U+200B), which every listing would show"},
    {"MachineIdWithANoBreakSpace", "line-1", "aaaaaaaa11111111aaaaaaaa11111111\u00a0", "", "",
     false, jobs::PutResult::Kind::Refused, false,
     "the machine id 'aaaaaaaa11111111aaaaaaaa11111111\u00a0' of host line-1 has a space"},
};

class ServerNamesTest : public test::ServerLoginsTest {
  protected:
    void SetUp() override {
        test::ServerLoginsTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        WriteAs("station_a", StationRun("run-a", "line-1", kMachineA, 11), "line-1", kMachineA);
    }
    // The run noted and one finished pass of it, under the pass's host and machine.
    static PassRecord Finished(const jobs::RunIdentity& run, const std::string& host,
                               const std::string& machine) {
        PassRecord r = Running(run, "COM.01");
        r.host = host;
        r.machineId = machine;
        r.finished = true;
        r.succeeded = true;
        r.outcome = PassOutcome::Succeeded;
        return r;
    }
    void WriteAs(const std::string& login, const jobs::RunIdentity& run, const std::string& host,
                 const std::string& machine) const {
        auto store = jobs::OpenJobStore(Login(login));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store.value()->RecordRun(run));
        ASSERT_TRUE(store.value()->Put(Finished(run, host, machine)));
    }
    // What the server says to station_b about station_a's line-1 on machine A.
    [[nodiscard]] static std::string Refusal() {
        return "the host line-1 (machine " + std::string(kMachineA) +
               ") writes to this job log as the login " + Role("station_a") + ", not as " +
               Role("station_b") + ": give each station a login of its own, or have the " +
               "line's administrator move the host to this login (UPDATE stations SET " +
               "station_role = '" + Role("station_b") +
               "' WHERE host = 'line-1' AND machine_id = '" + kMachineA + "')";
    }
    [[nodiscard]] std::string Count(const std::string& table, const std::string& login) const {
        return Scalar("SELECT count(*) FROM " + table + " WHERE station_role = '" + Role(login) +
                      "'");
    }
};

class ServerNameTest : public ServerNamesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ServerNameTest, IsTakenOnlyUnderTheLoginsOwnHost) {
    const NameCase& c = GetParam();
    auto store = jobs::OpenJobStore(Login("station_b"));
    ASSERT_TRUE(store) << store.error();
    const auto run = StationRun("run-b", c.runHost, c.runMachine, 12);
    const Status noted = store.value()->RecordRun(run);
    ASSERT_EQ(static_cast<bool>(noted), c.runTaken) << (noted ? "" : noted.error());
    const std::string says = *c.says != '\0' ? c.says : Refusal();
    if (!noted) {
        EXPECT_NE(noted.error().find(says), std::string::npos) << noted.error();
    } else {
        const jobs::PutResult put = store.value()->Put(Finished(run, c.passHost, c.passMachine));
        EXPECT_EQ(put.kind(), c.put) << put.error();
        if (c.put == jobs::PutResult::Kind::Refused) {
            EXPECT_NE(put.error().find("refused the row: "), std::string::npos) << put.error();
            EXPECT_NE(put.error().find(says), std::string::npos) << put.error();
        }
        EXPECT_EQ(store.value()->notice().find("as host line-1") != std::string::npos, c.namesake)
            << store.value()->notice();
    }
    // station_a's record stays its own, whatever station_b sent.
    EXPECT_EQ(Count("passes", "station_a"), "1");
    EXPECT_EQ(Scalar("SELECT count(*) FROM passes WHERE host = 'line-1' AND machine_id = '" +
                     std::string(kMachineA) + "'"),
              "1");
    EXPECT_EQ(Count("runs", "station_b"), c.runTaken ? "1" : "0");
    EXPECT_EQ(Count("passes", "station_b"), c.put == jobs::PutResult::Kind::Written ? "1" : "0");
    EXPECT_EQ(Count("stations", "station_b"), c.runTaken ? "1" : "0");
    EXPECT_EQ(Scalar("SELECT station_role FROM stations WHERE host = 'line-1' AND machine_id = '" +
                     std::string(kMachineA) + "'"),
              Role("station_a"));
}

INSTANTIATE_TEST_SUITE_P(Stations, ServerNameTest, ::testing::ValuesIn(kNames), test::CaseName());

TEST_F(ServerNamesTest, AStationUnderAnothersHostIsRefusedBeforeAnythingIsSent) {
    WriteAs("station_a", StationRun("run-here", HostName(), MachineId(), 13), HostName(),
            MachineId());
    const auto run = DownloadLoggedTo(Login("station_b"));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("refused the run: the host " + HostName()), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("as the login " + Role("station_a") + ", not as " + Role("station_b")),
              std::string::npos)
        << run.err;
    // The server answered: what to do is the server's hint, not a check of its address.
    EXPECT_NE(run.err.find(
                  "; a computer made from another's disk needs a host name and machine id of its "
                  "own (on Linux a new /etc/machine-id); or run without the line's job "
                  "log with --no-jobs\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("check the server's address"), std::string::npos) << run.err;
    EXPECT_EQ(Count("passes", "station_b"), "0");
    EXPECT_EQ(run.out.find("Update Success"), std::string::npos) << run.out;
}

// A log of the layout before the bindings: its setup binds each host to the login of its
// earliest run, and the first login to write a host no login wrote takes it.
TEST_F(ServerNamesTest, AnOlderLogIsBoundInPlaceToTheLoginsThatWroteIt) {
    WriteAs("station_b", StationRun("run-later", "line-1", kMachineB, 14), "line-1", kMachineB);
    // A row station_b could send before the bindings, later than station_a's first.
    (void)Scalar(
        "DROP TABLE stations; DROP FUNCTION korbalind_claim_station(text, text); "
        "UPDATE korbalind_schema SET version = 3; "
        "INSERT INTO runs (run_id, host, pid, start_time, machine_id, station_role) VALUES "
        "('run-unnamed', 'line-9', 1, '2025-01-01T08:00:00.000Z', '', ''), "
        "('run-forged', 'line-1', 2, '2026-04-01T08:00:00.000Z', '" +
        std::string(kMachineA) + "', '" + Role("station_b") + "')");
    const auto refused = jobs::OpenJobStore(Login("station_b"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("older layout (3)"), std::string::npos) << refused.error();
    // The setup names the host that two logins wrote, for the administrator to check: its
    // earliest row is the station's own word.
    const auto set = test::RunCli({"jobs", "--setup", url()});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.err.find("written by more than one login, check that each is bound to the "
                           "login that writes it now (SELECT * FROM stations)"),
              std::string::npos)
        << set.err;
    EXPECT_NE(set.err.find("\n  line-1 (machine " + std::string(kMachineA) + "): bound to " +
                           Role("station_a") + ", also written by " + Role("station_b") + "\n"),
              std::string::npos)
        << set.err;
    EXPECT_EQ(set.err.find("line-9"), std::string::npos) << set.err;
    // Said once: a setup again finds the bindings in place.
    EXPECT_EQ(test::RunCli({"jobs", "--setup", url()}).err, "");
    EXPECT_EQ(Scalar("SELECT string_agg(host || '/' || machine_id || '/' || station_role, ',' "
                     "ORDER BY host, machine_id) FROM stations"),
              "line-1/" + std::string(kMachineA) + "/" + Role("station_a") + ",line-1/" +
                  kMachineB + "/" + Role("station_b"));
    auto store = jobs::OpenJobStore(Login("station_b"));
    ASSERT_TRUE(store) << store.error();
    const Status taken = store.value()->RecordRun(StationRun("run-b", "line-1", kMachineA, 15));
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find(Refusal()), std::string::npos) << taken.error();
    EXPECT_TRUE(store.value()->RecordRun(StationRun("run-b2", "line-9", "", 15)));
    EXPECT_EQ(Scalar("SELECT station_role FROM stations WHERE host = 'line-9'"), Role("station_b"));
    WriteAs("station_a", StationRun("run-a2", "line-1", kMachineA, 16), "line-1", kMachineA);
}

}  // namespace
}  // namespace korbalind
