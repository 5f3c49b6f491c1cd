// The Win32 serial layer's parts that need no serial line: port names, line settings,
// and the refusals of a port that is not open. The conversation over a line is tested
// from Linux, with the Windows command line under Wine (windows_cli_test).
#include "serial/win32_port.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <thread>

#include "serial/dcb_settings.h"
#include "serial/port_advice.h"
#include "serial/port_info.h"
#include "serial/port_names.h"
#include "serial/stop_signal.h"
#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind::serial {
namespace {

// Calls the serial layer directly and compares the results with fixed expectations, largely for
// names and ports that must be refused. Port names run through a table, with an environment
// variable set for each case and removed after it. Line settings are computed from a filled-in DCB
// without opening a device. The port tests check that a refusal leaves the object closed with
// handle -1, and the stop signal is checked both through its methods and through the Windows event
// behind it.
struct NameCase {
    const char* name;
    const char* port;
    const char* portsVariable;  // nullptr: not set
    // nullopt: the name must not resolve.
    std::optional<std::string> device;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class PortNameTest : public ::testing::TestWithParam<NameCase> {
  protected:
    // An empty value makes _putenv remove the variable, so one case's list does not reach the next
    // test in this process.
    void TearDown() override { ::_putenv("KORBALIND_PORTS="); }
};

TEST_P(PortNameTest, ResolvesToTheDeviceName) {
    // A null portsVariable becomes an empty value, which removes the variable; a list set in the
    // calling shell therefore does not disturb the case.
    const auto& c = GetParam();
    ::_putenv(("KORBALIND_PORTS=" + std::string(c.portsVariable ? c.portsVariable : "")).c_str());
    EXPECT_EQ(ResolvePort(c.port), c.device);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(
        NameCase{"First", "COM.01", nullptr, "\\\\.\\COM1"},
        NameCase{"Tenth", "COM.10", nullptr, "\\\\.\\COM10"},
        NameCase{"WithoutDot", "COM10", nullptr, "\\\\.\\COM10"},
        NameCase{"NumberOnly", "3", nullptr, "\\\\.\\COM3"},
        // Beyond the list's ten, a number names that COM port itself.
        NameCase{"BeyondTheList", "COM.11", nullptr, "\\\\.\\COM11"},
        NameCase{"AboveTen", "COM14", nullptr, "\\\\.\\COM14"},
        NameCase{"AboveTenLowerCase", "com256", nullptr, "\\\\.\\COM256"},
        NameCase{"BeyondThePortDatabase", "COM4097", nullptr, std::nullopt},
        NameCase{"NotANumber", "COM1x", nullptr, std::nullopt},
        NameCase{"LetterAfterNumber", "COM1a", nullptr, std::nullopt},
        NameCase{"MixedCase", "Com3", nullptr, "\\\\.\\COM3"},
        NameCase{"MixedCaseAboveTen", "cOm14", nullptr, "\\\\.\\COM14"},
        NameCase{"SpaceBeforeNumber", "COM 3", nullptr, std::nullopt},
        NameCase{"SignBeforeNumber", "COM+3", nullptr, std::nullopt},
        NameCase{"NegativeNumber", "COM-3", nullptr, std::nullopt},
        NameCase{"HugeNumber", "COM99999999999999999999", nullptr, std::nullopt},
        NameCase{"ZeroWithoutDot", "COM0", nullptr, std::nullopt},
        NameCase{"Zero", "COM.00", nullptr, std::nullopt},
        NameCase{"DevicePath", "\\\\.\\COM27", nullptr, "\\\\.\\COM27"},
        NameCase{"FromVariable", "COM.02", "\\\\.\\COM7;\\\\.\\COM12", "\\\\.\\COM12"},
        NameCase{"BeyondVariable", "COM.03", "\\\\.\\COM7;\\\\.\\COM12", std::nullopt}),
    test::CaseName());

// A name beyond the port database is refused with the names that work, COM14 among them.
TEST(PortNameTest, RefusalNamesTheNumberedPorts) {
    EXPECT_NE(
        UnknownPortText("COM4097").find("(COM.01 to COM.10, COM1 to COM4096, or a device path)"),
        std::string::npos)
        << UnknownPortText("COM4097");
}

TEST(PortNameTest, ListsTenItems) {
    // The index counts from 0 but the name from 1, padded to two digits.
    EXPECT_EQ(PortItemName(0), "COM.01");
    EXPECT_EQ(PortItemName(9), "COM.10");
    EXPECT_EQ(PortDevices().size(), 10U);
}

TEST(DcbSettingsTest, SetsTheLineAndTurnsOffEverythingThatChangesBytes) {
    DCB reported{};
    reported.DCBlength = sizeof reported;
    reported.BaudRate = CBR_9600;
    reported.ByteSize = 7;
    reported.Parity = ODDPARITY;
    reported.StopBits = TWOSTOPBITS;
    reported.fOutxCtsFlow = TRUE;
    reported.fOutxDsrFlow = TRUE;
    reported.fDtrControl = DTR_CONTROL_HANDSHAKE;
    reported.fRtsControl = RTS_CONTROL_HANDSHAKE;
    reported.fDsrSensitivity = TRUE;
    reported.fOutX = TRUE;
    reported.fInX = TRUE;
    reported.XonChar = 0;  // equal characters, which SetCommState refuses
    reported.XoffChar = 0;
    reported.fErrorChar = FALSE;
    reported.ErrorChar = '?';
    reported.fNull = TRUE;
    reported.fAbortOnError = TRUE;
    reported.XonLim = 123;

    const DCB dcb = MakeLineSettings(reported);
    EXPECT_EQ(dcb.BaudRate, 115200U);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_TRUE(dcb.fParity);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    // The modem lines stay as the port had them.
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_FALSE(dcb.fDsrSensitivity);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
    // A parity error gives 0x00, the byte Linux delivers for it.
    EXPECT_TRUE(dcb.fErrorChar);
    EXPECT_EQ(dcb.ErrorChar, 0);
    EXPECT_FALSE(dcb.fNull);
    EXPECT_FALSE(dcb.fAbortOnError);
    EXPECT_EQ(dcb.XonLim, 123);  // settings the line does not depend on stay as reported
}

TEST(Win32PortInfoTest, UndefinedComNameIsMissingAndClaimsNoHolders) {
    // The test relies on the machine having no COM250.
    const auto info = serial::ReadPortInfo("\\\\.\\COM250");
    EXPECT_FALSE(info.exists);
    EXPECT_FALSE(info.access.mayOpen);
    EXPECT_EQ(info.kernelPath, info.device);
    EXPECT_FALSE(info.usb.has_value());
    EXPECT_FALSE(info.holdersKnown);  // "no process" would be a claim Windows cannot back
}

TEST(Win32PortTest, MissingPortIsNamedInTheRefusal) {
    Win32Port port;
    const auto opened = port.OpenPort("\\\\.\\COM199");
    ASSERT_FALSE(opened);
    // The refusal goes on to say which ports there are.
    EXPECT_EQ(
        opened.error().rfind(
            "no serial port \\\\.\\COM199: check the name and that the adapter is plugged in; ", 0),
        0U)
        << opened.error();
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(port.PortHandle(), -1);
}

// Windows opens ordinary files and ports through the same call, so a successful open alone does
// not prove a port. The refusal must name the file and leave no handle behind.
TEST(Win32PortTest, AFileIsNotASerialPort) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("plain.bin"), {1, 2, 3});
    Win32Port port;
    const auto opened = port.OpenPort(dir.Path("plain.bin"));
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("plain.bin"), std::string::npos) << opened.error();
    EXPECT_EQ(port.PortHandle(), -1);
}

TEST(StopSignalTest, TheEventStaysSignalledFromTheRequestUntilClear) {
    StopSignal stop;
    const auto event = reinterpret_cast<HANDLE>(stop.WaitHandle());
    ASSERT_NE(stop.WaitHandle(), -1);
    // A timeout of 0 only polls the event and does not block.
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The request comes from a second thread so that WaitFor can be woken while it blocks. If the
    // request wins the race, the wait finds the event already set; both orders pass.
    std::thread requester([&stop] { stop.Request(); });
    // Every waiter sees it, not only the first (a manual-reset event).
    EXPECT_TRUE(stop.WaitFor(std::chrono::seconds(30)));
    requester.join();
    // Polled twice on purpose: an event that resets itself would satisfy the first wait and time
    // out on the second.
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(stop.Requested());
    // Clear has to reset the flag and the event together, so that the same object can serve
    // another run.
    stop.Clear();
    EXPECT_FALSE(stop.Requested());
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(stop.WaitFor(std::chrono::milliseconds(20)));
}

TEST(Win32PortTest, ClosedPortRefusesReadsAndWrites) {
    Win32Port port;
    std::array<std::uint8_t, 4> buffer{1, 2, 3, 4};
    EXPECT_FALSE(port.WritePort(buffer));
    EXPECT_FALSE(port.ReadPort(buffer));
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(port.PurgePort());
    port.WaitInput(1, std::chrono::milliseconds(5));  // returns at once
    port.ClosePort();
    EXPECT_FALSE(port.PortOpen());
}

}  // namespace
}  // namespace korbalind::serial
