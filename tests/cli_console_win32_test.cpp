// The console's close, logoff and shutdown events on Windows: Windows ends the program
// as soon as the handler returns, so the handler stops the run and returns only once the
// run has written its files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "cli/console.h"
#include "cli/console_win32.h"
#include "tests/case_name.h"

namespace korbalind::cli {
namespace {

using namespace std::chrono_literals;

struct EndEventCase {
    const char* name;
    DWORD event;
    bool waitsForTheRun;
    // Through the hidden window's WM_ENDSESSION, as Windows tells a program that loads
    // user32 of a logoff or shutdown.
    bool throughWindow = false;
    friend void PrintTo(const EndEventCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleEventTest : public ::testing::TestWithParam<EndEventCase> {
  protected:
    void TearDown() override { ProcessStop().Clear(); }
};

TEST_P(ConsoleEventTest, StopsTheRunAndReturnsOnceItsFilesAreWritten) {
    const auto& c = GetParam();
    std::atomic<bool> written{false};
    std::atomic<bool> writing{false};
    std::atomic<bool> handled{false};
    // A run as RunTransfer makes one: it notices the stop, then takes a while to write
    // its .partial, summary and job log (after Ctrl-C, until the handler has returned).
    std::thread run([&] {
        const RunWriting files;
        writing = true;
        ASSERT_TRUE(ProcessStop().WaitFor(30s));
        std::this_thread::sleep_for(100ms);
        while (!c.waitsForTheRun && !handled) {
            std::this_thread::yield();
        }
        written = true;
    });
    while (!writing) {
        std::this_thread::yield();
    }
    if (c.throughWindow) {
        // Wine without a display makes no top-level window: the window's handling is
        // called as its procedure calls it.
        const LPARAM how = c.event == CTRL_LOGOFF_EVENT ? ENDSESSION_LOGOFF : 0;
        EXPECT_EQ(HandleSessionEndMessage(WM_QUERYENDSESSION, 0, how), TRUE);
        EXPECT_EQ(HandleSessionEndMessage(WM_ENDSESSION, TRUE, how), 0);
    } else {
        EXPECT_TRUE(HandleConsoleEvent(c.event));
    }
    EXPECT_EQ(written.load(), c.waitsForTheRun);
    handled = true;
    EXPECT_TRUE(ProcessStop().Requested());
    run.join();
}

INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleEventTest,
    ::testing::Values(EndEventCase{"CloseWindow", CTRL_CLOSE_EVENT, true},
                      EndEventCase{"Logoff", CTRL_LOGOFF_EVENT, true},
                      EndEventCase{"Shutdown", CTRL_SHUTDOWN_EVENT, true},
                      EndEventCase{"LogoffMessage", CTRL_LOGOFF_EVENT, true, true},
                      EndEventCase{"ShutdownMessage", CTRL_SHUTDOWN_EVENT, true, true},
                      // Ctrl-C ends nothing by itself: the run ends in its own time.
                      EndEventCase{"CtrlC", CTRL_C_EVENT, false}),
    test::CaseName());

TEST(ConsoleEventTest, CloseWithoutARunReturnsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(HandleConsoleEvent(CTRL_CLOSE_EVENT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ProcessStop().Clear();
}

TEST(ConsoleEventTest, StopTextNamesWindowsOwnEvents) {
    const std::string text = StopRequestText();
    EXPECT_EQ(text.find("SIG"), std::string::npos) << text;
    EXPECT_NE(text.find("console window closed"), std::string::npos) << text;
}

}  // namespace
}  // namespace korbalind::cli
