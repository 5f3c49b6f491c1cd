/*
 * Checks how a serial port is described, who holds it, and what a user is told when it cannot be
 * opened. The first tests read a fixture sysfs tree or pass made-up facts straight to the text
 * functions, so they need no adapter plugged in. The later ones use live pseudo-terminals: HeldPty
 * keeps a device open in a child process, and the tests look for that child's pid in the holder
 * lookup, the open error and the command line's output. A HeldPty must report ready before its
 * path or pid is relied on.
 */
#include "serial/port_info.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "cli/ports_command.h"
#include "serial/port_advice.h"
#include "serial/posix_port.h"
#include "tests/case_name.h"
#include "tests/harness.h"

namespace korbalind::serial {
namespace {

using namespace std::chrono_literals;

// A sysfs tree with an FTDI FT232R (ttyUSB0), a CH340 (ttyUSB1), a built-in UART
// (ttyS0) and a ttyS1 with no UART behind it. /proc is left empty.
SystemRoots FixtureRoots() {
    // KORBALIND_FIXTURES has to be a string literal, because each path is built by joining
    // adjacent literals at compile time.
    return SystemRoots{KORBALIND_FIXTURES "/sysfs", KORBALIND_FIXTURES "/no-proc"};
}

// One device of the fixture tree with what reading it must give. An empty usb means the port has
// no USB adapter, and an empty latencyMs means no latency timer was found for it.
struct AdapterCase {
    std::string name;
    std::string device;
    std::string driver;
    std::optional<UsbAdapter> usb;
    std::optional<int> latencyMs;
    std::string described;
};

class FixtureAdapterTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(FixtureAdapterTest, ReadsDriverAdapterAndLatencyFromSysfs) {
    const AdapterCase& c = GetParam();
    const PortInfo info = ReadPortInfo(c.device, FixtureRoots());
    EXPECT_EQ(info.driver, c.driver);
    // This stops the test on a mismatch because the checks below dereference info.usb, which is
    // undefined when it holds nothing.
    ASSERT_EQ(info.usb.has_value(), c.usb.has_value());
    if (c.usb) {
        EXPECT_EQ(info.usb->vendorId, c.usb->vendorId);
        EXPECT_EQ(info.usb->productId, c.usb->productId);
        EXPECT_EQ(info.usb->manufacturer, c.usb->manufacturer);
        EXPECT_EQ(info.usb->product, c.usb->product);
        EXPECT_EQ(info.usb->serial, c.usb->serial);
    }
    EXPECT_EQ(info.latencyTimerMs, c.latencyMs);
    EXPECT_EQ(DescribeAdapter(info), c.described);
    // Only an adapter whose timer stays high is worth a warning.
    EXPECT_EQ(LatencyWarning(c.device, FixtureRoots()).has_value(), c.latencyMs.value_or(0) > 1);
}

// With no USB data the description falls back to the driver, as the ttyS0 row shows. The CH340 has
// a USB adapter but no latency timer, so value_or(0) > 1 is false and no warning is expected; the
// FTDI's 16 ms gives one.
const AdapterCase kAdapters[] = {
    {"Ftdi", "/dev/ttyUSB0", "ftdi_sio",
     UsbAdapter{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, 16,
     "FTDI FT232R USB UART, serial A50285BI"},
    {"Ch340WithoutSerialNumber", "/dev/ttyUSB1", "ch341-uart",
     UsbAdapter{"1a86", "7523", "", "USB2.0-Serial", ""}, std::nullopt, "USB2.0-Serial"},
    {"BuiltInUartBehindThePortLayer", "/dev/ttyS0", "serial", std::nullopt, std::nullopt,
     "driver serial"},
};
INSTANTIATE_TEST_SUITE_P(Sysfs, FixtureAdapterTest, ::testing::ValuesIn(kAdapters),
                         test::CaseName{});

// The two negative checks matter as much as the positive one: ttyS0 shows that the ttyS name alone
// does not make a phantom, and ttyUSB0 that other kinds of port are left out.
TEST(PortInfoTest, ReservedUartNameWithoutHardwareIsAPhantom) {
    EXPECT_TRUE(IsPhantomUart("ttyS1", FixtureRoots()));
    EXPECT_FALSE(IsPhantomUart("ttyS0", FixtureRoots()));
    EXPECT_FALSE(IsPhantomUart("ttyUSB0", FixtureRoots()));
}

TEST(LatencyCostTest, ReproducesTheMeasuredSharesAndFallsWithTheTimer) {
    EXPECT_NEAR(ExpectedShareOfLimit(1), 0.982, 1e-9);
    EXPECT_NEAR(ExpectedShareOfLimit(16), 0.861, 1e-9);
    // Away from the two exact values just the order and the sign are checked. A straight line
    // through them would lose about 0.008 per ms and be below zero long before 255 ms, so the
    // check for a positive share rules out that formula.
    EXPECT_GT(ExpectedShareOfLimit(2), ExpectedShareOfLimit(16));
    EXPECT_GT(ExpectedShareOfLimit(255), 0.0);
    EXPECT_LT(ExpectedShareOfLimit(255), ExpectedShareOfLimit(16));
    // 1 ms is the boundary: it gives no text, in step with the "> 1" in the fixture test above.
    EXPECT_FALSE(LatencyWarningText("/dev/ttyUSB0", 1, "f"));
    const auto warning =
        LatencyWarningText("/dev/ttyUSB0", 16, "/sys/class/tty/ttyUSB0/device/latency_timer");
    ASSERT_TRUE(warning);
    // Both shares must appear as percentages with one decimal: the current one (0.861 as 86.1 %)
    // and the one at 1 ms (0.982 as 98.2 %). The path has to be there too, so that the reader
    // knows which file to change.
    for (const char* part : {"/dev/ttyUSB0", "16 ms", "86.1 %", "98.2 %",
                             "/sys/class/tty/ttyUSB0/device/latency_timer"}) {
        EXPECT_NE(warning->find(part), std::string::npos) << part << " in " << *warning;
    }
}

// A set of access facts and a piece of text that the resulting message must contain; the rest of
// the wording is free to change.
struct PermissionCase {
    std::string name;
    AccessFacts facts;
    std::string advice;
};

class PermissionTextTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionTextTest, SaysWhatToDo) {
    const PermissionCase& c = GetParam();
    const std::string text = PermissionText("/dev/ttyUSB0", c.facts);
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos) << text;
    EXPECT_NE(text.find(c.advice), std::string::npos) << text;
}

// The first two rows differ in the fourth fact alone, and that moves the advice from joining the
// group to picking up a membership the session does not have yet. In the third row the group
// itself is no way in, so the advice is a udev rule.
const PermissionCase kPermissions[] = {
    {"NotInTheGroup",
     {false, "dialout", true, false, false, "alice"},
     "sudo usermod -aG dialout alice`, then log out and in again"},
    {"JoinedAfterLogin", {false, "dialout", true, true, false, "alice"}, "`newgrp dialout`"},
    {"GroupMayNotUseIt", {false, "root", false, false, false, "alice"}, "udev rule"},
};
INSTANTIATE_TEST_SUITE_P(Access, PermissionTextTest, ::testing::ValuesIn(kPermissions),
                         test::CaseName{});

TEST(BusyTextTest, NamesTheLockerRatherThanEveryProgramThatHasItOpen) {
    // The last field marks the holder that has the lock. With one locker in the list the others
    // are left out; with none, as in the last check, a program that merely has the port open is
    // named; with no holders at all the text points to fuser.
    const std::vector<Holder> holders{{100, "korbalind-sim", false}, {200, "minicom", true}};
    const std::string text = BusyText("/dev/ttyUSB0", holders);
    EXPECT_NE(text.find("held by minicom, pid 200"), std::string::npos) << text;
    EXPECT_EQ(text.find("korbalind-sim"), std::string::npos) << text;
    EXPECT_NE(BusyText("/dev/ttyUSB0", {}).find("fuser"), std::string::npos);
    EXPECT_NE(BusyText("/dev/ttyUSB0", {{100, "screen", false}}).find("screen, pid 100"),
              std::string::npos);
}

TEST(PortsCommandTest, ListsTheUsbFieldsOfEachAdapter) {
    const auto infos =
        ReadPortInfos({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"}, FixtureRoots());
    const std::string text = cli::PortsText(infos);
    // Each block spans several whole lines, so an extra line in between breaks the match. The
    // second goes from the driver straight to "open:", which proves that an adapter without a
    // timer gets no latency line. The COM numbers follow the order of the devices passed in.
    for (const char* line :
         {"COM.01  /dev/ttyUSB0\n  adapter: FTDI FT232R USB UART, serial A50285BI\n"
          "  USB ID: 0403:6001\n  driver: ftdi_sio\n"
          "  latency timer: 16 ms (transfers reach about 86.1 % of the line's speed)\n",
          "COM.02  /dev/ttyUSB1\n  adapter: USB2.0-Serial\n  USB ID: 1a86:7523\n"
          "  driver: ch341-uart\n  open:",
          "COM.03  /dev/ttyS0\n  driver: serial\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    const auto json = cli::PortsJson(infos)["ports"];
    // The size is asserted first because indexing a const json array past its end is undefined.
    // The same holds for a missing key, so fields without a value must be present as null, not
    // left out.
    ASSERT_EQ(json.size(), 3U);
    EXPECT_EQ(json[0]["usb"]["serial"], "A50285BI");
    EXPECT_EQ(json[0]["latency_timer_ms"], 16);
    EXPECT_EQ(json[1]["usb"]["vendor_id"], "1a86");
    EXPECT_TRUE(json[1]["latency_timer_ms"].is_null());
    EXPECT_TRUE(json[2]["usb"].is_null());
    EXPECT_EQ(json[2]["port"], "COM.03");
}

TEST(PortsCommandTest, JsonKeepsADeviceNameThatIsNotUtf8) {
    serial::PortInfo info;
    // The byte E9 opens a multi-byte UTF-8 sequence that never continues, so the name is not valid
    // UTF-8. The readable field gets the replacement character U+FFFD (EF BF BD) in its place,
    // while the hex fields keep the real byte as their final "e9".
    info.device = "/tmp/caf\xE9";
    info.kernelPath = info.device;
    const auto json = cli::PortsJson({info})["ports"][0];
    EXPECT_EQ(json["device"], "/tmp/caf\xEF\xBF\xBD");
    EXPECT_EQ(json["device_hex"], "2f746d702f636166e9");
    EXPECT_EQ(json["kernel_path_hex"], "2f746d702f636166e9");
}

// How a program holds a port: a lock on the device (as this tool does), or the tty's
// exclusive mode (as some terminal programs do).
enum class HoldBy { Lock, ExclusiveMode };

// A pseudo-terminal whose tool end a child process ("sleep") holds open, as a terminal
// program holds a port it uses.
class HeldPty {
  public:
    // Any failure leaves execed_ false instead of throwing, so callers have to check ready()
    // first.
    explicit HeldPty(HoldBy how = HoldBy::Lock) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        path_ = ::ptsname(master_);
        int ready[2];
        // Close-on-exec turns the pipe into a signal: a successful exec closes the child's write
        // end by itself, with no byte sent.
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Opened without O_CLOEXEC on purpose: the descriptor, and with it a flock, must
            // survive the exec so that sleep becomes the holder.
            const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
            const bool held =
                how == HoldBy::Lock ? ::flock(fd, LOCK_EX) == 0 : ::ioctl(fd, TIOCEXCL) == 0;
            // execlp returns only if it fails. The child then reports a byte and leaves through
            // _exit, which skips the exit handlers and buffers it copied from the test process.
            if (fd >= 0 && held) {
                ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            }
            (void)!::write(ready[1], "x", 1);
            ::_exit(1);
        }
        ::close(ready[1]);
        // End of file arrives only when every write end is closed, so the parent has to close its
        // own copy before this read or it would wait as long as sleep runs.
        char failed = 0;
        // The pipe closes without a byte once sleep runs.
        execed_ = ::read(ready[0], &failed, 1) == 0;
        ::close(ready[0]);
    }
    ~HeldPty() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    // A copy would kill the same child and close the same descriptor a second time.
    HeldPty(const HeldPty&) = delete;
    HeldPty& operator=(const HeldPty&) = delete;

    [[nodiscard]] bool ready() const { return execed_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] int pid() const { return pid_; }
    void Release() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Tells the destructor that the child is already reaped. Release needs a running child and
        // is called once: to kill(), a pid of -1 means every process the caller may signal.
        pid_ = -1;
    }

  private:
    int master_ = -1;
    int pid_ = -1;
    bool execed_ = false;
    std::string path_;
};

struct HoldCase {
    std::string name;
    HoldBy how;
};

class HolderTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HolderTest, BusyPortNamesTheProgramAndPidHoldingIt) {
    HeldPty held(GetParam().how);
    ASSERT_TRUE(held.ready());
    // One holder is expected although this process has the master open: only the child has the
    // device path itself open.
    const auto holders = FindHolders(held.path());
    ASSERT_EQ(holders.size(), 1U);
    EXPECT_EQ(holders[0].pid, held.pid());
    EXPECT_EQ(holders[0].command, "sleep");
    EXPECT_EQ(holders[0].locks, GetParam().how == HoldBy::Lock);

    PosixPort port;
    const auto opened = port.OpenPort(held.path());
    ASSERT_FALSE(opened);
    // The closing semicolon pins down the whole pid and the end of the list, so pid 12 cannot
    // match 123 and a second holder would be noticed.
    const std::string expected = "held by sleep, pid " + std::to_string(held.pid()) + ";";
    EXPECT_NE(opened.error().find("busy"), std::string::npos) << opened.error();
    // Only the holder: not this process, whose attempt had the device open too.
    EXPECT_NE(opened.error().find(expected), std::string::npos) << opened.error();

    if (GetParam().how == HoldBy::Lock) {
        // (A pty keeps exclusive mode for as long as its other end is open.)
        held.Release();
        EXPECT_TRUE(port.OpenPort(held.path())) << "free again once the holder is gone";
    }
}

const HoldCase kHolds[] = {{"Lock", HoldBy::Lock}, {"ExclusiveMode", HoldBy::ExclusiveMode}};
INSTANTIATE_TEST_SUITE_P(Pty, HolderTest, ::testing::ValuesIn(kHolds), test::CaseName{});

TEST(PermissionTest, UserOutsideThePortsGroupIsToldHowToJoinIt) {
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || dialout == nullptr) {
        GTEST_SKIP() << "needs root (to hand the pty to group dialout) and a dialout group";
    }
    HeldPty pty;
    ASSERT_TRUE(pty.ready());
    // With the child gone no lock is left, so a refusal can only come from the permissions. The
    // master stays open, which keeps the device node there for chown and chmod.
    pty.Release();
    ASSERT_EQ(::chown(pty.path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(pty.path().c_str(), 0660), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // As nobody, who is in no group of the port.
        std::string message = "could not become nobody";
        // The order matters: dropping groups and changing the group need root, so setuid, which
        // gives root up for good, comes last. Doing this in a child leaves the test process as
        // root.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            PosixPort port;
            const auto opened = port.OpenPort(pty.path());
            message = opened ? "opened" : opened.error();
        }
        (void)!::write(answer[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string message;
    char chunk[512];
    // One read may return only part of the message, so this collects until the child's exit closes
    // the last write end.
    for (ssize_t n; (n = ::read(answer[0], chunk, sizeof chunk)) > 0;) {
        message.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(message.find("no permission to open " + pty.path()), std::string::npos) << message;
    EXPECT_NE(message.find("`sudo usermod -aG dialout nobody`"), std::string::npos) << message;
}

// The command line, with COM.01 on a held pty.
class HeldPortCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(held_.ready());
        ::setenv("KORBALIND_PORTS", held_.path().c_str(), 1);
    }
    // The variable belongs to the whole test process, so it must not stay set for the tests that
    // follow.
    void TearDown() override { ::unsetenv("KORBALIND_PORTS"); }
    HeldPty held_;
};

TEST_F(HeldPortCliTest, PortsListsThePtyWithItsHolder) {
    const auto result = test::RunCli({"ports", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);
    ASSERT_EQ(json["ports"].size(), 1U);
    const auto& port = json["ports"][0];
    EXPECT_EQ(port["port"], "COM.01");
    EXPECT_EQ(port["device"], held_.path());
    EXPECT_EQ(port["driver"], "pty_slave");
    EXPECT_TRUE(port["exists"]);
    EXPECT_TRUE(port["usb"].is_null());
    ASSERT_EQ(port["holders"].size(), 1U);
    EXPECT_EQ(port["holders"][0]["pid"], held_.pid());
    EXPECT_EQ(port["holders"][0]["command"], "sleep");

    const auto text = test::RunCli({"ports"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("COM.01  " + held_.path() + "\n  driver: pty_slave\n"),
              std::string::npos)
        << text.out;
}

TEST_F(HeldPortCliTest, DownloadToABusyPortNamesTheHolderAndSendsNothing) {
    const std::string image = ::testing::TempDir() + "/held_port.dld";
    ASSERT_EQ(test::RunCli({"sample", image, "--force"}).exitCode, 0);
    const auto result = test::RunCli({"download", "--port", "COM.01", image});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("held by sleep, pid " + std::to_string(held_.pid())),
              std::string::npos)
        << result.err;
}

TEST_F(HeldPortCliTest, UnknownComNameListsWhatTheListHas) {
    const auto result = test::RunCli({"download", "--port", "COM.04", "x.dld"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("COM.04"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("COM.01 " + held_.path() + " (pseudo-terminal)"), std::string::npos)
        << result.err;
}

// A simulated receiver holds the master side of its pseudo-terminal (and often the tool
// end too, to keep the line up): it is the line's other end, not a program competing
// for the receiver's bytes.
TEST(HoldsOtherEndTest, ThePtyMastersHolderIsTheOtherEnd) {
    const auto openMaster = [](std::string& slave) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            // ptsname returns a static buffer that the next call overwrites, hence the copy. On
            // failure the string stays empty, which is what the assertions below look for.
            slave = ::ptsname(master);
        }
        return master;
    };
    std::string mine;
    std::string other;
    const int master = openMaster(mine);
    // Both are opened before either is closed; otherwise the second could be given the first one's
    // freed number and both paths would be the same.
    const int otherMaster = openMaster(other);
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(other.empty());
    ::close(otherMaster);  // another pty, whose master nobody holds any more
    EXPECT_TRUE(HoldsOtherEnd(::getpid(), mine));
    EXPECT_FALSE(HoldsOtherEnd(::getpid(), other));
    EXPECT_FALSE(HoldsOtherEnd(::getpid(), "/dev/null"));
    ::close(master);
    // The same path and pid now give the opposite answer, so the result depends on the master
    // being open at this moment.
    EXPECT_FALSE(HoldsOtherEnd(::getpid(), mine));
}

}  // namespace
}  // namespace korbalind::serial
