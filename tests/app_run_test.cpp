// The desktop window running transfers against the simulated receiver on a
// pseudo-terminal: POSIX only. Long: each run needs its receiver, so the cases share the
// fixture here rather than in several binaries.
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
#include <QSettings>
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

#include "app/about_window.h"
#include "app/details_view.h"
#include "app/main_window.h"
#include "app/reason_first.h"
#include "app/run_report.h"
#include "app/stop_signals.h"
#include "dld/header.h"
#include "dld/sample.h"
#include "jobs/job_location.h"
#include "jobs/server_log.h"
#include "serial/posix_port.h"
#include "session/run_context.h"
#include "sim/sim_wire.h"
#include "tests/app_test_util.h"
#include "tests/harness.h"
#include "tests/pg_server.h"
#include "tests/test_util.h"

namespace korbalind::app {
namespace {

// A download run from the window against a simulated receiver on COM.01.
class AppRunTest : public AppTest {
  protected:
    void UsePorts(const std::string& ports) { ::setenv("KORBALIND_PORTS", ports.c_str(), 1); }
    void ChooseImage(MainWindow& w) {
        test::WriteBytes(dir_.Path("img.dld"), dld::MakeSampleImage(3, 40000, 2));
        w.SetDialogAnswers(
            [this](bool, const QString&) { return QString::fromStdString(dir_.Path("img.dld")); });
        w.ChooseFile();
    }
};

TEST_F(AppRunTest, ControlsLockDuringASequenceAndResetEndsTheRun) {
    sim::SimOptions options;
    options.flashDelayMs = 100;
    test::RunningSim sim(options);
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    // Enabled, the lists are written in navy and the captions in black.
    ASSERT_TRUE(ShowsColour(w.ui().CB_Com, kNavy));
    ASSERT_TRUE(ShowsColour(w.ui().Start.button, Qt::black));
    bool lockedDuringSequence = false;
    bool looksLocked = false;
    bool unlockedAfterPass = false;
    WhenTrue(
        [&] {
            if (w.ui().E_Start->text().startsWith("Erase flash...") && !lockedDuringSequence) {
                lockedDuringSequence = !w.ui().CB_Com->isEnabled() &&
                                       !w.ui().Start.panel->isEnabled() &&
                                       !w.ui().Open.panel->isEnabled() && LampOpen(w);
                looksLocked = !ShowsColour(w.ui().CB_Com, kNavy) &&
                              !ShowsColour(w.ui().CB_Upg, kNavy) &&
                              !ShowsColour(w.ui().Start.button, Qt::black) &&
                              !ShowsColour(w.ui().Open.button, Qt::black);
            }
            if (!sim.sim().Sessions().empty()) {
                if (w.ui().E_Start->text() == "Connectting...") {
                    unlockedAfterPass = w.ui().CB_Com->isEnabled();
                    w.ResetWindow();
                    return true;
                }
            }
            return false;
        },
        0);        // the next receiver may answer within a single pump
    w.StartRun();  // returns when the run has ended
    EXPECT_TRUE(lockedDuringSequence);
    EXPECT_TRUE(looksLocked);
    EXPECT_TRUE(unlockedAfterPass);
    EXPECT_FALSE(w.running());
    EXPECT_FALSE(w.port().PortOpen());
    EXPECT_FALSE(LampOpen(w));
    EXPECT_TRUE(w.ui().E_Start->text().isEmpty());
    EXPECT_TRUE(w.ui().Start.panel->isEnabled());
    EXPECT_TRUE(w.ui().CB_Com->isEnabled());
    ASSERT_GE(sim.sim().Sessions().size(), 1U);
    EXPECT_EQ(sim.sim().Sessions()[0].image, test::ReadBytes(dir_.Path("img.dld")));
}

TEST_F(AppRunTest, ResetDuringEraseEndsTheSequenceWithItsText) {
    sim::SimOptions options;
    options.flashDelayMs = 5000;
    test::RunningSim sim(options);
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    WhenTrue([&] {
        if (w.ui().E_Start->text() != "Erase flash...")
            return false;
        w.ResetWindow();
        return true;
    });
    const auto start = std::chrono::steady_clock::now();
    w.StartRun();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(w.ui().E_Start->text(), "Erase flash failed!");
    EXPECT_FALSE(w.port().PortOpen());
    EXPECT_TRUE(w.ui().CB_Upg->isEnabled());
}

TEST_F(AppRunTest, PortChoiceDuringTheConnectWaitMovesTheWait) {
    sim::SimWire silent;
    ASSERT_TRUE(silent.Create(0, nullptr));
    test::RunningSim sim({});
    UsePorts(silent.DevicePath() + ":" + sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    int stage = 0;
    WhenTrue([&] {
        if (stage == 0 && w.ui().E_Start->text() == "Connectting...") {
            w.ui().CB_Com->setCurrentIndex(1);
            w.ChoosePort(1);
            stage = 1;
        }
        if (stage == 1 && !sim.sim().Sessions().empty()) {
            w.ResetWindow();
            return true;
        }
        return false;
    });
    w.StartRun();
    const auto sessions = sim.sim().Sessions();
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions[0].completed);
    EXPECT_EQ(silent.bytesFromTool(), 0U);
}

TEST_F(AppRunTest, StartWithoutAFileSaysSo) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.StartRun();
    EXPECT_EQ(w.ui().E_Start->text(), "Can not open Upload file!");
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
        MainWindow w(QString::fromStdString(dir_.dir().string()));
        for (int start = 1; start <= 2; ++start) {
            w.StartRun();
            int said = 0;
            for (int row = 0; row < w.ui().LB_Info->count(); ++row) {
                said +=
                    w.ui().LB_Info->item(row)->text().startsWith("No job log is kept: ") ? 1 : 0;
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
    ASSERT_TRUE(jobs::SetUpServerLog(server->Url("line")));
    ::setenv(jobs::kJobLogVariable, server->Url("line").c_str(), 1);
    test::RunningSim sim({});
    UsePorts(sim.device());
    const auto finishedRows = [&server] {
        return server->Scalar("line", "SELECT count(*) FROM passes WHERE finished = 1");
    };
    const auto said = [](MainWindow& w, const QString& text) {
        for (int row = 0; row < w.ui().LB_Info->count(); ++row) {
            if (w.ui().LB_Info->item(row)->text().contains(text)) {
                return true;
            }
        }
        return false;
    };
    const auto onePass = [&sim](MainWindow& w, std::size_t sessions) {
        WhenTrue([&w, &sim, sessions] {
            if (sim.sim().Sessions().size() < sessions ||
                w.ui().E_Start->text() != "Update Success!") {
                return false;
            }
            w.ResetWindow();
            return true;
        });
        w.StartRun();
    };
    {
        MainWindow w(QString::fromStdString(dir_.dir().string()));
        ChooseImage(w);
        onePass(w, 1);
        // The log's own thread writes the row; a hang-check bound, not a timing goal.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (finishedRows() != "1" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(finishedRows(), "1");
        // The port as the command line records it, its device beside it.
        EXPECT_EQ(server->Scalar("line", "SELECT port FROM passes"), "COM.01");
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

// A signal ends the program with nobody at the window: what the job log did not take is
// said in the log and on standard error, never in a box that would hold the end up.
TEST_F(AppRunTest, ASignalSaysRowsTheServerDidNotTakeWithoutABox) {
    std::string why;
    const auto server = test::PgServer::Start(why);
    if (!server) {
        GTEST_SKIP() << why;
    }
    server->CreateDatabase("line");
    ASSERT_TRUE(jobs::SetUpServerLog(server->Url("line")));
    ::setenv(jobs::kJobLogVariable, server->Url("line").c_str(), 1);
    test::RunningSim sim({});
    UsePorts(sim.device());
    {
        MainWindow w(QString::fromStdString(dir_.dir().string()));
        const auto onePass = [this, &w, &sim](std::size_t sessions) {
            ChooseImage(w);
            WhenTrue([&w, &sim, sessions] {
                if (sim.sim().Sessions().size() < sessions ||
                    w.ui().E_Start->text() != "Update Success!") {
                    return false;
                }
                w.ResetWindow();
                return true;
            });
            w.StartRun();
        };
        onePass(1);  // the log is open
        server->Stop();
        onePass(2);  // its row waits in the spool
        // A box waits for a click nobody makes: this one is closed, and told.
        bool boxed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&boxed] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
                boxed = true;
                modal->close();
            }
        });
        watch.start(20);
        const QSignalSpy quit(&w, &MainWindow::quitRequested);
        w.StopBy(StopCause::Signal, "SIGTERM");
        EXPECT_EQ(quit.count(), 1);
        EXPECT_FALSE(boxed);
        const auto rows = w.ui().LB_Info->findItems("Job log: ", Qt::MatchStartsWith);
        EXPECT_FALSE(rows.isEmpty());
        server->Restart();
    }
    ::unsetenv(jobs::kJobLogVariable);
}

TEST_F(AppRunTest, StartRefusesAReplacementWithTheSameHeader) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    auto image = test::ReadBytes(dir_.Path("img.dld"));
    image.back() ^= 0xFF;  // the header cannot see this
    test::WriteBytes(dir_.Path("copy.dld"), image);
    std::filesystem::rename(dir_.Path("copy.dld"), dir_.Path("img.dld"));
    w.StartRun();
    EXPECT_TRUE(w.ui().E_Start->text().contains("changed since it was opened"))
        << w.ui().E_Start->text().toStdString();
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST_F(AppRunTest, UpdateSuccessIsPaintedDuringThePause) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ChooseImage(w);
    bool painted = false;
    WhenTrue([&] {
        if (sim.sim().Sessions().size() >= 2) {
            w.ResetWindow();  // the pause went by unseen
            return true;
        }
        if (w.ui().E_Start->text() != "Update Success!")
            return false;
        // What the screen holds, not a fresh rendering: the status line as painted.
        const QPoint at = w.ui().E_Start->mapTo(&w, QPoint(0, 0));
        const QImage onScreen = w.screen()
                                    ->grabWindow(w.winId(), at.x(), at.y(), w.ui().E_Start->width(),
                                                 w.ui().E_Start->height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage rendered =
            w.ui().E_Start->grab().toImage().convertToFormat(QImage::Format_RGB32);
        painted = !onScreen.isNull() && onScreen == rendered;
        w.ResetWindow();
        return true;
    });
    w.StartRun();
    EXPECT_TRUE(painted);
    ASSERT_GE(sim.sim().Sessions().size(), 1U);
    EXPECT_TRUE(sim.sim().Sessions()[0].completed);
}

TEST_F(AppRunTest, PortThatVanishesDuringTheConnectWaitIsReported) {
    sim::SimWire wire;
    ASSERT_TRUE(wire.Create(0, nullptr));
    UsePorts(wire.DevicePath());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    WhenTrue([&] {
        if (w.ui().E_Start->text() != "Connectting...")
            return false;
        wire.HangUp();
        return true;
    });
    w.StartRun();
    EXPECT_TRUE(w.ui().E_Start->text().contains("hung up")) << w.ui().E_Start->text().toStdString();
    EXPECT_TRUE(w.ui().E_Start->text().contains(QString::fromStdString(wire.DevicePath())));
    EXPECT_FALSE(LampOpen(w));
    EXPECT_TRUE(w.ui().Start.panel->isEnabled());
}

TEST_F(AppRunTest, OpenWithIsRefusedDuringARun) {
    sim::SimWire silent;
    ASSERT_TRUE(silent.Create(0, nullptr));
    UsePorts(silent.DevicePath());
    test::WriteBytes(dir_.Path("other.dld"), dld::MakeSampleImage(1, 100, 1));
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    bool taken = true;
    WhenTrue([&] {
        if (w.ui().E_Start->text() != "Connectting...")
            return false;
        taken = w.OpenWith(QString::fromStdString(dir_.Path("other.dld")));
        w.ResetWindow();
        return true;
    });
    w.StartRun();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(w.OpenWith(QString::fromStdString(dir_.Path("other.dld"))));
}

// An upload run from the window, with the seven designed types on offer.
TEST_F(AppRunTest, AllTypesRunsAnUploadAgainstTheSimulator) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.ShowAllUpgradeTypes();
    ASSERT_EQ(w.ui().CB_Upg->count(), 7);
    EXPECT_EQ(w.ui().CB_Upg->itemText(0), "Download");
    EXPECT_EQ(w.ui().CB_Upg->itemText(6), "Upload NET");
    w.ui().CB_Upg->setCurrentIndex(static_cast<int>(UpgradeType::UploadKey));
    w.ChooseUpgradeType(w.ui().CB_Upg->currentIndex());
    EXPECT_EQ(w.ui().Open.button->text(), "Save");
    w.SetDialogAnswers([this](bool save, const QString&) {
        EXPECT_TRUE(save);
        return QString::fromStdString(dir_.Path("key.dld"));
    });
    w.ChooseFile();
    w.StartRun();
    EXPECT_EQ(w.ui().E_Start->text(), "Update Success!");
    const auto sessions = sim.WaitSessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].kind, sim::Session::Kind::Upload);
    const auto file = test::ReadBytes(dir_.Path("key.dld"));
    ASSERT_GE(file.size(), dld::kHeaderSize);
    EXPECT_EQ(w.header().header.TotalSize(), file.size());
    EXPECT_FALSE(w.ui().E_Manu->text().isEmpty());  // the new file's header is shown
    EXPECT_TRUE(w.ui().CB_Upg->isEnabled());
}

// Close, Exit and the window manager's close request during an upload all end the run
// and then the program, releasing the port and leaving no temporary or complete-looking file.
enum class CloseWay { WindowManager, CloseButton, ExitMenu, Signal };

// Who the information log says stopped the run.
const char* Stopper(CloseWay way) {
    // The title bar, the Close button and the Exit item share one wording; the signal has its own
    // and is named in it.
    return way == CloseWay::Signal ? "Stopped by the signal SIGTERM during the upload"
                                   : "Stopped by Close during the upload";
}

class CloseDuringARunTest : public AppRunTest, public ::testing::WithParamInterface<CloseWay> {};

void AskToClose(MainWindow& w, CloseWay way) {
    switch (way) {
        case CloseWay::WindowManager:
            // As the title bar's close button arrives: a close event for the window.
            QCoreApplication::postEvent(w.windowHandle(), new QCloseEvent);
            break;
        case CloseWay::CloseButton:
            w.ui().Close1.button->click();
            break;
        case CloseWay::ExitMenu:
            for (QAction* action : w.ui().PopupMenu->actions()) {
                if (action->text() == "Exit")
                    action->trigger();
            }
            break;
        case CloseWay::Signal:
            ::raise(SIGTERM);  // as `kill PID` sends it
            break;
    }
}

// Looks at one folder, without descending. The extension must match exactly: "a.part" counts,
// while "a.partial", the mark of a kept incomplete file, does not.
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
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ShowAllUpgradeTypes();
    w.ui().CB_Upg->setCurrentIndex(static_cast<int>(UpgradeType::UploadData));
    w.ChooseUpgradeType(w.ui().CB_Upg->currentIndex());
    w.SetDialogAnswers(
        [this](bool, const QString&) { return QString::fromStdString(dir_.Path("data.dld")); });
    w.ChooseFile();
    QSignalSpy quit(&w, &MainWindow::quitRequested);
    StopSignals stops;
    ASSERT_TRUE(stops.active());
    QObject::connect(&stops, &StopSignals::stopRequested, &w, [&w](int, const QString& name) {
        w.StopBy(StopCause::Signal, name.toStdString());
    });
    bool closedMidway = false;
    WhenTrue([&] {
        if (!PartFileExists(dir_.dir()) || w.ui().ProgressBarMain->value() == 0)
            return false;
        closedMidway = true;
        AskToClose(w, GetParam());
        return true;
    });
    w.StartRun();  // returns once the run has unwound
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
                             // The result becomes part of the test's name, so the names must
                             // differ and hold only letters and digits. ExitMenu leaves the switch
                             // to reach the last return, which gives the function a value on every
                             // path.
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

TEST_F(AppRunTest, PortTooltipsAreReadAgainEachTimeTheListOpens) {
    sim::SimWire first;
    sim::SimWire second;
    ASSERT_TRUE(first.Create(0, nullptr));
    ASSERT_TRUE(second.Create(0, nullptr));
    UsePorts(first.DevicePath());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    const auto tip = [&w](int item) {
        return w.ui().CB_Com->itemData(item, Qt::ToolTipRole).toString();
    };
    EXPECT_TRUE(tip(0).startsWith(QString::fromStdString(first.DevicePath())))
        << tip(0).toStdString();
    EXPECT_TRUE(tip(0).contains("pseudo-terminal")) << tip(0).toStdString();
    EXPECT_EQ(tip(1), "no device");

    // Another adapter appears while the window runs.
    UsePorts(first.DevicePath() + ":" + second.DevicePath());
    w.ui().CB_Com->showPopup();
    w.ui().CB_Com->hidePopup();
    EXPECT_TRUE(tip(1).startsWith(QString::fromStdString(second.DevicePath())))
        << tip(1).toStdString();

    // An item with no device says so, and what the list has, on the lamp.
    w.ui().CB_Com->setCurrentIndex(5);
    w.ChoosePort(5);
    const QString lamp = w.ui().Shape_ComState->toolTip();
    EXPECT_TRUE(lamp.contains("COM.06")) << lamp.toStdString();
    EXPECT_TRUE(lamp.contains(QString::fromStdString("COM.02 " + second.DevicePath())))
        << lamp.toStdString();
}

TEST_F(AppRunTest, BusyPortLeavesItsReasonOnTheLampAndInTheLog) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    serial::PosixPort other;
    ASSERT_TRUE(other.OpenPort(sim.device()));
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.ChoosePort(0);
    EXPECT_FALSE(LampOpen(w));
    EXPECT_TRUE(w.ui().Shape_ComState->toolTip().contains("busy"))
        << w.ui().Shape_ComState->toolTip().toStdString();
    ASSERT_EQ(w.ui().LB_Info->count(), 1);
    EXPECT_EQ(w.ui().LB_Info->item(0)->text(), w.ui().Shape_ComState->toolTip());
    EXPECT_TRUE(w.ui().E_Start->text().isEmpty());  // the status line stays as it was
}

// A program that has the port open without locking it, as a script may.
class SharedPty {
  public:
    explicit SharedPty(const std::string& device) {
        int ready[2];
        // The close-on-exec flag is the means of detection: a successful exec closes the child's
        // write end without a byte, and a failed one leaves the child alive to write "x". If the
        // pipe cannot be made, nothing is forked and ready() stays false.
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The device is opened without close-on-exec, so the descriptor stays open in sleep.
            // O_NOCTTY keeps the terminal from becoming the child's controlling terminal. The
            // descriptor is not stored, as holding it open is its whole use.
            if (::open(device.c_str(), O_RDWR | O_NOCTTY) >= 0)
                ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            (void)!::write(ready[1], "x", 1);
            ::_exit(1);
        }
        ::close(ready[1]);
        char failed = 0;
        // The parent has closed its own write end first; while it held that end open, the read
        // could not reach end of file and would block. The read waits for the child's outcome: 0
        // means exec succeeded, 1 means it failed.
        execed_ = ::read(ready[0], &failed, 1) == 0;  // closed without a byte once sleep runs
        ::close(ready[0]);
    }
    ~SharedPty() {
        // The guard matters because kill with pid -1 would address every process the user may
        // signal. waitpid then collects the child so that no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same child a second time.
    SharedPty(const SharedPty&) = delete;
    SharedPty& operator=(const SharedPty&) = delete;
    [[nodiscard]] bool ready() const { return execed_; }
    [[nodiscard]] int pid() const { return pid_; }

  private:
    // -1 until the fork, so a destructor run without a child does nothing.
    int pid_ = -1;
    bool execed_ = false;
};

TEST_F(AppRunTest, PortAlsoOpenInAnotherProgramIsNamedBeforeStart) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.ChoosePort(0);
    EXPECT_TRUE(LampOpen(w));
    EXPECT_EQ(w.ui().LB_Info->count(), 0);  // the receiver's own end is no other program
    EXPECT_FALSE(w.details().shown());
    w.ResetWindow();

    SharedPty other(sim.device());
    ASSERT_TRUE(other.ready());
    w.ChoosePort(0);
    EXPECT_TRUE(LampOpen(w));  // used all the same, but named with the advice to close it
    const QString named = "sleep, pid " + QString::number(other.pid());
    ASSERT_EQ(w.ui().LB_Info->count(), 1);
    const QString line = w.ui().LB_Info->item(0)->text();
    EXPECT_TRUE(line.contains(named)) << line.toStdString();
    EXPECT_TRUE(line.contains("close it")) << line.toStdString();
    EXPECT_TRUE(SaysReasonFirst({line}, "Another program also has the serial port open",
                                QString::fromStdString(sim.device())));
    EXPECT_EQ(w.ui().Shape_ComState->toolTip(), line);
    EXPECT_TRUE(w.details().shown());  // opened itself to say so
}

// Selects the set-up that the test body makes for a case; the texts to expect are in the table
// below.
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

// One row of the table: the failure to provoke and the words it must leave. The reason and the
// path may stand on separate lines, hence the two texts.
struct FailureCase {
    // Also becomes the test's name, so it must be unique and made of letters and digits.
    const char* name;
    Failure failure;
    const char* reason;  // in the log and in the status tooltip
    Subject subject;
    // Null means that the path follows the reason itself.
    const char* subjectReason;  // the words before the path, when not the reason itself
};

// ResetDuringUpload is the one row with its own words before the path: stopping is the reason,
// while the kept file is reported separately.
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

// GoogleTest finds this through the argument's namespace and uses it to print the parameter;
// otherwise it would print the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class FailureCauseTest : public AppRunTest, public ::testing::WithParamInterface<FailureCase> {
  protected:
    // A folder path of about 300 characters, made of names the file system takes; one
    // is not ASCII, as a technician's folder may be.
    std::string DeepFolder() {
        std::filesystem::path folder = dir_.dir() / "Pr\u00fcfstand";
        // Each turn adds 61 bytes, a separator and 60 letters, until the path has at least 290.
        // From 40 it goes 101, 162, 223, 284, 345. With the 11 characters of "/notdld.txt" the
        // result is at least 301, enough for the length check in the test. Each name stays far
        // below the usual limit of 255 bytes.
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
        options.faults.hangUpAfter = 5;
    if (c.failure == Failure::ReceiverRefuses)
        options.faults.verdict = sim::IdentVerdict::Fail;
    test::RunningSim sim(options);
    serial::PosixPort other;
    std::string device = sim.device();
    if (c.failure == Failure::BusyPort) {
        ASSERT_TRUE(other.OpenPort(device));
    }
    if (c.failure == Failure::MissingDevice)
        device = dir_.Path("ttyUSB-unplugged");
    UsePorts(device);
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    std::string file;
    if (c.failure == Failure::ResetDuringUpload) {
        w.ShowAllUpgradeTypes();
        w.ui().CB_Upg->setCurrentIndex(static_cast<int>(UpgradeType::UploadData));
        w.ChooseUpgradeType(w.ui().CB_Upg->currentIndex());
        file = dir_.Path("data.dld");
        w.SetDialogAnswers([&](bool, const QString&) { return QString::fromStdString(file); });
        w.ChooseFile();
    } else if (c.failure == Failure::RefusedLongPath) {
        file = DeepFolder() + "/notdld.txt";
        ASSERT_GE(file.size(), 300U);
        test::WriteBytes(file, {'n', 'o', 't', ' ', 'a', ' ', 'd', 'l', 'd'});
        w.SetDialogAnswers([&](bool, const QString&) { return QString::fromStdString(file); });
        w.ChooseFile();
    } else {
        ChooseImage(w);
        file = dir_.Path("img.dld");
    }
    const QString before = w.ui().E_Start->text();
    if (c.failure == Failure::ResetDuringDownload || c.failure == Failure::ResetDuringUpload) {
        WhenTrue([&] {
            if (w.ui().ProgressBarMain->value() == 0 &&
                !w.ui().E_Start->text().startsWith("Transfering"))
                return false;
            w.ui().Reset.button->click();
            return true;
        });
    }
    w.StartRun();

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
    const QStringList tip = w.ui().E_Start->toolTip().split('\n');
    EXPECT_TRUE(SaysReasonFirst(log, reason, {})) << log.join('\n').toStdString();
    EXPECT_TRUE(SaysReasonFirst(log, subjectReason, path)) << log.join('\n').toStdString();
    EXPECT_TRUE(SaysReasonFirst(tip, reason, {})) << tip.join('\n').toStdString();
    EXPECT_TRUE(SaysReasonFirst(tip, subjectReason, path)) << tip.join('\n').toStdString();
    if (c.failure == Failure::BusyPort || c.failure == Failure::MissingDevice) {
        // The status line stays as it was; the details view opened itself to say why.
        EXPECT_EQ(w.ui().E_Start->text(), before);
        EXPECT_TRUE(w.details().shown());
        EXPECT_FALSE(w.ui().LB_Info->isHidden());
        EXPECT_TRUE(SaysReasonFirst({w.ui().Shape_ComState->toolTip()}, reason, path));
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureCauseTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                             return std::string(param.param.name);
                         });

// The tooltip label Qt shows, once it is up.
QWidget* ShownToolTip() {
    // Qt's tooltip label is a private class, so it is recognised by its class name among the
    // top-level widgets. A hidden one left from earlier does not count, and null means that none
    // is up yet.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

TEST_F(AppRunTest, LampToolTipWearsThePalettesColoursNotTheLamps) {
    UsePorts(dir_.Path("ttyUSB-unplugged"));
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ChoosePort(0);
    ASSERT_FALSE(w.ui().Shape_ComState->toolTip().isEmpty());
    EXPECT_TRUE(ShowsColour(w.ui().Shape_ComState, QColor(0xff, 0, 0)));  // the lamp is red
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5),
                     w.ui().Shape_ComState->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.ui().Shape_ComState, &hover);
    QWidget* tip = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (tip = ShownToolTip()) != nullptr; }, 3000));
    ASSERT_NE(tip, nullptr);
    const QImage image = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPalette palette = QToolTip::palette();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 2), palette.color(QPalette::ToolTipBase));
    EXPECT_FALSE(ShowsColour(tip, QColor(0xff, 0, 0)));
    EXPECT_FALSE(ShowsColour(tip, QColor(0, 0xff, 0)));
}

TEST_F(AppRunTest, ProductionRunCountsItsPassesLineByLine) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    ChooseImage(w);
    WhenTrue(
        [&] {
            if (w.passHistory().succeeded() < 2)
                return false;
            w.ResetWindow();
            return true;
        },
        0);
    w.StartRun();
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
    EXPECT_TRUE(w.ui().L_Passes->text().contains("ok 2, failed 0"))
        << w.ui().L_Passes->text().toStdString();
    EXPECT_TRUE(SaysReasonFirst(log, "Stopped by Reset while waiting for a receiver, after 2", {}));
}

TEST_F(AppRunTest, KeyboardPressesTheButtons) {
    test::RunningSim sim({});
    UsePorts(sim.device());
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    EXPECT_EQ(QApplication::focusWidget(), w.ui().Open.button);  // the flow begins with Open
    // The focused button wears the palette's highlight colour; the others do not.
    const QColor highlight = w.palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_TRUE(ShowsColour(w.ui().Open.button, highlight));
    EXPECT_FALSE(ShowsColour(w.ui().Start.button, highlight));

    // Alt underlines the access keys without changing the captions.
    const QImage plain = w.ui().Reset.button->grab().toImage();
    QTest::keyPress(w.ui().Open.button, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_NE(w.ui().Reset.button->grab().toImage(), plain);
    EXPECT_EQ(w.ui().Reset.button->text(), "Reset");
    QTest::keyRelease(w.ui().Open.button, Qt::Key_Alt);
    EXPECT_EQ(w.ui().Reset.button->grab().toImage(), plain);

    int opened = 0;
    w.SetDialogAnswers([&](bool, const QString&) {
        ++opened;
        test::WriteBytes(dir_.Path("img.dld"), dld::MakeSampleImage(3, 40000, 2));
        return QString::fromStdString(dir_.Path("img.dld"));
    });
    QTest::keyClick(w.ui().Open.button, Qt::Key_Return);  // Enter presses the focused button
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
