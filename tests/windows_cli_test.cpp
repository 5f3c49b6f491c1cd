// The Windows command line (korbalind-cli.exe, cross-built) under Wine against the
// simulated receiver: the receiver's pseudo-terminal becomes a COM port of the Wine
// prefix through a link in its dosdevices folder. Skipped unless KORBALIND_WINDOWS_CLI
// names the .exe (./run windows-test sets it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <sstream>

#include "dld/sample.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const fs::path kWineRun = fs::path(KORBALIND_SOURCE_DIR) / "scripts" / "wine-run";

fs::path WinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    return prefix != nullptr ? fs::path(prefix)
                             : fs::path(KORBALIND_SOURCE_DIR) / "build-windows" / "wine";
}

// What the Windows program sees of a Linux path: drive Z: is the root folder.
std::string WindowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// COMn of the Wine prefix is the device while the object lives. scripts/wine-run made
// dosdevices/comN a link to serial/comN, a name Wine's port detection leaves alone.
class ComPortLink {
  public:
    ComPortLink(int number, const std::string& device)
        : link_(WinePrefix() / "serial" / ("com" + std::to_string(number))) {
        std::error_code ignored;
        fs::remove(link_, ignored);
        fs::create_symlink(device, link_);
    }
    ~ComPortLink() {
        std::error_code ignored;
        fs::remove(link_, ignored);
    }
    ComPortLink(const ComPortLink&) = delete;
    ComPortLink& operator=(const ComPortLink&) = delete;

  private:
    fs::path link_;
};

// The name a technician gives COMn: the list's COM.0n for the first ten, the port's own
// name above them (COM14, where USB adapters commonly land).
std::string PortArgument(int com) {
    if (com > 10) {
        return "COM" + std::to_string(com);
    }
    return (com < 10 ? "COM.0" : "COM.") + std::to_string(com);
}

// Wine writes the program's line ends as Windows does: CR LF.
test::CliResult WithoutCarriageReturns(test::CliResult result) {
    std::erase(result.out, '\r');
    std::erase(result.err, '\r');
    return result;
}

class WindowsCliTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* exe = std::getenv("KORBALIND_WINDOWS_CLI");
        if (exe == nullptr) {
            return;
        }
        // The first program creates the prefix (dosdevices among it).
        const auto first = test::RunProgram({kWineRun.string(), exe, "--help"}, 120s);
        ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
        ASSERT_TRUE(fs::is_directory(WinePrefix() / "serial"));
    }

    void SetUp() override {
        const char* exe = std::getenv("KORBALIND_WINDOWS_CLI");
        if (exe == nullptr) {
            GTEST_SKIP() << "KORBALIND_WINDOWS_CLI is not set (./run windows-test sets it)";
        }
        exe_ = exe;
    }

    // With signalWhen, SIGINT goes to Wine once the program printed it; Wine hands it
    // to the program as Ctrl-C.
    test::CliResult RunExe(const std::vector<std::string>& args,
                           std::chrono::seconds timeout = 120s,
                           const std::string& signalWhen = "") const {
        std::vector<std::string> command{kWineRun.string(), exe_};
        command.insert(command.end(), args.begin(), args.end());
        return WithoutCarriageReturns(test::RunProgram(command, timeout, signalWhen));
    }

    std::string exe_;
    test::ScratchDir dir_;
};

// The passes a `jobs --json` listing holds for the file with this SHA-256.
std::vector<nlohmann::json> LoggedPasses(const test::CliResult& listed, const std::string& sha256) {
    std::vector<nlohmann::json> passes;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        auto pass = nlohmann::json::parse(line);
        if (pass["file_sha256"] == sha256) {
            passes.push_back(std::move(pass));
        }
    }
    return passes;
}

struct LineCase {
    const char* name;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
    int com;
    std::function<void(sim::SimOptions&)> configure;
    // Where the image, its trace and the job log lie, and the image's name.
    const char* folder = ".";
    const char* image = "image.dld";
};

class WindowsDownloadTest : public WindowsCliTest,
                            public ::testing::WithParamInterface<LineCase> {};

TEST_P(WindowsDownloadTest, ArrivesByteForByteAndIsLogged) {
    const auto& c = GetParam();
    const std::string folder = dir_.Path(c.folder);
    fs::create_directories(folder);
    const std::string image = folder + "/" + c.image;
    const std::string jobs = WindowsPath(folder + "/jobs.sqlite");
    const Bytes bytes = dld::MakeSampleImage(3, 20000, 5);
    test::WriteBytes(image, bytes);
    sim::SimOptions options;
    c.configure(options);
    test::RunningSim sim(options);
    const ComPortLink com(c.com, sim.device());
    const auto result =
        RunExe({"download", "--port", PortArgument(c.com), "--trace",
                WindowsPath(folder + "/trace.txt"), "--jobs", jobs, WindowsPath(image)});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.lastLine(), "Update Success!") << result.out;
    EXPECT_NE(result.out.find("Connectting..."), std::string::npos) << result.out;
    const auto sessions = sim.WaitSessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions[0].image == bytes) << "the receiver got other bytes";
    const auto trace = test::ReadBytes(folder + "/trace.txt");
    const std::string text(trace.begin(), trace.end());
    EXPECT_NE(text.find("> 02 0B 00 03"), std::string::npos);  // start-download frame

    // The pass is in the log under the image's own name, as UTF-8.
    const auto listed = RunExe({"jobs", "--jobs", jobs, "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto passes = LoggedPasses(listed, test::Sha256Sum(image));
    ASSERT_EQ(passes.size(), 1U) << listed.out;
    EXPECT_EQ(passes[0]["file_path"], WindowsPath(fs::path(image).lexically_normal().string()));
    EXPECT_EQ(passes[0]["succeeded"], true);
    EXPECT_EQ(passes[0]["port"], PortArgument(c.com));
}

// Units that arrive together (an adapter's latency timer, a receiver that sends frames
// back to back) are each taken on this layer too.
INSTANTIATE_TEST_SUITE_P(Lines, WindowsDownloadTest,
                         ::testing::Values(LineCase{"Direct", 1, [](auto&) {}},
                                           LineCase{"UsbAdapterQuickReceiver", 6,
                                                    [](auto& o) {
                                                        o.usbLatencyMs = 16;
                                                        o.burst = true;
                                                    }},
                                           LineCase{"PortAboveTen", 14, [](auto&) {}},
                                           // Letters of the ANSI code page and beyond it.
                                           LineCase{"NamesBeyondAscii", 5, [](auto&) {},
                                                    "Прошивки Jürgen", "Jürgen_ß.dld"}),
                         test::CaseName());

TEST_F(WindowsCliTest, UploadWritesTheSameFileAsTheLinuxTool) {
    // A two-digit port number, a receiver whose blocks hold every byte value, an adapter
    // that hands over what arrived every 16 ms, and a file and folder named beyond ASCII.
    sim::SimOptions options;
    options.seed = 77;
    options.usbLatencyMs = 16;
    test::RunningSim windowsSim(options);
    const ComPortLink com(10, windowsSim.device());
    const std::string folder = dir_.Path("Ablage Ωμέγα");
    fs::create_directory(folder);
    const std::string out = folder + "/Jürgen_ß.dld";
    const auto windows =
        RunExe({"upload", "--port", "COM.10", "--type", "key", "--no-jobs", WindowsPath(out)});
    EXPECT_EQ(windows.exitCode, 0) << windows.out << windows.err;
    EXPECT_EQ(windows.lastLine(), "Update Success!") << windows.out;

    test::RunningSim linuxSim(options);
    const auto linux = test::RunCli(
        {"upload", "--port", linuxSim.device(), "--type", "key", dir_.Path("linux.dld")});
    ASSERT_EQ(linux.exitCode, 0) << linux.out << linux.err;
    const Bytes expected = test::ReadBytes(dir_.Path("linux.dld"));
    ASSERT_GT(expected.size(), 79U);
    EXPECT_TRUE(test::ReadBytes(out) == expected) << "the files differ";
    // Only the finished file: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

// A file without write permission is one Windows (and Wine) marks read-only: refused
// before the receiver is asked for anything, also with --force, and kept as it is.
TEST_F(WindowsCliTest, UploadRefusesAReadOnlyTargetBeforeTheTransfer) {
    const std::string out = dir_.Path("kept.dld");
    test::WriteBytes(out, {9, 9, 9});
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    sim::SimOptions options;
    test::RunningSim sim(options);
    const ComPortLink com(9, sim.device());
    const auto result = RunExe(
        {"upload", "--port", "COM.09", "--type", "key", "--force", "--no-jobs", WindowsPath(out)});
    fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("kept.dld is marked read-only; clear Read-only in its Properties"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(sim.WaitSessions(0).empty());
    EXPECT_EQ(test::ReadBytes(out), (Bytes{9, 9, 9}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.dir()), {}), 1);
}

// A read-only trace file is refused as the upload file is, also with --force, rather
// than failing to be replaced with "File exists".
TEST_F(WindowsCliTest, TraceRefusesAReadOnlyFileBeforeTheTransfer) {
    const std::string trace = dir_.Path("kept.trace");
    test::WriteBytes(trace, {7, 7});
    fs::permissions(trace, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    sim::SimOptions options;
    test::RunningSim sim(options);
    const ComPortLink com(9, sim.device());
    const auto result =
        RunExe({"upload", "--port", "COM.09", "--type", "key", "--force", "--no-jobs", "--trace",
                WindowsPath(trace), WindowsPath(dir_.Path("out.dld"))});
    fs::permissions(trace, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("kept.trace is marked read-only; clear Read-only in its Properties"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(sim.WaitSessions(0).empty());
    EXPECT_EQ(test::ReadBytes(trace), (Bytes{7, 7}));
    EXPECT_FALSE(fs::exists(dir_.Path("out.dld")));
}

// The prefix declares COM1 to COM16: the ten of the list, then COM11 and up under their
// own names, as Windows lists a USB adapter's COM14.
TEST_F(WindowsCliTest, PortsListsThePresentPortsAboveTheTen) {
    const auto result = RunExe({"ports", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto ports = nlohmann::json::parse(result.out)["ports"];
    ASSERT_GT(ports.size(), 10U) << result.out;
    EXPECT_EQ(ports[9]["port"], "COM.10");
    const auto com14 = std::find_if(ports.begin(), ports.end(),
                                    [](const auto& port) { return port["port"] == "COM14"; });
    ASSERT_NE(com14, ports.end()) << result.out;
    EXPECT_EQ((*com14)["device"], "\\\\.\\COM14");
}

// The user's local application data of the prefix, where the default log lives.
std::vector<fs::path> DefaultLogs() {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(WinePrefix() / "drive_c" / "users", ec)) {
        const fs::path log = user.path() / "AppData" / "Local" / "Korbalind" / "jobs.sqlite";
        if (fs::exists(log)) {
            logs.push_back(log);
        }
    }
    return logs;
}

TEST_F(WindowsCliTest, StationServesTwoComPortsAtOnce) {
    // An image of its own, so that its passes are told apart from other runs' in the
    // default log.
    const Bytes image = dld::MakeSampleImage(2, 30000, std::random_device()());
    test::WriteBytes(dir_.Path("image.dld"), image);
    test::RunningSim first(sim::SimOptions{});
    test::RunningSim second(sim::SimOptions{});
    const ComPortLink com7(7, first.device());
    const ComPortLink com8(8, second.device());
    const auto result = RunExe({"download", "--port", "COM.07", "--port", "COM.08", "--json",
                                WindowsPath(dir_.Path("image.dld"))});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    for (test::RunningSim* sim : {&first, &second}) {
        const auto sessions = sim->WaitSessions(1);
        ASSERT_EQ(sessions.size(), 1U);
        EXPECT_TRUE(sessions[0].image == image) << "a receiver got other bytes";
    }
    // The pass records carry the file's SHA-256, here from Windows' own CNG.
    const std::string sha256 = test::Sha256Sum(dir_.Path("image.dld"));
    ASSERT_EQ(sha256.size(), 64U);
    int passes = 0;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line);
        if (event["event"] == "pass_end") {
            ++passes;
            EXPECT_EQ(event["job"]["file_sha256"], sha256) << line;
        }
    }
    EXPECT_EQ(passes, 2) << result.out;

    // Without --jobs both passes went to the log in the user's local application data,
    // which jobs reads without --jobs as well.
    EXPECT_EQ(DefaultLogs().size(), 1U);
    const auto listed = RunExe({"jobs", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto logged = LoggedPasses(listed, sha256);
    ASSERT_EQ(logged.size(), 2U) << listed.out;
    for (const auto& pass : logged) {
        EXPECT_EQ(pass["succeeded"], true) << pass;
    }
}

struct HangUpCase {
    const char* name;
    friend void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }
    bool upload;
    std::uint32_t packets;
};

class WindowsHangUpTest : public WindowsCliTest,
                          public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(WindowsHangUpTest, EndsTheRunWithTheHangUpMessage) {
    const auto& c = GetParam();
    test::WriteBytes(dir_.Path("image.dld"), dld::MakeSampleImage(2, 60000, 1));
    sim::SimOptions options;
    options.faults.hangUpAfter = c.packets;
    test::RunningSim sim(options);
    const int number = c.upload ? 3 : 2;
    const ComPortLink com(number, sim.device());
    const std::string port = "COM.0" + std::to_string(number);
    const std::string out = dir_.Path("up.dld");
    const auto result =
        c.upload ? RunExe({"upload", "--port", port, "--type", "default", WindowsPath(out)}, 60s)
                 : RunExe({"download", "--port", port, WindowsPath(dir_.Path("image.dld"))}, 60s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.lastLine(), "Transfer failed!") << result.out;
    EXPECT_NE(result.err.find("serial port \\\\.\\COM" + std::to_string(number) + " hung up"),
              std::string::npos)
        << result.err;
    if (c.upload) {
        EXPECT_FALSE(fs::exists(out));  // nothing that looks complete
        EXPECT_TRUE(fs::exists(out + ".partial"));
    }
}

INSTANTIATE_TEST_SUITE_P(Transfers, WindowsHangUpTest,
                         ::testing::Values(HangUpCase{"Download", false, 3},
                                           HangUpCase{"Upload", true, 30}),
                         test::CaseName());

TEST_F(WindowsCliTest, CtrlCWhileWaitingForTheReceiverStopsWithExit4) {
    test::WriteBytes(dir_.Path("image.dld"), dld::MakeSampleImage(1, 100, 1));
    sim::SimOptions options;
    options.faults.silenceAt = sim::Phase::Connect;
    test::RunningSim sim(options);
    const ComPortLink com(4, sim.device());
    const auto result =
        RunExe({"download", "--port", "COM.04", WindowsPath(dir_.Path("image.dld"))}, 60s,
               "Connectting...");
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;  // stopped by the user
    EXPECT_NE(result.err.find("stopped"), std::string::npos) << result.err;
}

TEST_F(WindowsCliTest, MissingPortIsRefusedWithExit2) {
    test::WriteBytes(dir_.Path("image.dld"), dld::MakeSampleImage(1, 100, 1));
    // A port number the prefix has no device for, named as a device path.
    const auto result =
        RunExe({"download", "--port", "\\\\.\\COM42", WindowsPath(dir_.Path("image.dld"))});
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("no serial port \\\\.\\COM42"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace korbalind
