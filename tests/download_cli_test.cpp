#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>

#include "dld/sample.h"
#include "sim/sim_wire.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct InvalidCase {
    const char* name;
    friend void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }
    std::function<Bytes()> make;
};

class InvalidFileTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidFileTest, RefusedWithExit2BeforeAnyByteIsSent) {
    test::ScratchDir dir;
    const Bytes bytes = GetParam().make();
    const std::string path = dir.Path("bad.dld");
    // Nothing is written for empty bytes, so the path names a missing file and not an empty one.
    if (!bytes.empty())
        test::WriteBytes(path, bytes);
    test::RunningSim sim({});
    const auto result = test::RunCli({"download", "--port", sim.device(), path});
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("bad.dld"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Files, InvalidFileTest,
    ::testing::Values(InvalidCase{"Missing", [] { return Bytes{}; }},
                      InvalidCase{"ShorterThanHeader", [] { return Bytes(40, 0x11); }},
                      InvalidCase{"Truncated",
                                  [] {
                                      auto image = dld::MakeSampleImage(2, 8000, 1);
                                      image.resize(image.size() - 100);
                                      return image;
                                  }},
                      InvalidCase{"CountBeyondStream",
                                  [] {
                                      auto image = dld::MakeSampleImage(2, 800, 1);
                                      // Byte 60 lies in the 79-byte header. The image is built
                                      // with 2 sections, so a 5 here claims more than the stream
                                      // holds.
                                      image[60] = 5;
                                      return image;
                                  }},
                      InvalidCase{"NoMarker",
                                  [] {
                                      auto image = dld::MakeSampleImage(1, 800, 1);
                                      image[0] = 0x12;
                                      return image;
                                  }}),
    test::CaseName());

TEST(DownloadCliTest, BadUsageAndMissingPortExit2) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(1, 100, 1));
    EXPECT_EQ(test::RunCli({"download", dir.Path("image.dld")}).exitCode, 2);
    EXPECT_EQ(
        test::RunCli({"download", "--port", "x", "--passes", "-3", dir.Path("image.dld")}).exitCode,
        2);
    const auto missing =
        test::RunCli({"download", "--port", "/dev/ttyKORBALIND-none", dir.Path("image.dld")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("/dev/ttyKORBALIND-none"), std::string::npos) << missing.err;
}

TEST(DownloadCliTest, TwoPassesAndATraceOfEveryByte) {
    test::ScratchDir dir;
    const Bytes image = dld::MakeSampleImage(2, 3000, 8);
    test::WriteBytes(dir.Path("image.dld"), image);
    test::RunningSim sim({});
    const auto result = test::RunCli({"download", "--port", sim.device(), "--passes", "2",
                                      "--trace", dir.Path("trace.txt"), dir.Path("image.dld")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.lastLine(), "Update Success!");
    // The simulator runs beside the tool, so the test waits for it to record both sessions. The
    // ASSERT after it keeps the indexing in range.
    const auto sessions = sim.WaitSessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[0].image, image);
    EXPECT_EQ(sessions[1].image, image);
    const auto trace = test::ReadBytes(dir.Path("trace.txt"));
    const std::string text(trace.begin(), trace.end());
    EXPECT_NE(text.find("> 02 0B 00 03"), std::string::npos);  // start-download frame
    EXPECT_NE(text.find("< 02 04 01 03"), std::string::npos);  // ident verdict
}

TEST(DownloadCliTest, ATraceCutShortByAFullDiskIsSaid) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(2, 3000, 8));
    test::RunningSim sim({});
    test::CliHooks hooks;
    hooks.fileSizeLimit = 4096;  // the trace finds the disk full after a few lines
    // No job log: the size limit would find it full before the trace.
    const auto result = test::RunCliWith({"download", "--port", sim.device(), "--no-jobs",
                                          "--trace", dir.Path("trace.txt"), dir.Path("image.dld")},
                                         hooks);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;  // the flash itself worked
    EXPECT_NE(result.err.find("the trace " + dir.Path("trace.txt") + " is incomplete"),
              std::string::npos)
        << result.err;
    const auto trace = test::ReadBytes(dir.Path("trace.txt"));
    const std::string text(trace.begin(), trace.end());
    EXPECT_GT(text.size(), 0U);
    EXPECT_LE(text.size(), 4096U);
}

// A receiver that accepts the header and then stops reading while it goes on sending
// ACK: the tool's packets fill the line until one of its writes finds no room.
class StalledReceiver {
  public:
    // A failed step returns early with device_ empty and no thread started, which the test checks
    // through device(). The destructor copes with that state, since it tests joinable() and each
    // descriptor.
    StalledReceiver() {
        // O_NOCTTY keeps the pty from becoming this process's controlling terminal. O_CLOEXEC
        // keeps the descriptor out of programs executed from here, which could otherwise hold the
        // line open.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            return;
        }
        device_ = name;
        // Held open so that the line stays up before the tool opens it and after.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~StalledReceiver() {
        // Run has to see done_ and be joined before the descriptors are closed, or it could poll a
        // closed or reused number. Its loops look at done_ on each turn, and its polls last 100 ms
        // at most.
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (const int fd : {slave_, master_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    StalledReceiver(const StalledReceiver&) = delete;
    StalledReceiver& operator=(const StalledReceiver&) = delete;

    [[nodiscard]] const std::string& device() const { return device_; }

    // Blocks until the line has stayed full (the tool's write waits for room).
    bool WaitFull(std::chrono::seconds timeout) {
        // The predicate covers spurious wake-ups and a line that filled before this call. The
        // result is full_ itself, so a timeout gives false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return full_; });
    }

  private:
    // A short or failed write is ignored, not retried. The ! is needed because a plain cast to
    // void does not silence GCC's unused-result warning.
    void Send(const Bytes& bytes) const { (void)!::write(master_, bytes.data(), bytes.size()); }

    // Reads what the tool sent until `until` is in it (or the receiver is told to end).
    void ReadUntil(Bytes& seen, const Bytes& until, std::size_t after, const Bytes& repeat) const {
        while (!done_) {
            // Both conditions must hold: after is the least total size of seen, which lets the
            // caller wait for bytes that follow the marker. With 0, the marker alone ends the
            // wait.
            if (std::search(seen.begin(), seen.end(), until.begin(), until.end()) != seen.end() &&
                seen.size() >= after) {
                return;
            }
            if (!repeat.empty()) {
                Send(repeat);
            }
            pollfd in{master_, POLLIN, 0};
            // The 100 ms timeout sets how often repeat goes out on a quiet line and how soon done_
            // is noticed.
            if (::poll(&in, 1, 100) > 0) {
                std::uint8_t chunk[4096];
                const ssize_t n = ::read(master_, chunk, sizeof chunk);
                // read gives -1 on an error; the max turns that into 0, so nothing is added and
                // the loop tries again.
                seen.insert(seen.end(), chunk, chunk + std::max<ssize_t>(n, 0));
            }
        }
    }

    void Run() {
        Bytes seen;
        // The connect frame until the start-download frame, then the 79-byte header.
        const Bytes start{0x02, 0x0B, 0x00, 0x03};
        ReadUntil(seen, start, 0, {0x02, 0x01, 0x00, 0x03});
        const auto at = std::search(seen.begin(), seen.end(), start.begin(), start.end());
        // The size to wait for is whatever came before the frame, plus its 4 bytes and the 79 of
        // the header: 83 when the frame is at offset 0. If done_ ended the first wait, at may be
        // the end of seen, but this wait then returns at once too.
        ReadUntil(seen, start, static_cast<std::size_t>(at - seen.begin()) + 4 + 79, {});
        Send({0x06});
        std::this_thread::sleep_for(20ms);
        Send({0x02, 0x04, 0x01, 0x03});
        // From here on nothing is read. The line is full once the tool's end has had no
        // room for a while; before that every unit of the tool is acknowledged.
        auto roomSeen = std::chrono::steady_clock::now();
        while (!done_) {
            Send({0x06});
            // slave_ is the tool's side of the same line, so POLLOUT on it tells whether a write
            // by the tool would find room. The 2 ms timeout also paces the ACKs while the line is
            // full.
            pollfd room{slave_, POLLOUT, 0};
            const auto now = std::chrono::steady_clock::now();
            if (::poll(&room, 1, 2) > 0) {
                roomSeen = now;
            } else if (now - roomSeen > 100ms) {
                // Room must have been missing for over 100 ms on end; a poll that finds room
                // starts the count again. full_ is never cleared, and ACKs keep going out
                // afterwards.
                std::lock_guard lock(mutex_);
                full_ = true;
                changed_.notify_all();
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    // Atomic because Run reads it without the mutex; full_ is guarded by mutex_ instead.
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool full_ = false;
    std::thread thread_;
};

TEST(DownloadCliTest, TerminationEndsAWriteStuckOnAReceiverThatStoppedReading) {
    test::ScratchDir dir;
    // Far more than the line holds when nobody reads it.
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(1, 400000, 1));
    StalledReceiver receiver;
    ASSERT_FALSE(receiver.device().empty());
    bool full = false;
    test::CliHooks hooks;
    hooks.when = "Transfer";
    // The signal is meant for a write that is already stuck, so the hook waits for the full line.
    // full is checked afterwards, because otherwise the test could pass on a stop at some easier
    // point.
    hooks.action = [&] { full = receiver.WaitFull(30s); };
    hooks.signal = SIGTERM;
    const auto result = test::RunCliWith(
        {"download", "--port", receiver.device(), "--no-jobs", dir.Path("image.dld")}, hooks, 60s);
    EXPECT_TRUE(full);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("stopped during a transfer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("stuck adapter"), std::string::npos) << result.err;
    EXPECT_LT(result.elapsed, 3s);  // a hang check; the promise is a second
}

// A receiver that never announces itself ends the wait after --connect-timeout; the
// wait itself has no bound.
TEST(DownloadCliTest, ConnectTimeoutEndsAWaitNoReceiverAnswers) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(1, 3000, 1));
    sim::SimWire silent;
    ASSERT_TRUE(silent.Create(0, nullptr));
    const auto result = test::RunCli({"download", "--port", silent.DevicePath(), "--no-jobs",
                                      "--connect-timeout", "1", dir.Path("image.dld")},
                                     60s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("no receiver answered within 1 s"), std::string::npos) << result.err;
}

// Every request to end the process stops a run as Ctrl-C does (SIGINT: DownloadStopTest).
class EndRequestTest : public ::testing::TestWithParam<int> {};

TEST_P(EndRequestTest, StopsTheRunWhileWaitingForAReceiver) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(1, 3000, 1));
    // This wire has a device but no receiver behind it, so the run cannot get past the connect
    // wait by itself.
    sim::SimWire silent;
    ASSERT_TRUE(silent.Create(0, nullptr));
    test::CliHooks hooks;
    hooks.when = "Connectting...";
    hooks.action = [] {};
    hooks.signal = GetParam();
    const auto result = test::RunCliWith(
        {"download", "--port", silent.DevicePath(), "--no-jobs", dir.Path("image.dld")}, hooks,
        60s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("stopped after 0 successful pass(es)"), std::string::npos)
        << result.err;
    EXPECT_LT(result.elapsed, 3s);  // a hang check
}

INSTANTIATE_TEST_SUITE_P(Signals, EndRequestTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             // Gives names such as TERM and HUP, which fit gtest's rule of
                             // letters, digits and underscores only.
                             return std::string(::sigabbrev_np(signal.param));
                         });

// configure adjusts the simulator's options before it starts, and signalWhen is the printed text
// that the signal is tied to.
struct StopCase {
    const char* name;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(sim::SimOptions&)> configure;
    const char* signalWhen;
};

class DownloadStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(DownloadStopTest, SignalEndsTheRunWithinASecond) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(2, 60000, 1));
    sim::SimOptions options;
    c.configure(options);
    std::unique_ptr<test::RunningSim> sim;
    sim::SimWire silent;
    std::string device;
    // Only ConnectWait needs a line without a receiver; the other cases need a simulator that
    // takes them to their phase. The pointer lets it be built here, once configure has filled the
    // options.
    if (std::string(c.name) == "ConnectWait") {
        ASSERT_TRUE(silent.Create(0, nullptr));
        device = silent.DevicePath();
    } else {
        sim = std::make_unique<test::RunningSim>(options);
        device = sim->device();
    }
    const auto result = test::RunCli({"download", "--port", device, dir.Path("image.dld")}, 60s,
                                     c.signalWhen, 200ms);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_LT(result.elapsed, 1000ms);
    EXPECT_NE(result.err.find("stopped"), std::string::npos) << result.err;
}

// The flash delays are longer than the 1000 ms the test allows, 20000 ms for Erase and 1500 ms for
// Program, so a run that sat out a whole delay before stopping would fail.
INSTANTIATE_TEST_SUITE_P(
    Phases, DownloadStopTest,
    ::testing::Values(StopCase{"ConnectWait", [](auto&) {}, "Connectting..."},
                      StopCase{"Transfer", [](auto& o) { o.baud = 115200; }, "Transfer..."},
                      StopCase{"Erase", [](auto& o) { o.flashDelayMs = 20000; }, "Erase flash..."},
                      StopCase{"Program", [](auto& o) { o.flashDelayMs = 1500; },
                               "Program flash..."}),
    test::CaseName());

}  // namespace
}  // namespace korbalind
