// The desktop window on Qt's offscreen platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "app/About.h"
#include "app/Main.h"
#include "app/command_line.h"
#include "app/details_view.h"
#include "app/reason_first.h"
#include "app/run_report.h"
#include "app/single_instance.h"
#include "app/stop_signals.h"
#include "core/version.h"
#include "dld/header.h"
#include "dld/sample.h"
#include "jobs/job_location.h"
#include "link/run_context.h"
#include "serial/posix_port.h"
#include "sim/sim_wire.h"
#include "tests/harness.h"
#include "tests/pg_server.h"
#include "tests/test_util.h"

namespace korbalind::app {
namespace {

using namespace std::chrono_literals;

// Runs check every few milliseconds while the window's run pumps events, until it
// returns true once. With no interval it runs at every turn of the event loop, so a
// state the run shows for a single pump is not missed.
void WhenTrue(const std::function<bool()>& check, int intervalMs = 5) {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (check()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(intervalMs);
}

// True when some pixel of the widget as rendered has exactly this colour.
bool ShowsColour(QWidget* widget, QColor colour) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                return true;
        }
    }
    return false;
}

const QColor kNavy(0, 0, 128);

bool LampOpen(const FormMain& w) {
    return w.Shape_ComState->property("lampOpen").toBool();
}

// A line that holds the reason and, when a path is wanted, ends with that path after it.
bool SaysReasonFirst(const QStringList& lines, const QString& reason, const QString& path) {
    for (const QString& line : lines) {
        const auto at = line.indexOf(reason);
        if (at >= 0 && (path.isEmpty() || (line.endsWith(path) && at < line.size() - path.size())))
            return true;
    }
    return false;
}

QStringList LogLines(const FormMain& w) {
    QStringList lines;
    for (int i = 0; i < w.LB_Info->count(); ++i)
        lines << w.LB_Info->item(i)->text();
    return lines;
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
    w.SetDialogAnswers(
        [this](bool, const QString&) { return QString::fromStdString(dir_.Path("a.dld")); });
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

TEST_F(AppTest, TypingIntoTheIdentBoxChangesTheHeaderInMemoryOnly) {
    const auto image = dld::MakeSampleImage(1, 100, 1);
    test::WriteBytes(dir_.Path("a.dld"), image);
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.SetDialogAnswers(
        [this](bool, const QString&) { return QString::fromStdString(dir_.Path("a.dld")); });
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
        w.SetDialogAnswers(
            [this](bool, const QString&) { return QString::fromStdString(dir_.Path("img.dld")); });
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
    // Enabled, the lists are written in navy and the captions in black.
    ASSERT_TRUE(ShowsColour(w.CB_Com, kNavy));
    ASSERT_TRUE(ShowsColour(w.Start.button, Qt::black));
    bool lockedDuringSequence = false;
    bool looksLocked = false;
    bool unlockedAfterPass = false;
    WhenTrue(
        [&] {
            if (w.E_Start->text().startsWith("Erase flash...") && !lockedDuringSequence) {
                lockedDuringSequence = !w.CB_Com->isEnabled() && !w.Start.panel->isEnabled() &&
                                       !w.Open.panel->isEnabled() && LampOpen(w);
                looksLocked = !ShowsColour(w.CB_Com, kNavy) && !ShowsColour(w.CB_Upg, kNavy) &&
                              !ShowsColour(w.Start.button, Qt::black) &&
                              !ShowsColour(w.Open.button, Qt::black);
            }
            if (!sim.sim().Sessions().empty()) {
                if (w.E_Start->text() == "Connectting...") {
                    unlockedAfterPass = w.CB_Com->isEnabled();
                    w.SB_ResetClick();
                    return true;
                }
            }
            return false;
        },
        0);           // the next receiver may answer within a single pump
    w.SB_StaClick();  // returns when the run has ended
    EXPECT_TRUE(lockedDuringSequence);
    EXPECT_TRUE(looksLocked);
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

TEST_F(AppRunTest, AJobLogThatCannotBeKeptIsSaidAtEveryStart) {
    const std::string saved =
        std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
    const std::string data = dir_.Path("data");
    std::filesystem::create_directories(data + "/korbalind");
    test::WriteBytes(data + "/korbalind/jobs.sqlite", std::vector<std::uint8_t>(4096, 'x'));
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    test::RunningSim sim({});
    UsePorts(sim.device());
    {
        FormMain w(QString::fromStdString(dir_.dir().string()));
        for (int start = 1; start <= 2; ++start) {
            w.SB_StaClick();
            int said = 0;
            for (int row = 0; row < w.LB_Info->count(); ++row) {
                said += w.LB_Info->item(row)->text().startsWith("No job log is kept: ") ? 1 : 0;
            }
            EXPECT_EQ(said, start);
        }
    }
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(AppRunTest, AServerJobLogThatStopsAnsweringKeepsTheRowsInTheSpool) {
    std::string why;
    const auto server = test::PgServer::Start(why);
    if (!server) {
        GTEST_SKIP() << why;
    }
    server->CreateDatabase("line");
    ::setenv(jobs::kJobLogVariable, server->Url("line").c_str(), 1);
    test::RunningSim sim({});
    UsePorts(sim.device());
    const auto finishedRows = [&server] {
        return server->Scalar("line", "SELECT count(*) FROM passes WHERE finished = 1");
    };
    const auto said = [](FormMain& w, const QString& text) {
        for (int row = 0; row < w.LB_Info->count(); ++row) {
            if (w.LB_Info->item(row)->text().contains(text)) {
                return true;
            }
        }
        return false;
    };
    const auto onePass = [&sim](FormMain& w, std::size_t sessions) {
        WhenTrue([&w, &sim, sessions] {
            if (sim.sim().Sessions().size() < sessions || w.E_Start->text() != "Update Success!") {
                return false;
            }
            w.SB_ResetClick();
            return true;
        });
        w.SB_StaClick();
    };
    {
        FormMain w(QString::fromStdString(dir_.dir().string()));
        ChooseImage(w);
        onePass(w, 1);
        // The log's own thread writes the row; a hang-check bound, not a timing goal.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (finishedRows() != "1" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(finishedRows(), "1");
        server->Stop();
        ChooseImage(w);
        onePass(w, 2);  // the wire never waits for the log
        EXPECT_TRUE(said(w, "wait in the spool"));
        EXPECT_FALSE(said(w, "may not be recorded"));
        server->Restart();
    }  // the program's end sends what waits
    ::unsetenv(jobs::kJobLogVariable);
    EXPECT_EQ(finishedRows(), "2");
}

TEST_F(AppRunTest, StartRefusesAReplacementWithTheSameHeader) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    auto image = test::ReadBytes(dir_.Path("img.dld"));
    image.back() ^= 0xFF;  // the header cannot see this
    test::WriteBytes(dir_.Path("copy.dld"), image);
    std::filesystem::rename(dir_.Path("copy.dld"), dir_.Path("img.dld"));
    w.SB_StaClick();
    EXPECT_TRUE(w.E_Start->text().contains("changed since it was opened"))
        << w.E_Start->text().toStdString();
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST_F(AppRunTest, UpdateSuccessIsPaintedDuringThePause) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ChooseImage(w);
    bool painted = false;
    WhenTrue([&] {
        if (sim.sim().Sessions().size() >= 2) {
            w.SB_ResetClick();  // the pause went by unseen
            return true;
        }
        if (w.E_Start->text() != "Update Success!")
            return false;
        // What the screen holds, not a fresh rendering: the status line as painted.
        const QPoint at = w.E_Start->mapTo(&w, QPoint(0, 0));
        const QImage onScreen =
            w.screen()
                ->grabWindow(w.winId(), at.x(), at.y(), w.E_Start->width(), w.E_Start->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        const QImage rendered = w.E_Start->grab().toImage().convertToFormat(QImage::Format_RGB32);
        painted = !onScreen.isNull() && onScreen == rendered;
        w.SB_ResetClick();
        return true;
    });
    w.SB_StaClick();
    EXPECT_TRUE(painted);
    ASSERT_GE(sim.sim().Sessions().size(), 1U);
    EXPECT_TRUE(sim.sim().Sessions()[0].completed);
}

TEST_F(AppRunTest, PortThatVanishesDuringTheConnectWaitIsReported) {
    sim::SimWire wire;
    ASSERT_TRUE(wire.Create(0, nullptr));
    UsePorts(wire.DevicePath());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    WhenTrue([&] {
        if (w.E_Start->text() != "Connectting...")
            return false;
        wire.HangUp();
        return true;
    });
    w.SB_StaClick();
    EXPECT_TRUE(w.E_Start->text().contains("hung up")) << w.E_Start->text().toStdString();
    EXPECT_TRUE(w.E_Start->text().contains(QString::fromStdString(wire.DevicePath())));
    EXPECT_FALSE(LampOpen(w));
    EXPECT_TRUE(w.Start.panel->isEnabled());
}

TEST_F(AppTest, LongStatusShowsItsStartAndAllOfItAsATooltip) {
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.show();
    const std::string text = "Find an error, when opening this file, maybe it inexistent!";
    w.SetStatus(text);
    EXPECT_EQ(w.E_Start->cursorPosition(), 0);
    EXPECT_EQ(w.E_Start->toolTip().toStdString(), text);
    // The first word is on screen: a box showing only "Find" renders as the long one does
    // at its left edge.
    QLineEdit start(w.E_Start->parentWidget());
    start.setGeometry(w.E_Start->geometry());
    start.setFont(w.E_Start->font());
    start.setPalette(w.E_Start->palette());
    start.setReadOnly(true);
    start.setText("Find");
    start.setCursorPosition(0);
    const QImage shown = w.E_Start->grab().toImage();
    const QImage word = start.grab().toImage();
    EXPECT_EQ(shown.copy(0, 0, 30, shown.height()), word.copy(0, 0, 30, word.height()));
}

TEST_F(AppTest, SmallThingsOfTheWindow) {
    FormMain w(QString::fromStdString(dir_.dir().string()));
    EXPECT_EQ(w.windowIconText(), "[Korbalind 4.2.18]");
    EXPECT_EQ(w.LB_Info->font().pixelSize(), 11);
    EXPECT_EQ(w.E_Bau->focusPolicy(), Qt::NoFocus);

    // The port tooltips are looked up again when the list opens.
    w.show();
    EXPECT_EQ(w.CB_Com->itemData(2, Qt::ToolTipRole).toString(), "no device");
    ::setenv("KORBALIND_PORTS", "/dev/null:/dev/zero:/dev/newly-plugged", 1);
    w.CB_Com->showPopup();
    EXPECT_TRUE(w.CB_Com->itemData(2, Qt::ToolTipRole).toString().startsWith("/dev/newly-plugged"));
    w.CB_Com->hidePopup();
}

TEST_F(AppTest, DialogsOpenWhereTheyLastConfirmedAFile) {
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.ShowAllUpgradeTypes();
    std::vector<QString> startPoints;
    QString answer = QString::fromStdString(dir_.Path("a.dld"));
    w.SetDialogAnswers([&](bool, const QString& startAt) {
        startPoints.push_back(startAt);
        return answer;
    });
    w.SB_OpenClick();  // nothing chosen before
    answer.clear();    // cancelled: the dialog keeps its earlier file
    w.SB_OpenClick();
    w.CB_Upg->setCurrentIndex(1);
    w.CB_UpgSelect(1);
    w.SB_OpenClick();  // the save dialog starts in the folder last used
    ASSERT_EQ(startPoints.size(), 3U);
    EXPECT_TRUE(startPoints[0].isEmpty());
    EXPECT_EQ(startPoints[1].toStdString(), dir_.Path("a.dld"));
    EXPECT_EQ(startPoints[2].toStdString(), dir_.dir().string());
}

TEST_F(AppTest, OpenWithTakesTheFileAsOpenDoes) {
    auto image = dld::MakeSampleImage(1, 100, 1);
    test::WriteBytes(dir_.Path("a.dld"), image);
    FormMain w(QString::fromStdString(dir_.dir().string()));
    std::vector<QString> startPoints;
    w.SetDialogAnswers([&](bool, const QString& startAt) {
        startPoints.push_back(startAt);
        return QString();
    });
    EXPECT_TRUE(w.OpenWith(QString::fromStdString(dir_.Path("a.dld"))));
    EXPECT_EQ(w.E_FileName->text().toStdString(), dir_.Path("a.dld"));
    EXPECT_EQ(w.E_Manu->text(), "MIRVANE");
    EXPECT_TRUE(w.HWInfo.button->isEnabled());
    w.SB_OpenClick();  // the Open dialog now starts at that file
    ASSERT_EQ(startPoints.size(), 1U);
    EXPECT_EQ(startPoints[0].toStdString(), dir_.Path("a.dld"));
}

TEST_F(AppRunTest, OpenWithIsRefusedDuringARun) {
    sim::SimWire silent;
    ASSERT_TRUE(silent.Create(0, nullptr));
    UsePorts(silent.DevicePath());
    test::WriteBytes(dir_.Path("other.dld"), dld::MakeSampleImage(1, 100, 1));
    FormMain w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    bool taken = true;
    WhenTrue([&] {
        if (w.E_Start->text() != "Connectting...")
            return false;
        taken = w.OpenWith(QString::fromStdString(dir_.Path("other.dld")));
        w.SB_ResetClick();
        return true;
    });
    w.SB_StaClick();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(w.OpenWith(QString::fromStdString(dir_.Path("other.dld"))));
}

// An upload run from the window, with the seven designed types on offer.
TEST_F(AppRunTest, AllTypesRunsAnUploadAgainstTheSimulator) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.ShowAllUpgradeTypes();
    ASSERT_EQ(w.CB_Upg->count(), 7);
    EXPECT_EQ(w.CB_Upg->itemText(0), "Download");
    EXPECT_EQ(w.CB_Upg->itemText(6), "Upload NET");
    w.CB_Upg->setCurrentIndex(static_cast<int>(UpgradeType::UploadKey));
    w.CB_UpgSelect(w.CB_Upg->currentIndex());
    EXPECT_EQ(w.Open.button->text(), "Save");
    w.SetDialogAnswers([this](bool save, const QString&) {
        EXPECT_TRUE(save);
        return QString::fromStdString(dir_.Path("key.dld"));
    });
    w.SB_OpenClick();
    w.SB_StaClick();
    EXPECT_EQ(w.E_Start->text(), "Update Success!");
    const auto sessions = sim.WaitSessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].kind, sim::Session::Kind::Upload);
    const auto file = test::ReadBytes(dir_.Path("key.dld"));
    ASSERT_GE(file.size(), dld::kHeaderSize);
    EXPECT_EQ(w.header().header.TotalSize(), file.size());
    EXPECT_FALSE(w.E_Manu->text().isEmpty());  // the new file's header is shown
    EXPECT_TRUE(w.CB_Upg->isEnabled());
}

// Close, Exit and the window manager's close request during an upload all end the run
// and then the program, releasing the port and leaving no temporary or complete-looking file.
enum class CloseWay { WindowManager, CloseButton, ExitMenu, Signal };

// Who the information log says stopped the run.
const char* Stopper(CloseWay way) {
    return way == CloseWay::Signal ? "Stopped by the signal SIGTERM during the upload"
                                   : "Stopped by Close during the upload";
}

class CloseDuringARunTest : public AppRunTest, public ::testing::WithParamInterface<CloseWay> {};

void AskToClose(FormMain& w, CloseWay way) {
    switch (way) {
        case CloseWay::WindowManager:
            // As the title bar's close button arrives: a close event for the window.
            QCoreApplication::postEvent(w.windowHandle(), new QCloseEvent);
            break;
        case CloseWay::CloseButton:
            w.Close1.button->click();
            break;
        case CloseWay::ExitMenu:
            for (QAction* action : w.PopupMenu->actions()) {
                if (action->text() == "Exit")
                    action->trigger();
            }
            break;
        case CloseWay::Signal:
            ::raise(SIGTERM);  // as `kill PID` sends it
            break;
    }
}

bool PartFileExists(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".part")
            return true;
    }
    return false;
}

TEST_P(CloseDuringARunTest, EndsTheRunAndTheProgram) {
    sim::SimOptions options;
    options.baud = 115200;  // slow enough to close in the middle of the data
    test::RunningSim sim(options);
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ShowAllUpgradeTypes();
    w.CB_Upg->setCurrentIndex(static_cast<int>(UpgradeType::UploadData));
    w.CB_UpgSelect(w.CB_Upg->currentIndex());
    w.SetDialogAnswers(
        [this](bool, const QString&) { return QString::fromStdString(dir_.Path("data.dld")); });
    w.SB_OpenClick();
    QSignalSpy quit(&w, &FormMain::quitRequested);
    StopSignals stops;
    ASSERT_TRUE(stops.active());
    QObject::connect(&stops, &StopSignals::stopRequested, &w, [&w](int, const QString& name) {
        w.StopBy(StopCause::Signal, name.toStdString());
    });
    bool closedMidway = false;
    WhenTrue([&] {
        if (!PartFileExists(dir_.dir()) || w.ProgressBarMain->value() == 0)
            return false;
        closedMidway = true;
        AskToClose(w, GetParam());
        return true;
    });
    w.SB_StaClick();  // returns once the run has unwound
    EXPECT_TRUE(closedMidway);
    EXPECT_FALSE(w.running());
    EXPECT_FALSE(w.port().PortOpen());
    // The temporary file is gone and no complete-looking file was made; what arrived
    // may be kept under a name that says it is incomplete.
    EXPECT_FALSE(PartFileExists(dir_.dir()));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("data.dld")));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
        EXPECT_NE(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
    }
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(SaysReasonFirst(LogLines(w), Stopper(GetParam()), {}))
        << LogLines(w).join('\n').toStdString();
    // A close request while idle is accepted at once and ends the program too.
    QCloseEvent idleClose;
    QCoreApplication::sendEvent(&w, &idleClose);
    EXPECT_TRUE(idleClose.isAccepted());
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringARunTest,
                         ::testing::Values(CloseWay::WindowManager, CloseWay::CloseButton,
                                           CloseWay::ExitMenu, CloseWay::Signal),
                         [](const ::testing::TestParamInfo<CloseWay>& param) {
                             switch (param.param) {
                                 case CloseWay::WindowManager:
                                     return std::string("WindowManager");
                                 case CloseWay::CloseButton:
                                     return std::string("CloseButton");
                                 case CloseWay::Signal:
                                     return std::string("Signal");
                                 case CloseWay::ExitMenu:
                                     break;
                             }
                             return std::string("ExitMenu");
                         });

TEST_F(AppTest, AboutWindowLayout) {
    FormAbout about;
    EXPECT_EQ(about.GroupBox1->size(), QSize(481, 121));
    EXPECT_EQ(about.ListBox_Modif->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_LE(about.ListBox_Modif->geometry().bottom(), about.GroupBox1->height());
    about.show();
    const QPoint desktop = about.screen()->availableGeometry().center();
    const QPoint centre = about.frameGeometry().center();
    EXPECT_LE((centre - desktop).manhattanLength(), 2 * FormMain::kFrameHeight);
    about.close();
}

// ---- single instance ----

// A folder only this user may enter, for the instance's socket.
class PrivateFolder {
  public:
    PrivateFolder() : path_(QString::fromStdString(dir_.Path("run"))) {
        QDir().mkdir(path_);
        ::chmod(QFile::encodeName(path_).constData(), 0700);
    }
    [[nodiscard]] const QString& path() const { return path_; }
    test::ScratchDir dir_;

  private:
    QString path_;
};

void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done())
            std::this_thread::sleep_for(1ms);
    }
}

TEST(SingleInstanceTest, SecondStartActivatesTheFirstAndHandsOverItsFile) {
    PrivateFolder folder;
    const QString name = InstanceSocketName("[TEST]");
    SingleInstance first(folder.path(), name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    int activations = 0;
    QStringList files;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    QObject::connect(&first, &SingleInstance::fileHandedOver,
                     [&](const QString& file) { files << file; });
    SingleInstance second(folder.path(), name);
    EXPECT_EQ(second.Acquire("/data/image.dld"), SingleInstance::Role::HandedOver);
    SingleInstance third(folder.path(), name);
    EXPECT_EQ(third.Acquire(), SingleInstance::Role::HandedOver);
    PumpUntil([&] { return activations == 2; });
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(files, QStringList{"/data/image.dld"});
    // The socket is the user's alone.
    QFileInfo socket(first.socketPath());
    EXPECT_TRUE(socket.exists());
    EXPECT_EQ(socket.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions{});
}

TEST(SingleInstanceTest, StaleSocketOfACrashedInstanceIsRecovered) {
    PrivateFolder folder;
    const QString name = InstanceSocketName("[STALE]");
    const QString path = folder.path() + "/" + name;
    // A socket file that nobody listens on, as a crashed first instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.toLocal8Bit().constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
    SingleInstance instance(folder.path(), name);
    EXPECT_EQ(instance.Acquire(), SingleInstance::Role::First);
}

TEST(SingleInstanceTest, ProgramHandsItsFileToTheRunningWindow) {
    // This test is the first instance; the program started with a relative FILE is the
    // second, and must hand over the absolute path and end.
    PrivateFolder folder;
    SingleInstance first(folder.path(), InstanceSocketName(kWindowClassName));
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    QStringList files;
    QObject::connect(&first, &SingleInstance::fileHandedOver,
                     [&](const QString& file) { files << file; });
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", folder.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QString::fromStdString(folder.dir_.dir().string()));
    second.start(QString(KORBALIND_APP_PATH), {"image.dld"});
    ASSERT_TRUE(second.waitForStarted());
    PumpUntil([&] { return second.state() == QProcess::NotRunning && !files.isEmpty(); });
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(files, QStringList{QString::fromStdString(folder.dir_.Path("image.dld"))});
}

// The folder for the socket: the user's runtime folder when it is private, else our own
// private folder in the temporary folder, and nothing when someone else holds that name.
TEST(SingleInstanceTest, RuntimeFolderIsPrivateOrNone) {
    test::ScratchDir scratch;
    const QString base = QString::fromStdString(scratch.dir().string());
    const QString runtime = base + "/xdg";
    const QString fallback = base + "/korbalind-" + QString::number(::geteuid());
    QDir().mkdir(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    EXPECT_EQ(PrivateRuntimeDir(runtime, base), runtime);

    ::chmod(QFile::encodeName(runtime).constData(), 0755);  // others may look in
    EXPECT_EQ(PrivateRuntimeDir(runtime, base), fallback);
    EXPECT_EQ(QFileInfo(fallback).permissions() &
                  (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup),
              QFile::Permissions{});
    EXPECT_EQ(PrivateRuntimeDir("", base), fallback);

    // A link in the fallback's place, even to a private folder, is not taken.
    QDir(fallback).removeRecursively();
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    ASSERT_TRUE(QFile::link(runtime, fallback));
    EXPECT_EQ(PrivateRuntimeDir("", base), std::nullopt);
}

// Another local user: a child process that drops to nobody.
class StrangerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to become another user";
        }
    }
    static constexpr uid_t kNobody = 65534;

    // Runs body as nobody in a child; returns its exit code.
    static int AsStranger(const std::function<int()>& body) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(99);
            ::_exit(body());
        }
        int status = 0;
        // The first instance must keep accepting while the child talks to it.
        for (;;) {
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(1ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Connects to the socket at path and sends bytes: 0 sent, 1 no connection.
int SendRaw(const std::string& path, const QByteArray& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    const auto sent = ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    char byte = 0;
    (void)::read(fd, &byte, 1);  // until the other side closes
    ::close(fd);
    return sent == bytes.size() ? 0 : 2;
}

QByteArray ActivationWithFile(const QString& file) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kActivationMessage << quint32{0} << quint32{0} << file;
    return bytes;
}

TEST_F(StrangerTest, AnotherUserCannotActivateNorHandOverAFile) {
    PrivateFolder folder;
    SingleInstance first(folder.path(), InstanceSocketName("[PEER]"));
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    QStringList files;
    QObject::connect(&first, &SingleInstance::fileHandedOver,
                     [&](const QString& file) { files << file; });
    const std::string path = first.socketPath().toStdString();
    const QByteArray planted = ActivationWithFile("/tmp/planted.dld");

    // As made, the folder keeps the stranger from even reaching the socket.
    EXPECT_EQ(AsStranger([&] { return SendRaw(path, planted); }), 1);

    // Opened up (a careless umask, a shared folder), the socket is reached, but the
    // peer's user id is not this user's: nothing is taken.
    const std::string scratch = folder.dir_.dir().string();
    for (const std::string& opened : {scratch, folder.path().toStdString(), path}) {
        ::chmod(opened.c_str(), 0777);
    }
    EXPECT_EQ(AsStranger([&] { return SendRaw(path, planted); }), 0);

    // This user's own start still gets through; by then the stranger's is long handled.
    SingleInstance second(folder.path(), InstanceSocketName("[PEER]"));
    EXPECT_EQ(second.Acquire("/data/mine.dld"), SingleInstance::Role::HandedOver);
    PumpUntil([&] { return !files.isEmpty(); });
    EXPECT_EQ(files, QStringList{"/data/mine.dld"});
}

TEST_F(StrangerTest, NameSquattedInTheTemporaryFolderIsNotUsed) {
    test::ScratchDir scratch;
    ::chmod(scratch.dir().c_str(), 0777);
    const QString base = QString::fromStdString(scratch.dir().string());
    const QString fallback = base + "/korbalind-" + QString::number(::geteuid());
    // Another user made the fallback folder first, open to all.
    ASSERT_EQ(AsStranger([&] {
                  return ::mkdir(QFile::encodeName(fallback).constData(), 0777) == 0 &&
                                 ::chmod(QFile::encodeName(fallback).constData(), 0777) == 0
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(PrivateRuntimeDir("", base), std::nullopt);
    SingleInstance alone(QString(), InstanceSocketName("[SQUAT]"));
    EXPECT_EQ(alone.Acquire("/data/mine.dld"), SingleInstance::Role::Alone);
    // Nothing was made in the stranger's folder.
    EXPECT_TRUE(QDir(fallback).isEmpty());

    // With a private runtime folder, a stranger's socket under the old shared name in the
    // temporary folder changes nothing.
    PrivateFolder folder;
    const QString name = InstanceSocketName(kWindowClassName);
    const std::string squatted = (QDir::temp().filePath(name)).toStdString();
    ASSERT_EQ(AsStranger([&] {
                  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                  sockaddr_un address{};
                  address.sun_family = AF_UNIX;
                  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", squatted.c_str());
                  return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                                 errno == EADDRINUSE
                             ? 0
                             : 1;
              }),
              0);
    SingleInstance first(folder.path(), name);
    EXPECT_EQ(first.Acquire(), SingleInstance::Role::First);
    ::unlink(squatted.c_str());
}

struct CommandLineCase {
    const char* name;
    QStringList arguments;  // as Qt leaves them, the program first
    const char* file;       // expected file, or nullptr for an error
    bool allTypes;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AtMostOneFileAndNoUnknownOption) {
    const auto start = ParseStart(GetParam().arguments);
    if (GetParam().file == nullptr) {
        ASSERT_FALSE(start);
        EXPECT_FALSE(start.error().empty());
    } else {
        ASSERT_TRUE(start) << start.error();
        EXPECT_EQ(start.value().file, GetParam().file);
        EXPECT_EQ(start.value().allTypes, GetParam().allTypes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"none", {"Korbalind"}, "", false},
        CommandLineCase{"one_file", {"Korbalind", "/media/a b.dld"}, "/media/a b.dld", false},
        CommandLineCase{"all_types", {"Korbalind", "--all-types", "/x.dld"}, "/x.dld", true},
        CommandLineCase{"two_files", {"Korbalind", "a.dld", "b.dld"}, nullptr, false},
        CommandLineCase{"unknown_option", {"Korbalind", "--flash"}, nullptr, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(CommandLineTest, HelpAndVersionAnswerWithoutAWindow) {
    std::array<char*, 2> version{const_cast<char*>("Korbalind"), const_cast<char*>("--version")};
    std::ostringstream out;
    EXPECT_EQ(AnswerWithoutWindow(version, out), 0);
    EXPECT_EQ(out.str(), std::string("Korbalind ") + kVersion + "\n");
    std::array<char*, 2> help{const_cast<char*>("Korbalind"), const_cast<char*>("--help")};
    out.str("");
    EXPECT_EQ(AnswerWithoutWindow(help, out), 0);
    EXPECT_EQ(out.str().rfind("Usage: Korbalind [--all-types] [FILE]\n", 0), 0U) << out.str();
    std::array<char*, 2> file{const_cast<char*>("Korbalind"), const_cast<char*>("a.dld")};
    EXPECT_EQ(AnswerWithoutWindow(file, out), std::nullopt);
}

TEST(SecondNameTest, NotMadeInAnInstalledProgramsFolder) {
    EXPECT_TRUE(MakesSecondName("/home/tech/korbalind/build/app"));
    EXPECT_TRUE(MakesSecondName("/opt/korbalind"));
    EXPECT_FALSE(MakesSecondName("/usr/bin"));
    EXPECT_FALSE(MakesSecondName("/usr/local/bin"));
    EXPECT_FALSE(MakesSecondName("/usr/local/../bin"));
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

// ---- the window says why ----

// The texts of the lower layers, turned round: the reason first, the path last, and the
// sentence still reading as one.
struct ReasonCase {
    const char* name;
    const char* text;
    const char* path;
    PathKind kind;
    const char* expected;
};

const ReasonCase kReasonCases[] = {
    {"Busy", "serial port /dev/ttyUSB0 is busy: held by minicom, pid 12; close it", "/dev/ttyUSB0",
     PathKind::Port,
     "The serial port is busy: held by minicom, pid 12; close it \u2014 /dev/ttyUSB0"},
    {"Missing", "no serial port /dev/ttyUSB9: check the name", "/dev/ttyUSB9", PathKind::Port,
     "No such serial port: check the name \u2014 /dev/ttyUSB9"},
    {"Permission", "no permission to open /dev/ttyS0: it belongs to group dialout", "/dev/ttyS0",
     PathKind::Port,
     "No permission to open the port: it belongs to group dialout \u2014 /dev/ttyS0"},
    {"FileNamedFirst", "Download file refused: /a b/x.dld: too short", "/a b/x.dld", PathKind::File,
     "Download file refused: too short \u2014 /a b/x.dld"},
    {"FileInTheSentence", "/a/x.dld changed since it was opened; open it again", "/a/x.dld",
     PathKind::File, "The file changed since it was opened; open it again \u2014 /a/x.dld"},
    {"NoPath", "Transfer failed!", "/a/x.dld", PathKind::File, "Transfer failed!"},
};

void PrintTo(const ReasonCase& c, std::ostream* out) {
    *out << c.name;
}

class ReasonFirstTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonFirstTest, PutsTheReasonBeforeThePath) {
    const ReasonCase& c = GetParam();
    EXPECT_EQ(ReasonFirst(c.text, c.path, c.kind), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReasonFirstTest, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(KeptFileTest, TheUploadsReportNamesTheFileItKept) {
    const auto partial =
        KeptFileIn("no answer; What arrived is kept in /u/a b.dld.partial (incomplete)");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->path, "/u/a b.dld.partial");
    EXPECT_FALSE(partial->complete);
    const auto complete = KeptFileIn("The complete upload is kept in /u/a.dld.new");
    ASSERT_TRUE(complete.has_value());
    EXPECT_EQ(complete->path, "/u/a.dld.new");
    EXPECT_TRUE(complete->complete);
    EXPECT_FALSE(KeptFileIn("the receiver's units stopped arriving whole").has_value());
}

// A name may hold ";" and "; ", which also part the reasons of a failure: the kept
// file is still named whole.
TEST(KeptFileTest, TheReportNamesAKeptFileWhoseNameHoldsSemicolons) {
    for (const std::string file : {"/u/a;b.dld", "/u/a; b.dld", "/u/x; y; z.dld"}) {
        for (const bool complete : {false, true}) {
            RunOutcome outcome;
            outcome.end = RunEnd::PassFailed;
            const std::string kept = file + (complete ? ".new" : ".partial");
            outcome.message =
                complete
                    ? "cannot complete " + file + ": " + file +
                          " appeared meanwhile; it was kept; The complete upload is kept in " + kept
                    : "the receiver's units stopped arriving whole; What arrived is kept in " +
                          kept + " (incomplete)";
            RunEndFacts facts;
            facts.download = false;
            facts.file = file;
            const auto lines = RunEndReport(outcome, facts);
            const std::string tail = " \u2014 " + kept;
            const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.size() > tail.size() && l.ends_with(tail) &&
                       l.find("kept") < l.size() - tail.size();
            });
            std::string all;
            for (const auto& line : lines)
                all += line + "\n";
            EXPECT_TRUE(named) << all;
            EXPECT_EQ(all.find("\nb.dld"), std::string::npos) << all;
        }
    }
}

// A program that has the port open without locking it, as a script may.
class SharedPty {
  public:
    explicit SharedPty(const std::string& device) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::open(device.c_str(), O_RDWR | O_NOCTTY) >= 0)
                ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            (void)!::write(ready[1], "x", 1);
            ::_exit(1);
        }
        ::close(ready[1]);
        char failed = 0;
        execed_ = ::read(ready[0], &failed, 1) == 0;  // closed without a byte once sleep runs
        ::close(ready[0]);
    }
    ~SharedPty() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SharedPty(const SharedPty&) = delete;
    SharedPty& operator=(const SharedPty&) = delete;
    [[nodiscard]] bool ready() const { return execed_; }
    [[nodiscard]] int pid() const { return pid_; }

  private:
    int pid_ = -1;
    bool execed_ = false;
};

TEST_F(AppRunTest, PortAlsoOpenInAnotherProgramIsNamedBeforeStart) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.CB_ComSelect(0);
    EXPECT_TRUE(LampOpen(w));
    EXPECT_EQ(w.LB_Info->count(), 0);  // the receiver's own end is no other program
    EXPECT_FALSE(w.details().shown());
    w.SB_ResetClick();

    SharedPty other(sim.device());
    ASSERT_TRUE(other.ready());
    w.CB_ComSelect(0);
    EXPECT_TRUE(LampOpen(w));  // used all the same, but named with the advice to close it
    const QString named = "sleep, pid " + QString::number(other.pid());
    ASSERT_EQ(w.LB_Info->count(), 1);
    const QString line = w.LB_Info->item(0)->text();
    EXPECT_TRUE(line.contains(named)) << line.toStdString();
    EXPECT_TRUE(line.contains("close it")) << line.toStdString();
    EXPECT_TRUE(SaysReasonFirst({line}, "Another program also has the serial port open",
                                QString::fromStdString(sim.device())));
    EXPECT_EQ(w.Shape_ComState->toolTip(), line);
    EXPECT_TRUE(w.details().shown());  // opened itself to say so
}

enum class Failure {
    ResetDuringDownload,
    ResetDuringUpload,
    HangUp,
    BusyPort,
    MissingDevice,
    RefusedLongPath,
    ReceiverRefuses
};
// What the line that names a path must end with.
enum class Subject { None, Device, File, KeptFile };

struct FailureCase {
    const char* name;
    Failure failure;
    const char* reason;  // in the log and in the status tooltip
    Subject subject;
    const char* subjectReason;  // the words before the path, when not the reason itself
};

const FailureCase kFailureCases[] = {
    {"ResetDuringDownload", Failure::ResetDuringDownload, "Stopped by Reset during the download",
     Subject::None, nullptr},
    {"ResetDuringUpload", Failure::ResetDuringUpload, "Stopped by Reset during the upload",
     Subject::KeptFile, "What arrived is kept (incomplete)"},
    {"HangUp", Failure::HangUp, "The serial port hung up", Subject::Device, nullptr},
    {"BusyPort", Failure::BusyPort, "The serial port is busy", Subject::Device, nullptr},
    {"MissingDevice", Failure::MissingDevice, "No such serial port", Subject::Device, nullptr},
    {"RefusedLongPath", Failure::RefusedLongPath, "too short for a download file", Subject::File,
     nullptr},
    {"ReceiverRefuses", Failure::ReceiverRefuses,
     "The receiver refused or stopped answering during the download (pass 1)", Subject::None,
     nullptr},
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class FailureCauseTest : public AppRunTest, public ::testing::WithParamInterface<FailureCase> {
  protected:
    // A folder path of about 300 characters, made of names the file system takes; one
    // is not ASCII, as a technician's folder may be.
    std::string DeepFolder() {
        std::filesystem::path folder = dir_.dir() / "Pr\u00fcfstand";
        while (folder.string().size() < 290)
            folder /= std::string(60, 'd');
        std::filesystem::create_directories(folder);
        return folder.string();
    }
};

TEST_P(FailureCauseTest, LeavesItsReasonFirstInTheLogAndTheStatusTooltip) {
    const FailureCase& c = GetParam();
    sim::SimOptions options;
    options.baud = 115200;  // slow enough to stop in the middle of the data
    if (c.failure == Failure::HangUp)
        options.hangUpAfter = 5;
    if (c.failure == Failure::ReceiverRefuses)
        options.verdict = sim::IdentVerdict::Fail;
    test::RunningSim sim(options);
    serial::PosixPort other;
    std::string device = sim.device();
    if (c.failure == Failure::BusyPort) {
        ASSERT_TRUE(other.OpenPort(device));
    }
    if (c.failure == Failure::MissingDevice)
        device = dir_.Path("ttyUSB-unplugged");
    UsePorts(device);
    FormMain w(QString::fromStdString(dir_.dir().string()));
    std::string file;
    if (c.failure == Failure::ResetDuringUpload) {
        w.ShowAllUpgradeTypes();
        w.CB_Upg->setCurrentIndex(static_cast<int>(UpgradeType::UploadData));
        w.CB_UpgSelect(w.CB_Upg->currentIndex());
        file = dir_.Path("data.dld");
        w.SetDialogAnswers([&](bool, const QString&) { return QString::fromStdString(file); });
        w.SB_OpenClick();
    } else if (c.failure == Failure::RefusedLongPath) {
        file = DeepFolder() + "/notdld.txt";
        ASSERT_GE(file.size(), 300U);
        test::WriteBytes(file, {'n', 'o', 't', ' ', 'a', ' ', 'd', 'l', 'd'});
        w.SetDialogAnswers([&](bool, const QString&) { return QString::fromStdString(file); });
        w.SB_OpenClick();
    } else {
        ChooseImage(w);
        file = dir_.Path("img.dld");
    }
    const QString before = w.E_Start->text();
    if (c.failure == Failure::ResetDuringDownload || c.failure == Failure::ResetDuringUpload) {
        WhenTrue([&] {
            if (w.ProgressBarMain->value() == 0 && !w.E_Start->text().startsWith("Transfering"))
                return false;
            w.Reset.button->click();
            return true;
        });
    }
    w.SB_StaClick();

    QString path;
    switch (c.subject) {
        case Subject::None:
            break;
        case Subject::Device:
            path = QString::fromStdString(device);
            break;
        case Subject::File:
            path = QString::fromStdString(file);
            break;
        case Subject::KeptFile:
            for (const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
                if (entry.path().filename().string().find(".partial") != std::string::npos)
                    path = QString::fromStdString(entry.path().string());
            }
            ASSERT_FALSE(path.isEmpty()) << "no .partial file was kept";
            break;
    }
    const QString reason = c.reason;
    const QString subjectReason = c.subjectReason != nullptr ? c.subjectReason : c.reason;
    const QStringList log = LogLines(w);
    const QStringList tip = w.E_Start->toolTip().split('\n');
    EXPECT_TRUE(SaysReasonFirst(log, reason, {})) << log.join('\n').toStdString();
    EXPECT_TRUE(SaysReasonFirst(log, subjectReason, path)) << log.join('\n').toStdString();
    EXPECT_TRUE(SaysReasonFirst(tip, reason, {})) << tip.join('\n').toStdString();
    EXPECT_TRUE(SaysReasonFirst(tip, subjectReason, path)) << tip.join('\n').toStdString();
    if (c.failure == Failure::BusyPort || c.failure == Failure::MissingDevice) {
        // The status line stays as it was; the details view opened itself to say why.
        EXPECT_EQ(w.E_Start->text(), before);
        EXPECT_TRUE(w.details().shown());
        EXPECT_FALSE(w.LB_Info->isHidden());
        EXPECT_TRUE(SaysReasonFirst({w.Shape_ComState->toolTip()}, reason, path));
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureCauseTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                             return std::string(param.param.name);
                         });

// The tooltip label Qt shows, once it is up.
QWidget* ShownToolTip() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

TEST_F(AppRunTest, LampToolTipWearsThePalettesColoursNotTheLamps) {
    UsePorts(dir_.Path("ttyUSB-unplugged"));
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.CB_ComSelect(0);
    ASSERT_FALSE(w.Shape_ComState->toolTip().isEmpty());
    EXPECT_TRUE(ShowsColour(w.Shape_ComState, QColor(0xff, 0, 0)));  // the lamp is red
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), w.Shape_ComState->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.Shape_ComState, &hover);
    QWidget* tip = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (tip = ShownToolTip()) != nullptr; }, 3000));
    ASSERT_NE(tip, nullptr);
    const QImage image = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPalette palette = QToolTip::palette();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 2), palette.color(QPalette::ToolTipBase));
    EXPECT_FALSE(ShowsColour(tip, QColor(0xff, 0, 0)));
    EXPECT_FALSE(ShowsColour(tip, QColor(0, 0xff, 0)));
}

TEST_F(AppTest, DetailsViewOpensFromTheMenuAndTheKeyAndIsRemembered) {
    {
        FormMain w(QString::fromStdString(dir_.dir().string()));
        EXPECT_FALSE(w.details().shown());  // closed by default, as designed
        EXPECT_EQ(w.height() + FormMain::kFrameHeight, 335);
        const auto entries = w.PopupMenu->actions();
        ASSERT_GE(entries.size(), 2);
        EXPECT_EQ(entries.last()->text(), "Exit");
        EXPECT_EQ(entries[entries.size() - 2], w.details().action());
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
        EXPECT_TRUE(w.details().shown());
        EXPECT_FALSE(w.P_VerInfo->isHidden());
        EXPECT_FALSE(w.LB_Info->isHidden());
        EXPECT_FALSE(w.L_Passes->isHidden());
        EXPECT_EQ(w.height() + FormMain::kFrameHeight,
                  335 + w.L_Passes->height() + w.P_VerInfo->height() + w.LB_Info->height());
    }
    {
        FormMain w(QString::fromStdString(dir_.dir().string()));
        EXPECT_TRUE(w.details().shown());  // the choice outlives the window
        w.details().action()->trigger();
        EXPECT_TRUE(w.LB_Info->isHidden());
        EXPECT_EQ(w.height() + FormMain::kFrameHeight, 335);
    }
    FormMain w(QString::fromStdString(dir_.dir().string()));
    EXPECT_FALSE(w.details().shown());
}

TEST_F(AppRunTest, ProductionRunCountsItsPassesLineByLine) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    WhenTrue(
        [&] {
            if (w.passHistory().succeeded() < 2)
                return false;
            w.SB_ResetClick();
            return true;
        },
        0);
    w.SB_StaClick();
    const QStringList log = LogLines(w);
    const QRegularExpression passLine(R"(^Pass (\d+): ok, \d+\.\d s, \d+\.\d kB/s$)");
    QStringList passes;
    for (const QString& line : log) {
        if (const auto match = passLine.match(line); match.hasMatch())
            passes << match.captured(1);
    }
    EXPECT_EQ(passes, (QStringList{"1", "2"})) << log.join('\n').toStdString();
    EXPECT_EQ(w.windowTitle(), "[MIRVANE 4.2.18]");
    EXPECT_EQ(w.windowIconText(), "[Korbalind 4.2.18]");
    EXPECT_TRUE(w.L_Passes->text().contains("ok 2, failed 0")) << w.L_Passes->text().toStdString();
    EXPECT_TRUE(SaysReasonFirst(log, "Stopped by Reset while waiting for a receiver, after 2", {}));
}

TEST_F(AppRunTest, KeyboardPressesTheButtons) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    FormMain w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    EXPECT_EQ(QApplication::focusWidget(), w.Open.button);  // the flow begins with Open
    // The focused button wears the palette's highlight colour; the others do not.
    const QColor highlight = w.palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_TRUE(ShowsColour(w.Open.button, highlight));
    EXPECT_FALSE(ShowsColour(w.Start.button, highlight));

    // Alt underlines the access keys without changing the captions.
    const QImage plain = w.Reset.button->grab().toImage();
    QTest::keyPress(w.Open.button, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_NE(w.Reset.button->grab().toImage(), plain);
    EXPECT_EQ(w.Reset.button->text(), "Reset");
    QTest::keyRelease(w.Open.button, Qt::Key_Alt);
    EXPECT_EQ(w.Reset.button->grab().toImage(), plain);

    int opened = 0;
    w.SetDialogAnswers([&](bool, const QString&) {
        ++opened;
        test::WriteBytes(dir_.Path("img.dld"), dld::MakeSampleImage(3, 40000, 2));
        return QString::fromStdString(dir_.Path("img.dld"));
    });
    QTest::keyClick(w.Open.button, Qt::Key_Return);  // Enter presses the focused button
    EXPECT_EQ(opened, 1);
    QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(opened, 2);

    // Alt+S starts a run; Alt+R (pumped by the run) ends it.
    WhenTrue(
        [&] {
            if (sim.sim().Sessions().empty())
                return false;
            QTest::keyClick(&w, Qt::Key_R, Qt::AltModifier);
            return true;
        },
        0);
    QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
    ASSERT_GE(sim.sim().Sessions().size(), 1U);
    EXPECT_TRUE(sim.sim().Sessions()[0].completed);
    EXPECT_FALSE(w.running());
    EXPECT_FALSE(w.port().PortOpen());
}

}  // namespace
}  // namespace korbalind::app

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The window's remembered choices go to a folder of this run, not the user's.
    const korbalind::test::ScratchDir settings;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(settings.dir().string()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
