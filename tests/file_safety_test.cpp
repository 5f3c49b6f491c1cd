// A run may fail; a user's file, or a receiver's flash, must never pay for it: what
// arrived is kept under a name that exists, nothing that is not a regular file is
// replaced, nothing is replaced without leave, every pass sends one image, and a FIFO
// never hangs the command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "dld/header.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "runner/run_driver.h"
#include "serial/posix_port.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A complete download file with its total size.
bool CompleteFile(const std::string& path) {
    auto inspection = dld::InspectDownloadFile(path);
    return inspection && !dld::DownloadRefusal(inspection.value()) &&
           inspection.value().header.TotalSize() == inspection.value().fileSize;
}

struct UploadCase {
    const char* name;
    friend void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(sim::SimOptions&, const test::ScratchDir&)> receiver;
    // Puts things in the folder before the run; out is the OUT argument.
    std::function<void(const std::string& out)> before;
    bool force;
    test::CliHooks hooks;  // an action's text; the action gets OUT through `out` below
    std::function<void(const std::string& out)> during;
    int exitCode;
    const char* stderrWords;  // empty: stderr may be empty
    bool receiverAsked;       // false: not a byte may reach the receiver
    std::function<void(const std::string& out, const test::CliResult& result)> after;
};

class UploadFileSafetyTest : public ::testing::TestWithParam<UploadCase> {
  protected:
    test::ScratchDir dir_;
};

TEST_P(UploadFileSafetyTest, KeepsWhatArrivedAndReplacesOnlyWithLeave) {
    const auto& c = GetParam();
    sim::SimOptions options;
    c.receiver(options, dir_);
    test::RunningSim sim(options);
    const std::string out = dir_.Path("up.dld");
    c.before(out);
    std::vector<std::string> args{"upload", "--port", sim.device(), "--type", "default"};
    if (c.force) {
        args.emplace_back("--force");
    }
    if (c.hooks.fileSizeLimit > 0) {
        // The limit stands for a full disk under the upload file; a job log that cannot
        // grow either would refuse the run before it begins.
        args.emplace_back("--no-jobs");
    }
    args.push_back(out);
    test::CliHooks hooks = c.hooks;
    if (c.during) {
        hooks.action = [&c, &out] { c.during(out); };
    }
    const auto result = test::RunCliWith(args, hooks, 60s);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    if (*c.stderrWords != '\0') {
        EXPECT_TRUE(Contains(result.err, c.stderrWords)) << result.err;
    }
    if (c.exitCode != 0) {
        EXPECT_FALSE(result.err.empty()) << "a failure must say why on stderr";
    }
    if (!c.receiverAsked) {
        EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
    }
    c.after(out, result);
}

void Nothing(const std::string&) {}

void AnyReceiver(sim::SimOptions&, const test::ScratchDir&) {}

const Bytes kUsersFile{'m', 'i', 'n', 'e'};

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFileSafetyTest,
    ::testing::Values(
        UploadCase{"HeaderWithoutSecondMarkerIsStillSaved",
                   [](sim::SimOptions& o, const test::ScratchDir& dir) {
                       auto image = dld::MakeSampleImage(2, 3000, 5);
                       image[1] = 0x00;  // outside the checksum: a valid header all the same
                       test::WriteBytes(dir.Path("source.dld"), image);
                       o.uploadSource = dir.Path("source.dld");
                   },
                   Nothing,
                   false,
                   {},
                   nullptr,
                   0,
                   "",
                   true,
                   [](const std::string& out, const test::CliResult& result) {
                       const Bytes file = test::ReadBytes(out);
                       ASSERT_GT(file.size(), dld::kHeaderSize);
                       EXPECT_EQ(file[1], 0x00);
                       EXPECT_EQ(Bytes(file.begin() + 61, file.begin() + 64), (Bytes{0, 0, 0}));
                       EXPECT_TRUE(Contains(result.out, "0x4C")) << result.out;
                   }},
        UploadCase{"DiskFullEndsAtOnceAndKeepsWhatArrived", AnyReceiver, Nothing, false,
                   test::CliHooks{"", nullptr, 20000}, nullptr, 1, "File too large", true,
                   [](const std::string& out, const test::CliResult& result) {
                       EXPECT_FALSE(std::filesystem::exists(out));
                       EXPECT_TRUE(std::filesystem::exists(out + ".partial"));
                       EXPECT_EQ(result.lastLine(), "Transfer failed!");
                       EXPECT_LT(result.elapsed, 5s) << "a write error must not wait for NAKs";
                   }},
        UploadCase{"OutIsAFolder",
                   AnyReceiver,
                   [](const std::string& out) { std::filesystem::create_directory(out); },
                   true,
                   {},
                   nullptr,
                   2,
                   "not a regular file",
                   false,
                   [](const std::string& out, const test::CliResult&) {
                       EXPECT_TRUE(std::filesystem::is_directory(out));
                   }},
        UploadCase{"OutIsAFifo",
                   AnyReceiver,
                   [](const std::string& out) { ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); },
                   true,
                   {},
                   nullptr,
                   2,
                   "not a regular file",
                   false,
                   [](const std::string& out, const test::CliResult&) {
                       EXPECT_TRUE(std::filesystem::is_fifo(out));
                   }},
        UploadCase{"PartialNameTakenIsNeverOverwritten",
                   [](sim::SimOptions& o, const test::ScratchDir&) { o.hangUpAfter = 30; },
                   [](const std::string& out) { test::WriteBytes(out + ".partial", kUsersFile); },
                   false,
                   {},
                   nullptr,
                   1,
                   "hung up",
                   true,
                   [](const std::string& out, const test::CliResult& result) {
                       EXPECT_EQ(test::ReadBytes(out + ".partial"), kUsersFile);
                       const Bytes kept = test::ReadBytes(out + ".partial.1");
                       ASSERT_GT(kept.size(), dld::kHeaderSize);
                       EXPECT_EQ(Bytes(kept.begin() + 61, kept.begin() + 64), (Bytes{0, 0, 0}));
                       EXPECT_TRUE(Contains(result.out + result.err, out + ".partial.1"));
                   }},
        UploadCase{"FileAppearingAtOutIsKept",
                   [](sim::SimOptions& o, const test::ScratchDir&) { o.baud = 1000000; }, Nothing,
                   false, test::CliHooks{"Transfering Data:", nullptr, 0},
                   [](const std::string& out) { test::WriteBytes(out, kUsersFile); }, 1, "appeared",
                   true,
                   [](const std::string& out, const test::CliResult& result) {
                       EXPECT_EQ(test::ReadBytes(out), kUsersFile);
                       EXPECT_TRUE(CompleteFile(out + ".new")) << result.out << result.err;
                   }}),
    test::CaseName());

TEST(DownloadFileSafetyTest, EveryPassSendsTheImageCheckedAtStart) {
    test::ScratchDir dir;
    const std::string file = dir.Path("cur.dld");
    const Bytes first = dld::MakeSampleImage(3, 6000, 1);
    test::WriteBytes(file, first);
    test::RunningSim sim({});
    test::CliHooks hooks;
    hooks.when = "Update Success!";
    hooks.action = [&file] { test::WriteBytes(file, dld::MakeSampleImage(4, 9000, 2)); };
    const auto result =
        test::RunCliWith({"download", "--port", sim.device(), "--passes", "2", file}, hooks);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto sessions = sim.WaitSessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    for (const auto& session : sessions) {
        EXPECT_TRUE(session.completed);
        EXPECT_TRUE(session.image == first) << "a pass sent another image than the one checked";
    }
}

TEST(DownloadFileSafetyTest, FileReplacedAfterItWasOpenedIsRefused) {
    // The header in memory is the one chosen; sections from another image would mix.
    test::ScratchDir dir;
    const std::string file = dir.Path("cur.dld");
    test::WriteBytes(file, dld::MakeSampleImage(3, 6000, 1));
    dld::HeaderState header;
    ASSERT_TRUE(dld::LoadHeader(file, header));
    test::WriteBytes(file, dld::MakeSampleImage(4, 9000, 2));
    test::RunningSim sim({});
    serial::PosixPort port;
    test::RecordingWindow window;
    RunDriver driver(port, window, header);
    RunRequest request;
    request.device = sim.device();
    request.file = file;
    const auto outcome = driver.Start(request);
    EXPECT_EQ(outcome.end, RunEnd::CheckFailed);
    EXPECT_TRUE(Contains(window.last(), "changed since it was opened")) << window.last();
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST(FifoTest, InfoAndDownloadRefuseAFifoAtOnce) {
    test::ScratchDir dir;
    const std::string fifo = dir.Path("image.dld");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::RunningSim sim({});
    for (const auto& args : {std::vector<std::string>{"info", fifo},
                             std::vector<std::string>{"download", "--port", sim.device(), fifo}}) {
        const auto result = test::RunCli(args, 20s);
        EXPECT_EQ(result.exitCode, 2) << args[0] << ": " << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "not a regular file")) << result.err;
    }
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST(DownloadFileSafetyTest, ABadFileNeverTouchesThePort) {
    test::RunningSim sim({});
    serial::PosixPort holder;  // while we hold the port, opening it would say "busy"
    ASSERT_TRUE(holder.OpenPort(sim.device()));
    const auto result = test::RunCli({"download", "--port", sim.device(), "/nonexistent.dld"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "/nonexistent.dld")) << result.err;
    EXPECT_FALSE(Contains(result.err, "busy")) << result.err;
}

TEST(InfoTest, ControlBytesInTextFieldsAreEscapedOnePerLine) {
    test::ScratchDir dir;
    auto image = dld::MakeSampleImage(1, 100, 1);
    const std::string hostile = "AB\n\x1b[31mC";
    std::copy(hostile.begin(), hostile.end(), image.begin() + dld::hdr::kManufactureIdent);
    test::WriteBytes(dir.Path("x.dld"), image);
    const auto result = test::RunCli({"info", dir.Path("x.dld")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(Contains(result.out, "\x1b")) << "an escape sequence reached the terminal";
    EXPECT_TRUE(Contains(result.out, "manufacture ident: AB\\n\\x1B[31mC\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nhardware module: ")) << result.out;
}

}  // namespace
}  // namespace korbalind
