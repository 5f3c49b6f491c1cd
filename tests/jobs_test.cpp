// The job log: rows written by several threads, a pass that never ended, and the jobs
// command's listings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "jobs/job_log.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

PassRecord Record(const std::string& port, const std::string& start) {
    PassRecord r;
    r.startTime = start;
    r.port = port;
    r.device = "/dev/tty" + port;
    r.direction = "download";
    r.filePath = "/images/a,\"b\".dld";
    r.fileSize = 8388608;
    r.fileSha256 = std::string(64, 'a');
    r.manufactureIdent = "MIRVANE";
    r.result = "Connectting...";
    return r;
}

std::unique_ptr<jobs::JobLog> OpenLog(const std::string& path) {
    auto log = jobs::JobLog::Open(path);
    EXPECT_TRUE(log) << (log ? "" : log.error());
    return std::move(log.value());
}

TEST(JobLogTest, APassThatNeverEndedStaysUnfinished) {
    test::ScratchDir dir;
    const std::string path = dir.Path("sub/jobs.sqlite");
    {
        auto log = OpenLog(path);
        ASSERT_TRUE(log->BeginPass(Record("A", "2026-05-04T10:00:00.000Z")));
        // The process ends here without ending the pass, as a crash would.
    }
    const auto rows = OpenLog(path)->List("");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 1U);
    EXPECT_FALSE(rows.value()[0].record.finished);
    EXPECT_TRUE(rows.value()[0].record.endTime.empty());
    const auto listed = test::RunCli({"jobs", "--jobs", path});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("unfinished"), std::string::npos) << listed.out;
}

TEST(JobLogTest, ThreadsWriteTheirOwnRowsCompletely) {
    test::ScratchDir dir;
    auto log = OpenLog(dir.Path("jobs.sqlite"));
    constexpr int kPorts = 8;
    constexpr int kPasses = 20;
    std::vector<std::jthread> ports;
    for (int p = 0; p < kPorts; ++p) {
        ports.emplace_back([&log, p] {
            for (int pass = 0; pass < kPasses; ++pass) {
                const std::string port = std::string("P").append(std::to_string(p));
                PassRecord r = Record(port, "2026-05-04T10:00:00.000Z");
                auto id = log->BeginPass(r);
                ASSERT_TRUE(id);
                r.finished = true;
                r.succeeded = pass % 2 == 0;
                r.endTime = "2026-05-04T10:01:00.000Z";
                r.bytesMoved = static_cast<std::uint64_t>(p * 1000 + pass);
                ASSERT_TRUE(log->EndPass(id.value(), r));
            }
        });
    }
    ports.clear();
    const auto rows = log->List("");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), std::size_t{kPorts * kPasses});
    for (const auto& row : rows.value()) {
        const int p = std::stoi(row.record.port.substr(1));
        const auto pass = static_cast<int>(row.record.bytesMoved) - p * 1000;
        EXPECT_TRUE(row.record.finished);
        EXPECT_EQ(row.record.succeeded, pass % 2 == 0);
        EXPECT_EQ(row.record.device, "/dev/ttyP" + std::to_string(p));
    }
}

TEST(JobsCommandTest, ListsSinceADateAsTextJsonAndCsv) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    {
        auto log = OpenLog(path);
        for (const char* start :
             {"2026-05-03T23:59:59.999Z", "2026-05-04T00:00:00.000Z", "2026-05-05T08:00:00.000Z"}) {
            PassRecord r = Record("COM.01", start);
            auto id = log->BeginPass(r);
            r.finished = r.succeeded = true;
            r.endTime = start;
            r.result = "Update Success!";
            ASSERT_TRUE(id && log->EndPass(id.value(), r));
        }
    }
    const auto json = test::RunCli({"jobs", "--jobs", path, "--since", "2026-05-04", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::istringstream lines(json.out);
    std::vector<std::string> starts;
    for (std::string line; std::getline(lines, line);) {
        const auto object = nlohmann::json::parse(line);
        starts.push_back(object["start_time"]);
        EXPECT_EQ(object["result"], "Update Success!");
        EXPECT_EQ(object["file_path"], "/images/a,\"b\".dld");
    }
    EXPECT_EQ(starts,
              (std::vector<std::string>{"2026-05-04T00:00:00.000Z", "2026-05-05T08:00:00.000Z"}));

    const auto csv = test::RunCli({"jobs", "--jobs", path, "--since", "2026-05-05 07:00", "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("id,start_time,", 0), 0U) << csv.out;
    EXPECT_NE(csv.out.find(",\"/images/a,\"\"b\"\".dld\","), std::string::npos) << csv.out;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2) << csv.out;

    EXPECT_EQ(test::RunCli({"jobs", "--jobs", path, "--since", "yesterday"}).exitCode, 2);
    EXPECT_EQ(test::RunCli({"jobs", "--jobs", path, "--json", "--csv"}).exitCode, 2);
}

}  // namespace
}  // namespace korbalind
