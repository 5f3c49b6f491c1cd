// The window's pieces that differ on Windows: the second name and the single instance's
// pipe.
#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QString>
#include <ostream>
#include <string>

#include "app/port_list.h"
#include "app/second_name.h"
#include "app/single_instance.h"
#include "tests/test_util.h"

namespace korbalind::app {
namespace {

struct SecondNameCase {
    const char* name;
    QString folder;
    bool makes;
};

void PrintTo(const SecondNameCase& c, std::ostream* out) {
    *out << c.name;
}

class SecondNameTest : public ::testing::TestWithParam<SecondNameCase> {};

TEST_P(SecondNameTest, OnlyInAFolderOfTheUserNotInProgramFiles) {
    EXPECT_EQ(MakesSecondName(GetParam().folder), GetParam().makes)
        << GetParam().folder.toStdString();
}

QString ScratchFolder() {
    static const test::ScratchDir scratch;
    return QString::fromStdString(scratch.dir().string());
}

// The 8.3 name of a folder (C:\PROG~FBU for Program Files): one way of starting the
// program whose path text no longer says Program Files.
QString ShortName(const QString& folder) {
    const QString native = QDir::toNativeSeparators(folder);
    std::wstring shortName(MAX_PATH, L'\0');
    const DWORD length = ::GetShortPathNameW(reinterpret_cast<const wchar_t*>(native.utf16()),
                                             shortName.data(), MAX_PATH);
    return length > 0 && length < MAX_PATH
               ? QString::fromWCharArray(shortName.data(), static_cast<int>(length))
               : native;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SecondNameTest,
    ::testing::Values(
        SecondNameCase{"users_folder", ScratchFolder(), true},
        SecondNameCase{"program_files", qEnvironmentVariable("ProgramFiles") + "\\Korbalind",
                       false},
        SecondNameCase{"program_files_slashes",
                       QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles")).toUpper() +
                           "/Korbalind/",
                       false},
        SecondNameCase{"program_files_short_name",
                       ShortName(qEnvironmentVariable("ProgramFiles")) + "\\Common Files", false},
        SecondNameCase{"windows", qEnvironmentVariable("SystemRoot"), false},
        SecondNameCase{"missing", ScratchFolder() + "/gone", false}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Pipe names are one namespace for all users and sessions of a computer: the name holds
// who listens.
TEST(SingleInstanceTest, PipeNameCarriesTheUserAndTheSession) {
    const QString name = InstanceServerName("C:/unused", InstanceSocketName("[MIRVANE 4.2.18]"));
    EXPECT_TRUE(name.startsWith("korbalind-MIRVANE4.2.18-S-1-")) << name.toStdString();
    EXPECT_FALSE(name.contains('\\')) << name.toStdString();
}

// The same user logged on twice (a terminal server) has a window in each session: the
// lock is the session's own, as the pipe is.
TEST(SingleInstanceTest, LockFolderIsThisSessionsOwn) {
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    const auto folder = PrivateRuntimeDir();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->endsWith("/Korbalind/session-" + QString::number(session)))
        << folder->toStdString();
}

// The test prefix declares COM1 to COM16 (scripts/wine-run), as Windows lists a USB
// adapter's COM14 in HARDWARE\DEVICEMAP\SERIALCOMM.
TEST(PortListTest, KeepsTheTenAndAddsThePresentPortsAboveThem) {
    const QByteArray ports = qgetenv("KORBALIND_PORTS");
    qunsetenv("KORBALIND_PORTS");
    PortList list;
    list.RefreshPorts();
    ASSERT_GT(list.count(), 10);
    EXPECT_EQ(list.itemText(0), "COM.01");
    EXPECT_EQ(list.itemText(9), "COM.10");
    EXPECT_EQ(list.findText("COM1"), -1);  // the ten are not listed twice
    const int com14 = list.findText("COM14");
    ASSERT_GT(com14, 9);
    EXPECT_LT(list.findText("COM11"), com14);
    EXPECT_TRUE(list.itemData(com14, Qt::ToolTipRole).toString().contains("\\\\.\\COM14"));
    // Choosing it keeps it chosen when the list is read again.
    list.setCurrentIndex(com14);
    list.RefreshPorts();
    EXPECT_EQ(list.currentText(), "COM14");
    if (!ports.isNull()) {
        qputenv("KORBALIND_PORTS", ports);
    }
}

}  // namespace
}  // namespace korbalind::app
