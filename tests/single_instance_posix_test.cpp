// The single instance and the second name on POSIX: folder and socket modes, stale
// sockets, the peer's user id, and another local user.
#include "app/single_instance_posix.h"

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

#include "app/main_window.h"
#include "app/second_name.h"
#include "app/single_instance.h"
#include "tests/app_test_util.h"
#include "tests/test_util.h"

namespace korbalind::app {
namespace {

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

TEST(SingleInstanceTest, SocketIsTheUsersAlone) {
    PrivateFolder folder;
    SingleInstance first(folder.path(), InstanceSocketName("[MODE]"));
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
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

TEST(SecondNameTest, NotMadeInAnInstalledProgramsFolder) {
    EXPECT_TRUE(MakesSecondName("/home/tech/korbalind/build/app"));
    EXPECT_TRUE(MakesSecondName("/opt/korbalind"));
    EXPECT_FALSE(MakesSecondName("/usr/bin"));
    EXPECT_FALSE(MakesSecondName("/usr/local/bin"));
    EXPECT_FALSE(MakesSecondName("/usr/local/../bin"));
}

}  // namespace
}  // namespace korbalind::app
