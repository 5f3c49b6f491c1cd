// The port core that both systems share, over a stand-in for the system calls: how each
// way a call can end leaves the port, with which text, and what the line's errors tell.
// Built into the Linux and the Windows tests alike.
#include "serial/port_core.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tests/case_name.h"

namespace korbalind::serial {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The system calls as a test sets them: each call ends as told.
class StandInPort final : public PortCore {
  public:
    using PortCore::Io;
    using PortCore::IoResult;

    ~StandInPort() override { ClosePort(); }
    [[nodiscard]] int PortHandle() const override { return PortOpen() ? 7 : -1; }
    void SawLineErrors(const LineErrorCounts& seen) { CountLineErrors(seen); }

    Bytes arriving;  // what the driver holds at the next read
    // What comes during a wait whose wake-up the driver never gives: it lies in the
    // driver's queue once the wait ends.
    Bytes arrivingUnsignalled;
    IoResult read;
    IoResult await{Io::TimedOut, 0, {}};
    IoResult write;
    IoResult drain;

  private:
    Status OpenDevice(const std::string&) override { return Ok(); }
    void CloseDevice() override {}
    IoResult ReadHeld(Bytes& into) override {
        into.insert(into.end(), arriving.begin(), arriving.end());
        arriving.clear();
        return read;
    }
    IoResult AwaitInput(Clock::time_point) override {
        arriving.insert(arriving.end(), arrivingUnsignalled.begin(), arrivingUnsignalled.end());
        arrivingUnsignalled.clear();
        return await;
    }
    IoResult WriteSome(std::span<const std::uint8_t> bytes, Clock::time_point) override {
        IoResult result = write;
        if (result.io == Io::Done) {
            result.moved = bytes.size();
        }
        return result;
    }
    IoResult DrainOutput(Clock::time_point) override { return drain; }
    bool PurgeHeldInput() override { return true; }
};

using Io = StandInPort::Io;

enum class Call { Read, Await, Write, Drain };

struct EndCase {
    const char* name;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
    Call call;
    Io io;
    const char* cause;
    bool open;          // the port afterwards
    const char* error;  // LastError afterwards
};

class CallEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(CallEndTest, LeavesThePortAsTheEndSays) {
    const auto& c = GetParam();
    StandInPort port;
    ASSERT_TRUE(port.OpenPort("COM7"));
    const StandInPort::IoResult ended{c.io, 0, c.cause};
    switch (c.call) {
        case Call::Read:
            port.read = ended;
            port.arriving = {0x06, 0x02};
            break;
        case Call::Await:
            port.await = ended;
            break;
        case Call::Write:
            port.write = ended;
            break;
        case Call::Drain:
            port.drain = ended;
            break;
    }
    if (c.call == Call::Read || c.call == Call::Await) {
        port.WaitInput(3, 10s);
    } else {
        EXPECT_FALSE(port.WritePort(Bytes{0x06}));
    }
    EXPECT_EQ(port.PortOpen(), c.open);
    EXPECT_EQ(port.LastError(), c.error);
    if (c.call == Call::Read) {
        // What arrived before the line went down stays readable.
        EXPECT_EQ(port.PeekInput().size(), 2U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CallEndTest,
    ::testing::Values(
        EndCase{"WriteStopped", Call::Write, Io::Stopped, "", true, ""},
        EndCase{"WriteTimedOut", Call::Write, Io::TimedOut, "", false,
                "serial port COM7 does not take data (stuck adapter?)"},
        EndCase{"WriteGone", Call::Write, Io::Gone, "WriteFile: the device is not connected", false,
                "serial port COM7 hung up (WriteFile: the device is not connected): the cable or "
                "adapter was disconnected"},
        EndCase{"DrainTimedOut", Call::Drain, Io::TimedOut, "", false,
                "serial port COM7 does not send its data (stuck adapter?)"},
        EndCase{"DrainStopped", Call::Drain, Io::Stopped, "", true, ""},
        EndCase{"ReadGone", Call::Read, Io::Gone, "", false,
                "serial port COM7 hung up: the cable or adapter was disconnected"},
        EndCase{"ReadFailed", Call::Read, Io::Failed, "ClearCommError: bad handle", false,
                "serial port COM7 failed (ClearCommError: bad handle)"},
        EndCase{"AwaitStopped", Call::Await, Io::Stopped, "", true, ""},
        EndCase{"AwaitTimedOut", Call::Await, Io::TimedOut, "", true, ""},
        EndCase{"AwaitFailed", Call::Await, Io::Failed,
                "WaitForMultipleObjects: the handle is invalid", false,
                "serial port COM7 failed (WaitForMultipleObjects: the handle is invalid)"}),
    test::CaseName());

TEST(PortCoreTest, AWaitWhoseWakeUpWentMissingStillTakesWhatCame) {
    // A unit that came while the driver's signal was lost must be found when the wait
    // ends: left in the driver, the next write's purge would discard it unseen.
    StandInPort port;
    ASSERT_TRUE(port.OpenPort("COM7"));
    const Bytes unit{0x02, 0x01, 0xFE, 0x42};
    port.arrivingUnsignalled = unit;
    port.WaitInput(unit.size(), 10ms);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(Bytes(port.PeekInput().begin(), port.PeekInput().end()), unit);
}

TEST(PortCoreTest, LineErrorsAreCountedAndToldToTheTrace) {
    StandInPort port;
    std::vector<std::string> notes;
    port.SetTraceNoteSink([&notes](const std::string& note) { notes.push_back(note); });
    ASSERT_TRUE(port.OpenPort("COM7"));
    port.SawLineErrors({0, 0, 0});  // nothing to tell
    port.SawLineErrors({1, 0, 2});
    port.SawLineErrors({1, 1, 0});
    EXPECT_EQ(port.LineErrors().parity, 2U);
    EXPECT_EQ(port.LineErrors().framing, 1U);
    EXPECT_EQ(port.LineErrors().overrun, 2U);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"line errors on COM7: parity 1, framing 0, overrun 2",
                                        "line errors on COM7: parity 2, framing 1, overrun 2"}));
    ASSERT_TRUE(port.OpenPort("COM7"));
    EXPECT_EQ(port.LineErrors().parity, 0U);  // counted from each open on
}

}  // namespace
}  // namespace korbalind::serial
