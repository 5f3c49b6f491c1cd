// The test run's PostgreSQL cluster, a fresh database for each test, and the job log set
// up on it as the line's administrator would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dld/sample.h"
#include "jobs/server_log.h"
#include "tests/harness.h"
#include "tests/pg_server.h"
#include "tests/test_util.h"

namespace korbalind::test {

class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        server_ = test::PgServer::Shared(why).release();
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
        // The process in the name, as the tests of one run run side by side on one cluster.
        database_ = "line_" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
        server_->CreateDatabase(database_);
        ::setenv("XDG_DATA_HOME", test::TestDataHome(), 1);
    }
    void SetUpLog() const {
        const auto set = jobs::SetUpServerLog(url());
        ASSERT_TRUE(set) << set.error();
    }
    [[nodiscard]] std::string url() const { return server_->Url(database_); }
    [[nodiscard]] std::string Scalar(const std::string& sql) const {
        return server_->Scalar(database_, sql);
    }
    // korbalind-cli's download of a small image to a simulated receiver, its passes logged
    // into the job log JOBS.
    [[nodiscard]] test::CliResult DownloadLoggedTo(const std::string& jobs) const {
        const test::RunningSim sim(sim::SimOptions{});
        const std::string image = dir_.Path("image.dld");
        test::WriteBytes(image, dld::MakeSampleImage(3, 30000, 7));
        return test::RunCli({"download", "--jobs", jobs, "--port", sim.device(), image});
    }

    inline static test::PgServer* server_ = nullptr;
    inline static std::string* skipWhy_ = nullptr;
    inline static int serial_ = 0;
    test::ScratchDir dir_;
    std::string database_;
};

// The same, with the job log already set up on the test's database.
class ServerLogTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        SetUpLog();
    }
};

}  // namespace korbalind::test
