// A supervisor's views of the line: the summary by station, by image and by shift, with
// the yields and the port that stands out, the same from a file and from a server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/job_store.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/job_rows.h"
#include "tests/server_fixture.h"

namespace korbalind {
namespace {

const std::string kImageA(64, 'a');
const std::string kImageB(64, 'b');

PassRecord Pass(const char* host, const char* port, const char* start, bool succeeded,
                const std::string& image, bool resent = false) {
    PassRecord r = test::Record(port, start);
    r.runId = std::string("run-") + host;
    r.host = host;
    r.fileSha256 = image;
    r.softwareVersion = image == kImageA ? "1.0" : "2.0";
    r.finished = true;
    r.succeeded = succeeded;
    r.outcome = succeeded ? PassOutcome::Succeeded : PassOutcome::Failed;
    r.result = succeeded ? "Update Success!" : "Erase failed!";
    r.durationSeconds = 30;
    r.resends = resent ? 2 : 0;
    return r;
}

// Times in UTC; the test's zone is UTC too.
const std::vector<PassRecord>& Passes() {
    static const std::vector<PassRecord> kPasses{
        Pass("station-a", "COM.01", "2026-02-02T05:00:00.000Z", true, kImageA),
        Pass("station-a", "COM.01", "2026-02-02T07:00:00.000Z", true, kImageA, true),
        Pass("station-a", "COM.01", "2026-02-02T08:00:00.000Z", true, kImageA),
        Pass("station-a", "COM.01", "2026-02-02T09:00:00.000Z", true, kImageA),
        Pass("station-a", "COM.02", "2026-02-02T07:10:00.000Z", false, kImageA),
        Pass("station-a", "COM.02", "2026-02-02T07:20:00.000Z", false, kImageA),
        Pass("station-a", "COM.02", "2026-02-02T07:30:00.000Z", false, kImageA),
        Pass("station-a", "COM.02", "2026-02-02T07:40:00.000Z", true, kImageA),
        Pass("station-b", "COM.01", "2026-02-02T15:00:00.000Z", true, kImageB),
        Pass("station-b", "COM.01", "2026-02-02T23:00:00.000Z", true, kImageB),
    };
    return kPasses;
}

std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

class SupervisorViewTest : public test::ServerLogTest {
  protected:
    void SetUp() override {
        test::ServerLogTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        file_ = dir_.Path("jobs.sqlite");
        auto file = jobs::OpenJobStore(file_);
        auto server = jobs::OpenJobStore(url());
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(server) << server.error();
        for (const auto& pass : Passes()) {
            ASSERT_TRUE(file.value()->Put(pass));
            ASSERT_TRUE(server.value()->Put(pass));
        }
    }
    void TearDown() override { ::unsetenv("TZ"); }
    [[nodiscard]] test::CliResult Summary(const std::string& log,
                                          const std::vector<std::string>& view,
                                          const char* format) const {
        std::vector<std::string> args{"jobs", "--jobs", log, "--summary"};
        args.insert(args.end(), view.begin(), view.end());
        if (*format != '\0') {
            args.emplace_back(format);
        }
        return test::RunCli(args);
    }
    std::string file_;
};

TEST_F(SupervisorViewTest, ByStationWithYields) {
    const auto result = Summary(url(), {"--by", "station"}, "--json");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2U) << result.out;
    EXPECT_EQ(lines[0]["station"], "station-a");
    EXPECT_EQ(lines[0]["passes"], 8);
    EXPECT_EQ(lines[0]["first_pass_yield_pct"], 50.0);  // one of five needed a resend
    EXPECT_EQ(lines[0]["yield_pct"], 62.5);
    EXPECT_EQ(lines[1]["station"], "station-b");
    EXPECT_EQ(lines[1]["yield_pct"], 100.0);
}

TEST_F(SupervisorViewTest, ByImageNamesItsDigestAndSoftwareVersion) {
    const auto result = Summary(url(), {"--by", "image"}, "--json");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2U) << result.out;
    EXPECT_EQ(lines[0]["sha256"], kImageA);
    EXPECT_EQ(lines[0]["software_version"], "1.0");
    EXPECT_EQ(lines[0]["passes"], 8);
    EXPECT_EQ(lines[1]["sha256"], kImageB);
    EXPECT_EQ(lines[1]["software_version"], "2.0");
}

TEST_F(SupervisorViewTest, ByShiftAPassBeforeTheFirstShiftIsYesterdaysLast) {
    const auto result =
        Summary(url(), {"--by", "station", "--shift", "14:00,06:00,22:00"}, "--json");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> shifts;
    for (const auto& line : JsonLines(result.out)) {
        shifts.push_back(line["shift"].get<std::string>() + " " +
                         line["station"].get<std::string>() + " " +
                         std::to_string(line["passes"].get<int>()));
    }
    EXPECT_EQ(shifts, (std::vector<std::string>{
                          "2026-02-01 22:00 station-a 1", "2026-02-02 06:00 station-a 7",
                          "2026-02-02 14:00 station-b 1", "2026-02-02 22:00 station-b 1"}));
    const auto refused = Summary(url(), {"--shift", "6:00"}, "");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("no time of day"), std::string::npos) << refused.err;
}

TEST_F(SupervisorViewTest, APortWhoseFailuresStandOutIsFlagged) {
    const auto result = Summary(url(), {}, "--json");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const auto& line : JsonLines(result.out)) {
        EXPECT_EQ(line["flagged"], line["port"] == "COM.02" && line["station"] == "station-a")
            << line.dump();
    }
    const auto text = Summary(url(), {}, "");
    EXPECT_NE(text.out.find("COM.02  ! stands out"), std::string::npos) << text.out;
}

struct ViewCase {
    const char* name;
    std::vector<std::string> view;
};

class SupervisorViewSameTest : public SupervisorViewTest,
                               public ::testing::WithParamInterface<ViewCase> {};

// A file two stations wrote names them as a server does: every format reads the same.
TEST_P(SupervisorViewSameTest, FromAFileAndFromAServer) {
    for (const char* format : {"", "--json", "--csv"}) {
        const auto fromFile = Summary(file_, GetParam().view, format);
        const auto fromServer = Summary(url(), GetParam().view, format);
        ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
        ASSERT_EQ(fromServer.exitCode, 0) << fromServer.err;
        EXPECT_EQ(fromFile.out, fromServer.out) << format;
        EXPECT_FALSE(fromFile.out.empty());
    }
}

const ViewCase kViews[] = {
    {"ByPortAndDay", {}},
    {"ByStation", {"--by", "station"}},
    {"ByImage", {"--by", "image"}},
    {"ByShift", {"--shift", "06:00,14:00,22:00"}},
};
INSTANTIATE_TEST_SUITE_P(Views, SupervisorViewSameTest, ::testing::ValuesIn(kViews),
                         test::CaseName());

}  // namespace
}  // namespace korbalind
