// The production station end to end: korbalind-cli serving three simulated receivers at
// once, its job log and its JSON events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dld/sample.h"
#include "jobs/job_log.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Reads back what was stored rather than what was printed. Failures are reported as expectations
// because gtest's ASSERT_ macros only work in functions returning void.
std::vector<jobs::JobRow> JobRows(const std::string& path) {
    auto log = jobs::JobLog::Open(path);
    EXPECT_TRUE(log) << (log ? "" : log.error());
    auto rows = log.value()->List("");
    EXPECT_TRUE(rows);
    return rows.value();
}

// Takes the output apart line by line; each line has to be a complete JSON value of its own, so
// plain text printed among the events fails the test here.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        if (nlohmann::json::accept(line)) {
            lines.push_back(nlohmann::json::parse(line));
        }
    }
    return lines;
}

// A test adds simulators first and then calls Download, which names them to one command line in
// the order they were added, so sims_[0] is the first --port. What the simulators received is then
// held against the output and the job log.
class StationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // image_ and the file hold the same bytes, so a received image can be compared without
        // reading the file again. A test that changes one must change both.
        image_ = dld::MakeSampleImage(3, 30000, 7);
        test::WriteBytes(file(), image_);
    }
    [[nodiscard]] std::string file() const { return dir_.Path("image.dld"); }
    [[nodiscard]] std::string jobs() const { return dir_.Path("jobs.sqlite"); }
    void AddSim(sim::SimOptions options = {}) {
        // Held by pointer, so that the vector can grow without moving a simulator that is already
        // running.
        sims_.push_back(std::make_unique<test::RunningSim>(std::move(options)));
    }
    // A simulator whose first receiver reports an erase failure; the next ones are healthy.
    void AddFailsOnceSim() {
        sim::SimOptions failsOnce;
        failsOnce.eraseFailFrom = 1;
        failsOnce.faultyReceivers = 1;
        AddSim(failsOnce);
    }
    // download --port P1 --port P2 ... then extra, then the file
    test::CliResult Download(const std::vector<std::string>& extra,
                             const std::string& signalWhen = "") {
        std::vector<std::string> args{"download"};
        for (const auto& sim : sims_) {
            args.insert(args.end(), {"--port", sim->device()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file());
        return test::RunCli(args, 120s, signalWhen, 300ms);
    }

    // Declared first and so destroyed last: the simulators in sims_ are gone before the folder is
    // removed.
    test::ScratchDir dir_;
    Bytes image_;
    std::vector<std::unique_ptr<test::RunningSim>> sims_;
};

TEST_F(StationTest, ThreeReceiversAtOnceWithJobRowsAndJsonEvents) {
    for (int i = 0; i < 3; ++i) {
        AddSim();
    }
    const auto result = Download({"--passes", "2", "--json", "--jobs", jobs()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    for (auto& sim : sims_) {
        const auto sessions = sim->WaitSessions(2);
        ASSERT_EQ(sessions.size(), 2U);
        EXPECT_EQ(sessions[0].image, image_);
        EXPECT_EQ(sessions[1].image, image_);
    }

    const auto rows = JobRows(jobs());
    // One row per port and pass: 3 ports times 2 passes.
    ASSERT_EQ(rows.size(), 6U);
    const std::string sha = test::Sha256Sum(file());
    for (const auto& row : rows) {
        EXPECT_TRUE(row.record.finished && row.record.succeeded) << row.record.result;
        EXPECT_EQ(row.record.result, "Update Success!");
        EXPECT_EQ(row.record.fileSha256, sha);
        EXPECT_EQ(row.record.fileSize, image_.size());
        EXPECT_EQ(row.record.direction, "download");
        // The 79 bytes of the file header are not counted as moved: a file of 1079 bytes would
        // give 1000.
        EXPECT_EQ(row.record.bytesMoved, image_.size() - 79);
        EXPECT_FALSE(row.record.endTime.empty());
    }

    std::vector<nlohmann::json> passEnds;
    std::map<std::string, int> runEnds;
    for (const auto& line : JsonLines(result.out)) {
        if (line["event"] == "pass_end") {
            passEnds.push_back(line);
        } else if (line["event"] == "run_end") {
            EXPECT_EQ(line["end"], "passes_done");
            ++runEnds[line["port"]];
        }
    }
    EXPECT_EQ(runEnds.size(), 3U);
    ASSERT_EQ(passEnds.size(), rows.size());
    for (const auto& end : passEnds) {
        const auto& job = end["job"];
        // Each port has two passes here, so the port alone could find the wrong one; the start
        // time tells them apart.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r.record.port == job["port"] && r.record.startTime == job["start_time"];
        });
        ASSERT_NE(row, rows.end()) << end.dump();
        EXPECT_EQ(job["end_time"], row->record.endTime);
        EXPECT_EQ(job["succeeded"], row->record.succeeded);
        EXPECT_EQ(job["file_sha256"], row->record.fileSha256);
        EXPECT_EQ(job["result"], row->record.result);
    }
}

// The failing receiver sits between two healthy ones, so the port named before it and the one
// named after it must both finish. The exit code is 1 even though two of the three ports
// succeeded.
TEST_F(StationTest, AReceiverThatHangsUpFailsOnlyItsPort) {
    AddSim();
    sim::SimOptions hangUp;
    hangUp.hangUpAfter = 5;
    AddSim(hangUp);
    AddSim();
    const auto result = Download({"--jobs", jobs()});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(sims_[0]->WaitSessions(1).at(0).image, image_);
    EXPECT_EQ(sims_[2]->WaitSessions(1).at(0).image, image_);
    const std::string failed = sims_[1]->device();
    EXPECT_NE(result.out.find("[" + failed + "] pass 1 failed"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(failed + ": "), std::string::npos) << result.err;
    // As a whole name: /dev/pts/2 is the start of /dev/pts/25.
    const auto names = [](const std::string& text, const std::string& device) {
        // Goes through the occurrences until one has no digit behind it. For /dev/pts/2 in
        // "/dev/pts/25: x" the match at 0 is followed by '5' at index 10; the search goes on from
        // 1, finds nothing more, and the answer is false.
        for (auto at = text.find(device); at != std::string::npos; at = text.find(device, at + 1)) {
            const auto next = at + device.size();
            if (next == text.size() || std::isdigit(static_cast<unsigned char>(text[next])) == 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(names(result.err, sims_[0]->device())) << result.err;
    EXPECT_FALSE(names(result.err, sims_[2]->device())) << result.err;
    EXPECT_TRUE(names(result.err, failed)) << result.err;
    for (const auto& row : JobRows(jobs())) {
        EXPECT_TRUE(row.record.finished);
        EXPECT_EQ(row.record.succeeded, row.record.port != failed) << row.record.port;
    }
}

TEST_F(StationTest, KeepGoingServesTheNextReceiverAfterAFailure) {
    AddFailsOnceSim();
    AddSim();
    const auto result = Download({"--passes", "2", "--keep-going", "--jobs", jobs()});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;  // one pass failed
    const auto sessions = sims_[0]->WaitSessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[1].image, image_);
    EXPECT_EQ(sims_[1]->WaitSessions(2).size(), 2U);
    EXPECT_NE(result.out.find(sims_[0]->device() + ": 1 succeeded, 1 failed"), std::string::npos)
        << result.out;
    std::vector<bool> firstPort;
    for (const auto& row : JobRows(jobs())) {
        if (row.record.port == sims_[0]->device()) {
            firstPort.push_back(row.record.succeeded);
            if (!row.record.succeeded) {
                EXPECT_EQ(row.record.result, "Erase flash failed!");
                EXPECT_GE(row.record.misses, 1U);
            }
        }
    }
    // Compares order as well as outcome: the failed pass has to be listed before the one that
    // succeeded on the same port.
    EXPECT_EQ(firstPort, (std::vector<bool>{false, true}));
}

// The counterpart of the test above, with the same simulators and pass count: the first port stops
// after its failed pass, while the second still serves both its receivers.
TEST_F(StationTest, WithoutKeepGoingAFailureEndsOnlyThatPort) {
    AddFailsOnceSim();
    AddSim();
    const auto result = Download({"--passes", "2", "--no-jobs"});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(sims_[0]->WaitSessions(1).size(), 1U);
    EXPECT_EQ(sims_[1]->WaitSessions(2).size(), 2U);
    EXPECT_NE(result.out.find(sims_[1]->device() + ": 2 succeeded, 0 failed"), std::string::npos)
        << result.out;
}

TEST_F(StationTest, AStopSignalEndsEveryPortWithinASecond) {
    // Two receivers in the middle of a paced transfer, one port still waiting for its
    // receiver to announce itself.
    image_ = dld::MakeSampleImage(2, 200000, 3);
    test::WriteBytes(file(), image_);
    sim::SimOptions paced;
    // Without pacing the transfer could be over before the signal arrives. At 10 bits a byte,
    // 115200 baud carries 11520 bytes a second.
    paced.baud = 115200;
    AddSim(paced);
    AddSim(paced);
    sim::SimOptions silent;
    silent.silenceAt = sim::Phase::Connect;
    AddSim(silent);
    const auto result = Download({"--passes", "0", "--jobs", jobs()}, "Transfer...");
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_LT(result.elapsed, 1000ms);
    for (const auto& sim : sims_) {
        EXPECT_NE(result.err.find(sim->device() + ": stopped"), std::string::npos) << result.err;
    }
    const auto rows = JobRows(jobs());
    // Three ports but two rows: the port whose receiver stayed silent at Connect has no pass to
    // log. The two interrupted passes must still be closed as finished.
    EXPECT_EQ(rows.size(), 2U);
    for (const auto& row : rows) {
        EXPECT_TRUE(row.record.finished);
        EXPECT_FALSE(row.record.succeeded);
    }
}

TEST(StationUsageTest, RefusesBeforeAnyByteIsSent) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(1, 100, 1));
    test::RunningSim sim({});
    // The same device under a second name, as /dev/serial/by-id names a /dev/ttyUSB0.
    const std::string alias = dir.Path("receiver");
    std::filesystem::create_symlink(sim.device(), alias);
    // The second case needs the devices themselves compared, as the two names differ as text. The
    // last puts the log beneath image.dld, a regular file and not a folder, so it cannot be
    // created.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--port", sim.device(), "--port", sim.device()}, "named twice"},
        {{"--port", sim.device(), "--port", alias}, "one device named twice"},
        {{"--port", sim.device(), "--port", "/dev/null", "--trace", dir.Path("t")}, "--trace"},
        {{"--port", sim.device(), "--jobs", dir.Path("image.dld") + "/jobs.sqlite"}, "job log"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"download"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir.Path("image.dld"));
        const auto result = test::RunCli(args);
        EXPECT_EQ(result.exitCode, 2) << c.says << result.out << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // Read once after the loop, so a byte sent in any of the four cases fails the test.
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

}  // namespace
}  // namespace korbalind
