// Reading a server's job log to its end: however long it takes and however slowly the
// reader takes the rows; a server that sends nothing is left after a bound, and Ctrl-C
// ends the listing cleanly.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "jobs/pass_columns.h"
#include "tests/harness.h"
#include "tests/server_fixture.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;

// n passes of eight ports, one a second from 2026-01-01, every tenth failed.
std::string FillSql(int n) {
    std::string names = "pass_id, station_role";
    std::string values = "md5(i::text), 'station_01'";
    for (const auto& column : jobs::PassColumns()) {
        const std::string name(column.name);
        names += ", " + name;
        if (name == "start_time") {
            values +=
                ", to_char(timestamp '2026-01-01' + i * interval '1 second', "
                "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
        } else if (name == "end_time") {
            values += ", NULL";
        } else if (name == "port") {
            values += ", 'COM.0' || (i % 8)";
        } else if (name == "succeeded") {
            values += ", (i % 10 <> 0)::int";
        } else if (name == "outcome") {
            values += ", CASE WHEN i % 10 <> 0 THEN 'succeeded' ELSE 'failed' END";
        } else if (name == "result") {
            values += ", CASE WHEN i % 10 <> 0 THEN 'Update Success!' ELSE 'Erase failed!' END";
        } else if (column.type == jobs::ColumnValue::Type::Text) {
            values += ", 'x'";
        } else {
            values += ", 1";
        }
    }
    return "INSERT INTO passes (" + names + ") SELECT " + values + " FROM generate_series(1, " +
           std::to_string(n) + ") AS i";
}

// A shell line's output, and the exit status it printed last.
std::string Shell(const std::string& line) {
    std::string out;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        out += buffer.data();
    }
    ::pclose(pipe);
    return out;
}

class ServerReaderTest : public test::ServerLogTest {
  protected:
    void TearDown() override {
        if (locker_ != nullptr) {
            PQfinish(locker_);
        }
    }
    // Another session holds the table: the server sends the reader nothing meanwhile.
    void LockTable() {
        locker_ = PQconnectdb(url().c_str());
        PQclear(PQexec(locker_, "BEGIN; LOCK TABLE passes IN ACCESS EXCLUSIVE MODE"));
    }
    PGconn* locker_ = nullptr;
};

// Longer than any time limit on a statement would have let it be.
TEST_F(ServerReaderTest, ASlowReaderGetsEveryRowOfALargeLog) {
    constexpr int kRows = 2000000;
    ASSERT_EQ(Scalar(FillSql(kRows) + " RETURNING 0"), "0");
    // bash for the exit status of the command at the pipe's head.
    const std::string line = "'" KORBALIND_CLI_PATH "' jobs --csv --jobs \"" + url() +
                             "\" | (sleep 12; wc -l); echo \"exit ${PIPESTATUS[0]}\"";
    const std::string script = dir_.Path("slow-reader.sh");
    test::WriteBytes(script, std::vector<std::uint8_t>(line.begin(), line.end()));
    const std::string out = Shell("bash " + script);
    EXPECT_EQ(out, std::to_string(kRows + 1) + "\nexit 0\n");
}

TEST_F(ServerReaderTest, AServerThatSendsNothingIsLeftAfterABound) {
    ASSERT_EQ(Scalar(FillSql(10) + " RETURNING 0"), "0");
    LockTable();
    const auto started = std::chrono::steady_clock::now();
    const auto result = test::RunCli({"jobs", "--csv", "--jobs", url()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 90s);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("the server sent nothing for 30 s"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("free the log"), std::string::npos) << result.err;
}

struct StopCase {
    const char* name;
    std::vector<std::string> options;
};

class ServerReaderStopTest : public ServerReaderTest,
                             public ::testing::WithParamInterface<StopCase> {};

// Each listing waits at its first statement (the text listing and the summary on the
// survey of what they list) while another session holds the table.
TEST_P(ServerReaderStopTest, CtrlCEndsAWaitingListingCleanly) {
    ASSERT_EQ(Scalar(FillSql(10) + " RETURNING 0"), "0");
    LockTable();
    test::CliHooks hooks;
    hooks.action = [this] {
        // Once the reader's statement waits for the lock.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (Scalar("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                      "AND datname = current_database()") != "1" &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
    };
    hooks.signal = SIGINT;
    std::vector<std::string> args{"jobs", "--jobs", url()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const auto started = std::chrono::steady_clock::now();
    const auto result = test::RunCliWith(args, hooks);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("stopped before its end"), std::string::npos) << result.err;
}

const StopCase kStopCases[] = {
    {"Csv", {"--csv"}},
    {"Text", {}},
    {"Summary", {"--summary"}},
    {"SummaryJsonByShift", {"--summary", "--json", "--shift", "06:00,18:00"}},
};

INSTANTIATE_TEST_SUITE_P(Listings, ServerReaderStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& each) { return std::string(each.param.name); });

// A server that takes the connection and never answers (stopped, or not a server at all):
// a Ctrl-C ends the reader's wait to connect, long as the string lets it wait.
TEST(ServerReaderConnectTest, CtrlCEndsAConnectionTheServerDoesNotAnswer) {
    const test::ScratchDir dir;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.Path(".s.PGSQL.5");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    int accepted = -1;
    test::CliHooks hooks;
    hooks.action = [&] {
        // Once the reader has connected and waits for the server's first answer.
        pollfd incoming{listener, POLLIN, 0};
        if (::poll(&incoming, 1, 20000) == 1) {
            accepted = ::accept(listener, nullptr, nullptr);
        }
    };
    hooks.signal = SIGINT;
    const std::string location =
        "host=" + dir.Path("") + " port=5 dbname=line user=supervisor_1 connect_timeout=60";
    const auto started = std::chrono::steady_clock::now();
    const auto result = test::RunCliWith({"jobs", "--jobs", location}, hooks);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("stopped before its end"), std::string::npos) << result.err;
    if (accepted >= 0) {
        ::close(accepted);
    }
    ::close(listener);
}

}  // namespace
}  // namespace korbalind
