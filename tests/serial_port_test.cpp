/*
 * Runs the POSIX serial port against real pseudo-terminals whose other end a SimWire holds, and
 * checks line settings and port names without opening a device. The fixture creates the peer first
 * and then opens the port on its path; PeerSends returns once the port's input holds the bytes, so
 * a read that follows does not race with the sender. Waits and stuck writes are ended from a
 * second thread, through the peer or a StopSignal that the port was given beforehand. Upper limits
 * on elapsed time only catch hangs, while lower limits prove that a wait really slept.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "serial/port_names.h"
#include "serial/posix_port.h"
#include "serial/stop_signal.h"
#include "serial/termios_settings.h"
#include "sim/sim_wire.h"
#include "tests/case_name.h"
#include "tests/pty_fixture.h"
#include "tests/test_util.h"

namespace korbalind::serial {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Starts from a termios with the unwanted flags switched on, so the test fails if MakeLineSettings
// only adds its own flags and leaves the old ones standing.
TEST(LineSettingsTest, RawEightEvenOneAt115200WithoutFlowControl) {
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | IXOFF | IGNPAR | PARMRK;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG;
    cooked.c_cflag = CS7 | PARODD | CSTOPB | CRTSCTS | HUPCL;
    const termios t = MakeLineSettings(cooked);
    // The character size is a field of several bits, so the whole field is compared; testing for a
    // common bit could accept a wrong size.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(t.c_cflag & PARENB, 0U);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB | CRTSCTS | HUPCL), 0U);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | IGNPAR | PARMRK), 0U);
    // With INPCK set and both IGNPAR and PARMRK clear, a byte with a parity error is read as a
    // single zero byte. It is neither dropped nor expanded into a marked sequence, so the byte
    // count stays right for reads that want an exact count.
    EXPECT_NE(t.c_iflag & INPCK, 0U);
    EXPECT_EQ(t.c_oflag & OPOST, 0U);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    // With both at zero a read returns at once with whatever is there, so any waiting has to be
    // done outside read().
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// tcsetattr reports success when it could make only some of the changes, so the settings have to
// be read back and compared. The last argument says that the device is a pty, which may drop the
// parity bit; on a real line the same loss must count as a failure.
TEST(LineSettingsTest, DroppedParityIsAcceptedOnlyFromAPty) {
    const termios wanted = MakeLineSettings(termios{});
    termios dropped = wanted;
    dropped.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    EXPECT_TRUE(LineSettingsHeld(wanted, wanted, false));
    EXPECT_TRUE(LineSettingsHeld(wanted, dropped, true));
    EXPECT_FALSE(LineSettingsHeld(wanted, dropped, false));
    // The pty exception covers parity alone: any other difference, such as echo, is still refused.
    termios echoing = wanted;
    echoing.c_lflag |= ECHO;
    EXPECT_FALSE(LineSettingsHeld(wanted, echoing, true));
}

using PtyPortTest = test::PtyFixture;

TEST_F(PtyPortTest, ReadTakesOnlyAnExactCount) {
    PeerSends({1, 2, 3});
    std::array<std::uint8_t, 4> unit{};
    EXPECT_FALSE(port_.ReadPort(unit));  // three of four: they stay
    PeerSends({4});
    EXPECT_TRUE(port_.ReadPort(unit));
    EXPECT_EQ(unit, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    PeerSends({5, 6, 7, 8, 9});
    EXPECT_FALSE(port_.ReadPort(unit));  // five of four: all discarded
    PeerSends({10, 11, 12, 13});
    EXPECT_TRUE(port_.ReadPort(unit));
    // A 10 in first place shows that the five surplus bytes went as a whole. Had only four been
    // taken, the 9 would now lead the unit.
    EXPECT_EQ(unit[0], 10);
}

// The refusal comes after the purge, so the waiting 1 is lost although nothing is sent. The port
// stays usable: the 2 that arrives later is read normally.
TEST_F(PtyPortTest, OversizedWriteIsRefusedAfterPurgingInput) {
    PeerSends({1});
    EXPECT_FALSE(port_.WritePort(Bytes(kMaxTransfer + 1, 0)));
    std::array<std::uint8_t, 1> byte{};
    EXPECT_FALSE(port_.ReadPort(byte));
    PeerSends({2});
    EXPECT_TRUE(port_.ReadPort(byte));
    EXPECT_EQ(byte[0], 2);
}

TEST_F(PtyPortTest, ClosedPortRefusesWritesAndReads) {
    port_.ClosePort();
    EXPECT_FALSE(port_.PortOpen());
    EXPECT_EQ(port_.PortHandle(), -1);
    std::array<std::uint8_t, 1> byte{};
    EXPECT_FALSE(port_.WritePort(byte));
    EXPECT_FALSE(port_.ReadPort(byte));
}

TEST_F(PtyPortTest, UnitsWrittenBackToBackAllArrive) {
    // A unit written right before another (start frame then header, ACK then verdict)
    // must never be thrown away by the next write.
    const Bytes frame{0x02, 0x0B, 0x00, 0x03};
    // Each round adds 4 + 79 + 1 = 84 bytes, so 200 rounds make 16800. The peer is read only after
    // the last write, and a write that purged pending output would show up as a gap or a short
    // count.
    const Bytes header(79, 0x11);
    const Bytes ack{0x06};
    Bytes expected;
    for (int round = 0; round < 200; ++round) {
        for (const Bytes* unit : {&frame, &header, &ack}) {
            ASSERT_TRUE(port_.WritePort(*unit));
            expected.insert(expected.end(), unit->begin(), unit->end());
        }
    }
    Bytes received;
    ASSERT_TRUE(peer_.Receive(expected.size(), received, 5s));
    EXPECT_EQ(received, expected);
}

TEST_F(PtyPortTest, SecondOpenOfABusyPortIsRefusedByName) {
    PosixPort second;
    const auto opened = second.OpenPort(peer_.DevicePath());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("busy"), std::string::npos) << opened.error();
    EXPECT_NE(opened.error().find(peer_.DevicePath()), std::string::npos);
    // The refused attempt must leave the holder's port open, and the refused object must be able
    // to open the device once the holder has closed it.
    EXPECT_TRUE(port_.PortOpen());
    port_.ClosePort();
    EXPECT_TRUE(second.OpenPort(peer_.DevicePath()));
}

TEST_F(PtyPortTest, HangUpClosesThePortWithAClearReason) {
    // Starts as true, so the check below passes only if the listener was really called with false.
    bool lamp = true;
    port_.SetStateListener([&lamp](bool open) { lamp = open; });
    peer_.HangUp();
    const auto start = std::chrono::steady_clock::now();
    // Waits for a byte that will never come. The hang-up has to end the wait well before its 2 s,
    // and the port is already closed when the call returns.
    port_.WaitInput(1, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(port_.PortOpen());
    EXPECT_FALSE(lamp);
    EXPECT_NE(port_.LastError().find("hung up"), std::string::npos) << port_.LastError();
    std::array<std::uint8_t, 1> byte{};
    EXPECT_FALSE(port_.WritePort(byte));
}

// What ends an input wait that would otherwise last half a minute, from another thread
// while the wait sleeps.
struct WakeCase {
    const char* name;
    friend void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }
    // A plain function pointer, so the cases can only use lambdas without captures; all they may
    // touch comes in as arguments.
    void (*wake)(sim::SimWire& peer, StopSignal& stop);
    std::size_t waiting;  // bytes the wait leaves in the input
    bool open;            // the port after the wait
    const char* error;    // part of LastError; empty for none
};

// PtyFixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class WaitWakeTest : public test::PtyFixture, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WaitWakeTest, AWaitSleepsUntilWhatEndsIt) {
    const auto& c = GetParam();
    StopSignal stop;
    port_.SetStopSignal(&stop);
    // The delay gives the main thread time to enter the wait. No fatal assertion may stand between
    // here and the join: an early return would destroy a joinable thread and terminate the
    // program.
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        c.wake(peer_, stop);
    });
    const auto start = std::chrono::steady_clock::now();
    port_.WaitInput(3, 30s);
    const auto waited = std::chrono::steady_clock::now() - start;
    waker.join();
    EXPECT_LT(waited, 3s);  // a hang check: nothing but the wake ends this wait early
    EXPECT_EQ(port_.PeekInput().size(), c.waiting);
    EXPECT_EQ(port_.PortOpen(), c.open);
    // An empty expectation needs its own comparison, because searching for an empty text succeeds
    // whatever LastError holds.
    if (*c.error == '\0') {
        EXPECT_EQ(port_.LastError(), "");
    } else {
        EXPECT_NE(port_.LastError().find(c.error), std::string::npos) << port_.LastError();
    }
}

// Only the hang-up closes the port and leaves an error. A stop ends the wait with the port open
// and LastError empty, so callers have to consult the signal to tell it from a timeout.
INSTANTIATE_TEST_SUITE_P(
    Wakes, WaitWakeTest,
    ::testing::Values(WakeCase{"Data",
                               [](sim::SimWire& peer, StopSignal&) {
                                   peer.Send(Bytes{1, 2, 3});
                               },
                               3, true, ""},
                      WakeCase{"Stop", [](sim::SimWire&, StopSignal& stop) { stop.Request(); }, 0,
                               true, ""},
                      WakeCase{"HangUp", [](sim::SimWire& peer, StopSignal&) { peer.HangUp(); }, 0,
                               false, "hung up"}),
    test::CaseName());

TEST_F(PtyPortTest, AClearedStopLetsWaitsSleepAgain) {
    StopSignal stop;
    port_.SetStopSignal(&stop);
    // The request stays in force until Clear, so it also refuses a write that begins after it.
    stop.Request();
    std::array<std::uint8_t, 1> byte{1};
    EXPECT_FALSE(port_.WritePort(byte));  // a stopped run sends nothing more
    EXPECT_TRUE(port_.PortOpen());
    stop.Clear();
    const auto start = std::chrono::steady_clock::now();
    port_.WaitInput(1, 200ms);
    // The full 200 ms must pass: anything left over from the cleared request would wake the wait
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(port_.WritePort(byte));
}

// A write that finds the output queue full (the receiver stopped reading).
struct StuckCase {
    const char* name;
    friend void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }
    bool stop;          // a stop is requested while the write waits
    bool open;          // the port after the write
    const char* error;  // LastError after "serial port DEVICE "; empty for none
};

class StuckWriteTest : public test::PtyFixture, public ::testing::WithParamInterface<StuckCase> {
  protected:
    // Fills the line until the driver takes nothing more: nobody reads the other end.
    // The pty moves what it holds on to the other end's buffer in the background, so it
    // is full only when it stays unwritable.
    void FillOutput() {
        const Bytes block(4096, 0x55);
        pollfd room{port_.PortHandle(), POLLOUT, 0};
        do {
            while (::write(port_.PortHandle(), block.data(), block.size()) > 0) {
            }
            // Expects the port's descriptor to be non-blocking, as write would otherwise hang
            // here. A failure returns from this helper only, not from the test that called it.
            ASSERT_EQ(errno, EAGAIN);
        } while (::poll(&room, 1, 1000) > 0);
    }
};

TEST_P(StuckWriteTest, EndsAtOnceOnAStopElseAfterItsWireTime) {
    const auto& c = GetParam();
    FillOutput();
    StopSignal stop;
    port_.SetStopSignal(&stop);
    std::thread stopper([&] {
        if (c.stop) {
            std::this_thread::sleep_for(50ms);
            stop.Request();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // At 11 bits a byte (start, eight data, parity, stop), 1024 bytes take 1024 × 11 / 115200 s,
    // about 98 ms on the wire, so the 3 s limit leaves a wide margin. The write fails in both
    // cases; the port's state and LastError tell them apart.
    EXPECT_FALSE(port_.WritePort(Bytes(1024, 0x02)));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, 3s);  // a hang check
    EXPECT_EQ(port_.PortOpen(), c.open);
    EXPECT_EQ(port_.LastError(),
              *c.error == '\0' ? "" : "serial port " + peer_.DevicePath() + " " + c.error);
}

INSTANTIATE_TEST_SUITE_P(Ends, StuckWriteTest,
                         ::testing::Values(StuckCase{"Stop", true, true, ""},
                                           StuckCase{"WireTime", false, false,
                                                     "does not take data (stuck adapter?)"}),
                         test::CaseName());

TEST(PosixPortTest, MissingDeviceSaysWhatToCheck) {
    PosixPort port;
    const auto opened = port.OpenPort("/dev/ttyKORBALIND-none");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("/dev/ttyKORBALIND-none"), std::string::npos);
    EXPECT_NE(opened.error().find("plugged"), std::string::npos);
    EXPECT_FALSE(port.PortOpen());
}

// Both paths exist, so the refusal has to rest on what they are and not on a failed lookup.
TEST(PosixPortTest, WhatIsNoTerminalIsNotASerialPort) {
    test::ScratchDir dir;
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::WriteBytes(dir.Path("file"), {1, 2, 3});
    for (const std::string& path : {fifo, dir.Path("file")}) {
        PosixPort port;
        const auto opened = port.OpenPort(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), path + " is not a serial port");
        EXPECT_FALSE(port.PortOpen());
    }
}

TEST(PosixPortTest, APortAnotherProgramHoldsExclusivelyIsRefusedAndKeptTheirs) {
    // The other program set exclusive mode without flock; as root, open() passes it.
    sim::SimWire peer;
    ASSERT_TRUE(peer.Create(0, nullptr));
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    const int other = ::open(peer.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    PosixPort port;
    const auto opened = port.OpenPort(peer.DevicePath());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("busy"), std::string::npos) << opened.error();
    // This port never got the device, so closing it must not touch the exclusive mode that the
    // other descriptor set.
    port.ClosePort();
    int held = 0;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &held), 0);
    EXPECT_NE(held, 0) << "their exclusive mode was cleared";
    // Exclusive mode belongs to the terminal and not to one descriptor, so it is lifted explicitly
    // before our port tries again.
    ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
    ::close(other);
    ASSERT_TRUE(port.OpenPort(peer.DevicePath()));
    port.ClosePort();
    // Set to the opposite of the expected answer, so the check cannot pass on a stale value.
    held = 1;
    const int probe = ::open(peer.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &held), 0);
    EXPECT_EQ(held, 0) << "our own exclusive mode outlived the port";
    ::close(probe);
}

// The time has a whole second and a remainder. A conversion that lost the second would return
// after 100 ms, and one that lost the remainder after 1000 ms.
TEST_F(PtyPortTest, InputWaitOfASecondOrMoreWaitsItsTime) {
    const auto start = std::chrono::steady_clock::now();
    port_.WaitInput(1, 1100ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1100ms);
    EXPECT_TRUE(port_.PortOpen());
}

TEST(PortNamesTest, ComItemsMapToTheListedDevices) {
    ::setenv("KORBALIND_PORTS", "/dev/pts/7:/dev/ttyUSB3", 1);
    // Items count from zero and names from one, padded to two digits: item 0 is COM.01 and item 9
    // is COM.10.
    EXPECT_EQ(PortItemName(0), "COM.01");
    EXPECT_EQ(PortItemName(9), "COM.10");
    EXPECT_EQ(ResolvePort("COM.01"), "/dev/pts/7");
    EXPECT_EQ(ResolvePort("COM2"), "/dev/ttyUSB3");
    EXPECT_EQ(ResolvePort("2"), "/dev/ttyUSB3");
    // The list has two entries, so the third name is well formed but has no device.
    EXPECT_EQ(ResolvePort("COM.03"), std::nullopt);
    EXPECT_EQ(ResolvePort("COM.11"), std::nullopt);
    EXPECT_EQ(ResolvePort("COMX"), std::nullopt);
    // A device path is returned as it is, although it is not in the list.
    EXPECT_EQ(ResolvePort("/dev/ttyS0"), "/dev/ttyS0");
    ::unsetenv("KORBALIND_PORTS");
}

}  // namespace
}  // namespace korbalind::serial
