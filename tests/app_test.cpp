// The desktop window on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <functional>
#include <sstream>

#include "app/About.h"
#include "app/Main.h"
#include "app/command_line.h"
#include "app/single_instance.h"
#include "core/version.h"
#include "dld/sample.h"
#include "sim/sim_wire.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind::app {
namespace {

using namespace std::chrono_literals;

// Runs check every few milliseconds while the window's run pumps events, until it
// returns true once.
void WhenTrue(const std::function<bool()>& check) {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (check()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
}

bool LampOpen(const FormMain& w) {
    return w.Shape_ComState->property("lampOpen").toBool();
}

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv("KORBALIND_PORTS"); }
    test::ScratchDir dir_;
};

TEST_F(AppTest, StartUpState) {
    FormMain w(QString::fromStdString(dir_.dir().string()));
    EXPECT_EQ(w.windowTitle(), "[MIRVANE 4.2.18]");
    ASSERT_EQ(w.CB_Com->count(), 10);
    EXPECT_EQ(w.CB_Com->itemText(0), "COM.01");
    EXPECT_EQ(w.CB_Com->itemText(9), "COM.10");
    EXPECT_EQ(w.CB_Com->currentIndex(), 0);
    ASSERT_EQ(w.CB_Upg->count(), 1);
    EXPECT_EQ(w.CB_Upg->itemText(0), "Upload");
    EXPECT_TRUE(w.P_VerInfo->isHidden());
    EXPECT_TRUE(w.LB_Info->isHidden());
    EXPECT_TRUE(w.Info.panel->isHidden());
    EXPECT_TRUE(w.Close2.panel->isHidden());
    EXPECT_FALSE(w.P_But->isHidden());
    EXPECT_FALSE(LampOpen(w));
    EXPECT_FALSE(w.port().PortOpen());
    EXPECT_EQ(w.Label3->text(), "Baudrates:");
    EXPECT_EQ(w.E_Bau->text(), "115200[bps]");
    for (QLineEdit* box : {w.E_FileName, w.E_Start, w.E_Bau, w.E_Ident, w.E_Manu, w.E_StbSn}) {
        EXPECT_TRUE(box->isReadOnly());
    }
    EXPECT_TRUE(w.E_FileName->text().isEmpty());
    EXPECT_TRUE(w.E_Start->text().isEmpty());
    EXPECT_FALSE(w.HWInfo.button->isEnabled());
    EXPECT_EQ(w.height() + FormMain::kFrameHeight, 335);
    EXPECT_EQ(w.width(), 447);
    EXPECT_EQ(w.Open.button->text(), "Open");
    EXPECT_EQ(w.Start.button->text(), "Start");
    EXPECT_EQ(w.Reset.button->text(), "Reset");
    EXPECT_EQ(w.Close1.button->text(), "Close");
}

TEST_F(AppTest, InfoTogglesTheLogAndTheHeight) {
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.SB_InfoClick();
    EXPECT_FALSE(w.LB_Info->isHidden());
    EXPECT_EQ(w.height() + FormMain::kFrameHeight, 463);
    w.SB_InfoClick();
    EXPECT_TRUE(w.LB_Info->isHidden());
    EXPECT_EQ(w.height() + FormMain::kFrameHeight, 330);
}

TEST_F(AppTest, OpenLoadsTheHeaderAndDetailToggles) {
    auto image = dld::MakeSampleImage(1, 100, 1);
    image[52] = 4;
    test::WriteBytes(dir_.Path("a.dld"), image);
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.SetDialogAnswers([this](bool) { return QString::fromStdString(dir_.Path("a.dld")); });
    w.SB_OpenClick();
    EXPECT_EQ(w.E_FileName->text().toStdString(), dir_.Path("a.dld"));
    EXPECT_EQ(w.E_Manu->text(), "MIRVANE");
    EXPECT_EQ(w.E_Ident->text(), "1");
    EXPECT_TRUE(w.HWInfo.button->isEnabled());
    w.SB_HWInfoClick();
    EXPECT_FALSE(w.P_DetailInfo->isHidden());
    EXPECT_EQ(w.HWInfo.button->text(), "Hide");
    EXPECT_EQ(w.L_Name->text(), "QZ-LARK-2S-VER1.0");
    EXPECT_EQ(w.L_Detail->text(), "2 DVB-S2, 2 CARD, 1 NET, 1 USB, 1 SATA, 1 HDMI");
    w.SB_HWInfoClick();
    EXPECT_TRUE(w.P_DetailInfo->isHidden());
    EXPECT_EQ(w.HWInfo.button->text(), "Detail");

    w.SB_HWInfoClick();
    w.SB_ResetClick();  // also hides the detail panel and clears the header
    EXPECT_TRUE(w.P_DetailInfo->isHidden());
    EXPECT_EQ(w.HWInfo.button->text(), "Detail");
    EXPECT_FALSE(w.HWInfo.button->isEnabled());
    EXPECT_TRUE(w.E_Manu->text().isEmpty());
    EXPECT_TRUE(w.E_FileName->text().isEmpty());
    EXPECT_EQ(w.header().header.bytes, dld::DownloadHeader{}.bytes);
}

TEST_F(AppTest, FileGivenAtStartIsOpenedAsOpenWould) {
    test::WriteBytes(dir_.Path("given.dld"), dld::MakeSampleImage(1, 100, 1));
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.OpenGivenFile(QString::fromStdString(dir_.Path("given.dld")));
    EXPECT_EQ(w.E_FileName->text().toStdString(), dir_.Path("given.dld"));
    EXPECT_EQ(w.E_Manu->text(), "MIRVANE");
    EXPECT_TRUE(w.HWInfo.button->isEnabled());
}

struct CommandLineCase {
    const char* name;
    QStringList arguments;  // as Qt leaves them, the program first
    const char* file;       // expected file, or nullptr for an error
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AtMostOneFileAndNoUnknownOption) {
    const auto file = FileToOpen(GetParam().arguments);
    if (GetParam().file == nullptr) {
        ASSERT_FALSE(file);
        EXPECT_FALSE(file.error().empty());
    } else {
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file.value(), GetParam().file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(CommandLineCase{"none", {"Korbalind"}, ""},
                      CommandLineCase{
                          "one_file", {"Korbalind", "/media/a b.dld"}, "/media/a b.dld"},
                      CommandLineCase{"two_files", {"Korbalind", "a.dld", "b.dld"}, nullptr},
                      CommandLineCase{"unknown_option", {"Korbalind", "--flash"}, nullptr}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(CommandLineTest, HelpAndVersionAnswerWithoutAWindow) {
    std::array<char*, 2> version{const_cast<char*>("Korbalind"), const_cast<char*>("--version")};
    std::ostringstream out;
    EXPECT_EQ(AnswerWithoutWindow(version, out), 0);
    EXPECT_EQ(out.str(), std::string("Korbalind ") + kVersion + "\n");
    std::array<char*, 2> help{const_cast<char*>("Korbalind"), const_cast<char*>("--help")};
    out.str("");
    EXPECT_EQ(AnswerWithoutWindow(help, out), 0);
    EXPECT_EQ(out.str().rfind("Usage: Korbalind [FILE]\n", 0), 0U) << out.str();
    std::array<char*, 2> file{const_cast<char*>("Korbalind"), const_cast<char*>("a.dld")};
    EXPECT_EQ(AnswerWithoutWindow(file, out), std::nullopt);
}

TEST_F(AppTest, TypingIntoTheIdentBoxChangesTheHeaderInMemoryOnly) {
    const auto image = dld::MakeSampleImage(1, 100, 1);
    test::WriteBytes(dir_.Path("a.dld"), image);
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.SetDialogAnswers([this](bool) { return QString::fromStdString(dir_.Path("a.dld")); });
    w.SB_OpenClick();
    w.E_Ident->setReadOnly(false);  // as after a pass
    w.E_Ident->selectAll();
    QTest::keyClick(w.E_Ident, Qt::Key_A);  // filtered out
    EXPECT_EQ(w.E_Ident->text(), "1");
    QTest::keyClick(w.E_Ident, Qt::Key_0);
    EXPECT_EQ(w.E_Ident->text(), "0");
    EXPECT_EQ(w.header().header.bytes[3], 0);
    EXPECT_EQ(w.header().show.ident, 0);
    EXPECT_TRUE(w.header().header.ChecksumValid());
    EXPECT_EQ(test::ReadBytes(dir_.Path("a.dld")), image);
}

TEST_F(AppTest, StepProgressWrapsPastItsMaximum) {
    FormMain w(QString::fromStdString(dir_.dir().string()));
    for (int i = 0; i < 3; ++i)
        w.StepProgress(3, 1);
    EXPECT_EQ(w.ProgressBarMain->value(), 3);
    w.StepProgress(3, 1);
    EXPECT_EQ(w.ProgressBarMain->value(), 1);
}

TEST_F(AppTest, ExecutableIsCopiedUnderItsSecondName) {
    test::WriteBytes(dir_.Path("Korbalind"), {1, 2, 3});
    { FormMain w(QString::fromStdString(dir_.dir().string())); }
    EXPECT_EQ(test::ReadBytes(dir_.Path("MIRVANE_STi710X")), (std::vector<std::uint8_t>{1, 2, 3}));
    test::ScratchDir empty;
    { FormMain w(QString::fromStdString(empty.dir().string())); }
    EXPECT_FALSE(std::filesystem::exists(empty.Path("MIRVANE_STi710X")));
}

TEST(SecondNameTest, NotMadeInAnInstalledProgramsFolder) {
    EXPECT_TRUE(MakesSecondName("/home/tech/korbalind/build/app"));
    EXPECT_TRUE(MakesSecondName("/opt/korbalind"));
    EXPECT_FALSE(MakesSecondName("/usr/bin"));
    EXPECT_FALSE(MakesSecondName("/usr/local/bin"));
    EXPECT_FALSE(MakesSecondName("/usr/local/../bin"));
}

TEST_F(AppTest, AboutShowsTheWholeHistoryEachTime) {
    for (int round = 0; round < 2; ++round) {
        FormAbout about;
        ASSERT_EQ(about.ListBox_Modif->count(), 46);
        EXPECT_EQ(about.windowTitle(), "About Upgrade");
        EXPECT_EQ(about.ListBox_Modif->item(0)->text(),
                  "     Data                                Modification ");
        EXPECT_EQ(about.ListBox_Modif->item(1)->text(), "");
        EXPECT_EQ(about.ListBox_Modif->item(2)->text(), " 2005.10.18 :   Win API.");
        EXPECT_EQ(about.ListBox_Modif->item(8)->text(),
                  " 2006.08.08 :   Modified \"Ident for nocheck\" Bug.");
        EXPECT_EQ(
            about.ListBox_Modif->item(26)->text(),
            "                           clean some have no useful code, this edition support");
        EXPECT_EQ(about.ListBox_Modif->item(45)->text(),
                  " 2009.03.13[Korbalind 4.2.18] :   del upgrade function in the mirvane).");
    }
}

// A download run from the window against a simulated receiver on COM.01.
class AppRunTest : public AppTest {
  protected:
    void UsePorts(const std::string& ports) { ::setenv("KORBALIND_PORTS", ports.c_str(), 1); }
    void ChooseImage(FormMain& w) {
        test::WriteBytes(dir_.Path("img.dld"), dld::MakeSampleImage(3, 40000, 2));
        w.SetDialogAnswers([this](bool) { return QString::fromStdString(dir_.Path("img.dld")); });
        w.SB_OpenClick();
    }
};

TEST_F(AppRunTest, ControlsLockDuringASequenceAndResetEndsTheRun) {
    sim::SimOptions options;
    options.flashDelayMs = 100;
    test::RunningSim sim(options);
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    bool lockedDuringSequence = false;
    bool unlockedAfterPass = false;
    WhenTrue([&] {
        if (w.E_Start->text().startsWith("Erase flash...")) {
            lockedDuringSequence = !w.CB_Com->isEnabled() && !w.Start.panel->isEnabled() &&
                                   !w.Open.panel->isEnabled() && LampOpen(w);
        }
        if (!sim.sim().Sessions().empty()) {
            if (w.E_Start->text() == "Connectting...") {
                unlockedAfterPass = w.CB_Com->isEnabled();
                w.SB_ResetClick();
                return true;
            }
        }
        return false;
    });
    w.SB_StaClick();  // returns when the run has ended
    EXPECT_TRUE(lockedDuringSequence);
    EXPECT_TRUE(unlockedAfterPass);
    EXPECT_FALSE(w.running());
    EXPECT_FALSE(w.port().PortOpen());
    EXPECT_FALSE(LampOpen(w));
    EXPECT_TRUE(w.E_Start->text().isEmpty());
    EXPECT_TRUE(w.Start.panel->isEnabled());
    EXPECT_TRUE(w.CB_Com->isEnabled());
    ASSERT_GE(sim.sim().Sessions().size(), 1U);
    EXPECT_EQ(sim.sim().Sessions()[0].image, test::ReadBytes(dir_.Path("img.dld")));
}

TEST_F(AppRunTest, ResetDuringEraseEndsTheSequenceWithItsText) {
    sim::SimOptions options;
    options.flashDelayMs = 5000;
    test::RunningSim sim(options);
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    WhenTrue([&] {
        if (w.E_Start->text() != "Erase flash...")
            return false;
        w.SB_ResetClick();
        return true;
    });
    const auto start = std::chrono::steady_clock::now();
    w.SB_StaClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(w.E_Start->text(), "Erase flash failed!");
    EXPECT_FALSE(w.port().PortOpen());
    EXPECT_TRUE(w.CB_Upg->isEnabled());
}

TEST_F(AppRunTest, PortChoiceDuringTheConnectWaitMovesTheWait) {
    sim::SimWire silent;
    ASSERT_TRUE(silent.Create(0, nullptr));
    test::RunningSim sim({});
    UsePorts(silent.DevicePath() + ":" + sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    int stage = 0;
    WhenTrue([&] {
        if (stage == 0 && w.E_Start->text() == "Connectting...") {
            w.CB_Com->setCurrentIndex(1);
            w.CB_ComSelect(1);
            stage = 1;
        }
        if (stage == 1 && !sim.sim().Sessions().empty()) {
            w.SB_ResetClick();
            return true;
        }
        return false;
    });
    w.SB_StaClick();
    const auto sessions = sim.sim().Sessions();
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions[0].completed);
    EXPECT_EQ(silent.bytesFromTool(), 0U);
}

TEST_F(AppRunTest, StartWithoutAFileSaysSo) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.SB_StaClick();
    EXPECT_EQ(w.E_Start->text(), "Can not open Upload file!");
    EXPECT_TRUE(LampOpen(w));  // the port was opened first, and stays open
}

TEST_F(AppRunTest, PortTooltipsAreReadAgainEachTimeTheListOpens) {
    sim::SimWire first;
    sim::SimWire second;
    ASSERT_TRUE(first.Create(0, nullptr));
    ASSERT_TRUE(second.Create(0, nullptr));
    UsePorts(first.DevicePath());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    const auto tip = [&w](int item) {
        return w.CB_Com->itemData(item, Qt::ToolTipRole).toString();
    };
    EXPECT_TRUE(tip(0).startsWith(QString::fromStdString(first.DevicePath())))
        << tip(0).toStdString();
    EXPECT_TRUE(tip(0).contains("pseudo-terminal")) << tip(0).toStdString();
    EXPECT_EQ(tip(1), "no device");

    // Another adapter appears while the window runs.
    UsePorts(first.DevicePath() + ":" + second.DevicePath());
    w.CB_Com->showPopup();
    w.CB_Com->hidePopup();
    EXPECT_TRUE(tip(1).startsWith(QString::fromStdString(second.DevicePath())))
        << tip(1).toStdString();

    // An item with no device says so, and what the list has, on the lamp.
    w.CB_Com->setCurrentIndex(5);
    w.CB_ComSelect(5);
    const QString lamp = w.Shape_ComState->toolTip();
    EXPECT_TRUE(lamp.contains("COM.06")) << lamp.toStdString();
    EXPECT_TRUE(lamp.contains(QString::fromStdString("COM.02 " + second.DevicePath())))
        << lamp.toStdString();
}

TEST_F(AppRunTest, BusyPortLeavesItsReasonOnTheLampAndInTheLog) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    serial::PosixPort other;
    ASSERT_TRUE(other.OpenPort(sim.device()));
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.CB_ComSelect(0);
    EXPECT_FALSE(LampOpen(w));
    EXPECT_TRUE(w.Shape_ComState->toolTip().contains("busy"))
        << w.Shape_ComState->toolTip().toStdString();
    ASSERT_EQ(w.LB_Info->count(), 1);
    EXPECT_EQ(w.LB_Info->item(0)->text(), w.Shape_ComState->toolTip());
    EXPECT_TRUE(w.E_Start->text().isEmpty());  // the status line stays as it was
}

TEST(SingleInstanceTest, SecondStartActivatesTheFirst) {
    const QString name = InstanceSocketName(QString("[TEST %1]").arg(::getpid()));
    SingleInstance first(name);
    ASSERT_TRUE(first.Acquire());
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    SingleInstance second(name);
    EXPECT_FALSE(second.Acquire());
    for (int i = 0; i < 100 && activations == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstanceTest, StaleSocketOfACrashedInstanceIsRecovered) {
    const QString name = InstanceSocketName(QString("[STALE %1]").arg(::getpid()));
    const QString path = QDir::temp().filePath(name);
    // A socket file that nobody listens on, as a crashed first instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.toLocal8Bit().constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
    SingleInstance instance(name);
    EXPECT_TRUE(instance.Acquire());
}

}  // namespace
}  // namespace korbalind::app

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
