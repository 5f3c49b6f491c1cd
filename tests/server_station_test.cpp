// Stations on a shared server: a station that disappears leaves no pass running for ever,
// and two computers of one host name are told apart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/process_facts.h"
#include "jobs/job_store.h"
#include "tests/ended_process.h"
#include "tests/harness.h"
#include "tests/job_rows.h"
#include "tests/server_fixture.h"

namespace korbalind {
namespace {

constexpr const char* kMachineA = "aaaaaaaa11111111aaaaaaaa11111111";
constexpr const char* kMachineB = "bbbbbbbb22222222bbbbbbbb22222222";

class ServerStationTest : public test::ServerTest {
  protected:
    void SetUp() override {
        test::ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        SetUpLog();
    }
    // A run's note and one pass of it, left running as a killed station leaves it.
    static jobs::RunIdentity Run(const std::string& id, const std::string& host,
                                 const std::string& machine, std::int64_t pid) {
        return {id, host, pid, "2026-03-01T08:00:00.000Z", machine};
    }
    static PassRecord Running(const jobs::RunIdentity& run, const std::string& port) {
        PassRecord r = test::Record(port, "2026-03-01T08:00:01.000Z");
        r.runId = run.runId;
        r.host = run.host;
        r.machineId = run.machineId;
        r.processId = run.processId;
        r.outcome = PassOutcome::Running;
        return r;
    }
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
    const auto run = Run("run-elsewhere", "station-far", kMachineB, 4242);
    Write(run, {Running(run, "COM.01")});
    ASSERT_EQ(Listed().at(0)["outcome"], "running");
    (void)Scalar("UPDATE runs SET last_seen = now() - interval '1 hour'");
    EXPECT_EQ(Listed().at(0)["outcome"], "abandoned");
    // Still running in the table: only its own station closes it.
    EXPECT_EQ(Scalar("SELECT outcome FROM passes"), "running");
}

TEST_F(ServerStationTest, TheStationsNextRunClosesItsOwnOldRows) {
    const auto gone = Run("run-killed", HostName(), MachineId(), test::EndedProcessId());
    const auto other = Run("run-other", HostName(), kMachineB, test::EndedProcessId());
    Write(gone, {Running(gone, "COM.01")});
    Write(other, {Running(other, "COM.02")});
    const auto next = Run("run-next", HostName(), MachineId(), ProcessId());
    Write(next, {});
    EXPECT_EQ(Scalar("SELECT outcome FROM passes WHERE run_id = 'run-killed'"), "abandoned");
    // The other computer's row is not this station's to close.
    EXPECT_EQ(Scalar("SELECT outcome FROM passes WHERE run_id = 'run-other'"), "running");
}

TEST_F(ServerStationTest, TwoComputersOfOneHostNameAreToldApartAndWarnedAbout) {
    const auto first = Run("run-a", "cloned", kMachineA, 11);
    PassRecord a = Running(first, "COM.01");
    a.finished = true;
    a.succeeded = true;
    a.outcome = PassOutcome::Succeeded;
    Write(first, {a});
    const auto second = Run("run-b", "cloned", kMachineB, 12);
    PassRecord b = Running(second, "COM.01");
    b.finished = true;
    b.outcome = PassOutcome::Failed;
    auto store = jobs::OpenJobStore(url());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store.value()->RecordRun(second));
    ASSERT_TRUE(store.value()->Put(b));
    EXPECT_NE(store.value()->notice().find("as host cloned"), std::string::npos)
        << store.value()->notice();

    const auto summary = Listed({"--summary"});
    ASSERT_EQ(summary.size(), 2U);
    EXPECT_EQ(summary[0]["station"], "cloned (machine aaaaaaaa)");
    EXPECT_EQ(summary[0]["succeeded"], 1);
    EXPECT_EQ(summary[1]["station"], "cloned (machine bbbbbbbb)");
    EXPECT_EQ(summary[1]["failed"], 1);
    const auto text = test::RunCli({"jobs", "--jobs", url()});
    EXPECT_NE(text.out.find("cloned#aaaaaaaa"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("cloned#bbbbbbbb"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace korbalind
