// The test run's PostgreSQL cluster, a fresh database for each test, and the job log set
// up on it as the line's administrator would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "jobs/server_log.h"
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

    inline static test::PgServer* server_ = nullptr;
    inline static std::string* skipWhy_ = nullptr;
    inline static int serial_ = 0;
    test::ScratchDir dir_;
    std::string database_;
};

}  // namespace korbalind::test
