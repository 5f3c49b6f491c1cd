// Long: each case needs a receiver and a file in a given state, set up by one fixture.
// A run may fail; a user's file, or a receiver's flash, must never pay for it: what
// arrived is kept under a name that exists, nothing that is not a regular file is
// replaced, nothing is replaced without leave, every pass sends one image, and a FIFO
// never hangs the command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>

#include "core/temp_file.h"
#include "core/terminal_text.h"
#include "core/utf8.h"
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

// Runs uploads, downloads and info against simulated receivers while the files around them are
// missing, taken, linked, swapped or cut off, and checks what is left on disk. In the command-line
// tests a CliHooks text says at which point of the run to change a file, send a signal or close
// stdout. Two tests drive RunDriver directly, with the chosen header or snapshot held in memory.
// Refusals are proved by a count of zero bytes at the receiver, or by holding the port so that
// opening it would say "busy".
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A complete download file with its total size.
bool CompleteFile(const std::string& path) {
    auto inspection = dld::InspectDownloadFile(path);
    // The order matters: value() may be used only once the inspection has succeeded. The last
    // comparison turns away a partial file, whose total size is zero, and a file cut short or
    // grown after its header was written.
    return inspection && dld::CheckDownloadable(inspection.value()).ok() &&
           inspection.value().header.TotalSize() == inspection.value().fileSize;
}

// The members follow the order of a run: receiver shapes the simulator's options, before prepares
// the folder, hooks and during act while the command runs, and after checks what is left.
// receiver, before and after are called without a test for null, so a row must give each of them a
// function; only during may be nullptr.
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
    // Runs before the receiver is built, since the options are handed over in the constructor and
    // a row may first have to write the source file they name.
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
        // Capturing by reference is enough here, because RunCliWith is called in the same scope,
        // while c and out are alive.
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
    // A refused run must be invisible to the receiver, so not even a connect attempt may have been
    // sent. Rows with true are not checked for the opposite.
    if (!c.receiverAsked) {
        EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
    }
    c.after(out, result);
}

// Used by rows with nothing to prepare; an empty std::function would throw std::bad_function_call
// when the body calls it.
void Nothing(const std::string&) {}

void AnyReceiver(sim::SimOptions&, const test::ScratchDir&) {}

const Bytes kUsersFile{'m', 'i', 'n', 'e'};

void LinkToUsersFile(const std::string& out) {
    test::WriteBytes(out + ".real", kUsersFile);
    std::filesystem::create_symlink(out + ".real", out);
}

// Covers both ways to do harm: a rename onto OUT would turn the link into a plain file, and a
// write through it would change the target. No OUT.new may appear either, as the run was refused
// before any data came.
void UsersFileBehindTheLinkIsUntouched(const std::string& out, const test::CliResult&) {
    EXPECT_TRUE(std::filesystem::is_symlink(out));
    EXPECT_EQ(test::ReadBytes(out + ".real"), kUsersFile);
    EXPECT_FALSE(std::filesystem::exists(out + ".new"));
}

// Rows refused at the start expect exit code 2 and no byte at the receiver; rows that fail once
// the receiver has been asked expect 1 and leave the data under another name. The CliHooks braces
// fill the trigger text, the action and the file size limit in that order, and the action stays
// null because during supplies it.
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
                       // The byte must come through as the receiver sent it, not be repaired. The
                       // run counts as a success and the file takes the name OUT, yet its total
                       // size bytes stay zero as in a partial file.
                       EXPECT_EQ(file[1], 0x00);
                       EXPECT_EQ(Bytes(file.begin() + 61, file.begin() + 64), (Bytes{0, 0, 0}));
                       EXPECT_TRUE(Contains(result.out, "0x4C")) << result.out;
                   }},
        UploadCase{"DiskFullEndsAtOnceAndKeepsWhatArrived", AnyReceiver, Nothing, false,
                   test::CliHooks{"", nullptr, 20000}, nullptr, 1, "File too large", true,
                   [](const std::string& out, const test::CliResult& result) {
                       // The limit of 20000 is reached in the middle of the transfer. The write
                       // then fails with the system's "File too large", and what did fit must be
                       // kept as OUT.partial, not under the final name.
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
                       // Opening a FIFO can block until the other end is opened, and nobody opens
                       // it here. That the run came back with a refusal, and the FIFO is still in
                       // place, shows it was recognised by its type.
                       EXPECT_TRUE(std::filesystem::is_fifo(out));
                   }},
        UploadCase{"PartialNameTakenIsNeverOverwritten",
                   [](sim::SimOptions& o, const test::ScratchDir&) { o.faults.hangUpAfter = 30; },
                   [](const std::string& out) { test::WriteBytes(out + ".partial", kUsersFile); },
                   false,
                   {},
                   nullptr,
                   1,
                   "hung up",
                   true,
                   [](const std::string& out, const test::CliResult& result) {
                       // The usual name for a broken upload is taken by the user, so the data has
                       // to move on to OUT.partial.1. The output must name that file, since it is
                       // not where one would look first.
                       EXPECT_EQ(test::ReadBytes(out + ".partial"), kUsersFile);
                       const Bytes kept = test::ReadBytes(out + ".partial.1");
                       ASSERT_GT(kept.size(), dld::kHeaderSize);
                       EXPECT_EQ(Bytes(kept.begin() + 61, kept.begin() + 64), (Bytes{0, 0, 0}));
                       EXPECT_TRUE(Contains(result.out + result.err, out + ".partial.1"));
                   }},
        UploadCase{"ForceKeepsAFileThatReplacedOut",
                   [](sim::SimOptions& o, const test::ScratchDir&) { o.baud = 1000000; },
                   [](const std::string& out) {
                       // This is the file that --force gives leave to replace. The leave does not
                       // pass on to another file that turns up under the same name later.
                       test::WriteBytes(out, {9, 9});
                   },
                   true, test::CliHooks{"Transfering Data:", nullptr, 0},
                   [](const std::string& out) {
                       // Put in its place as an editor saves: a new file renamed over it.
                       test::WriteBytes(out + ".edit", kUsersFile);
                       // A rename puts a different file at OUT, where writing into the old one
                       // would keep its identity. The tool has to notice the exchange, although
                       // the path exists before and after it.
                       std::filesystem::rename(out + ".edit", out);
                   },
                   1, "replaced by another file meanwhile", true,
                   [](const std::string& out, const test::CliResult& result) {
                       EXPECT_EQ(test::ReadBytes(out), kUsersFile);
                       EXPECT_TRUE(CompleteFile(out + ".new")) << result.out << result.err;
                   }},
        UploadCase{"OutIsASymlink",
                   AnyReceiver,
                   LinkToUsersFile,
                   false,
                   {},
                   nullptr,
                   2,
                   "symbolic link",
                   false,
                   UsersFileBehindTheLinkIsUntouched},
        UploadCase{"OutIsASymlinkEvenWithForce",
                   AnyReceiver,
                   LinkToUsersFile,
                   true,
                   {},
                   nullptr,
                   2,
                   "symbolic link",
                   false,
                   UsersFileBehindTheLinkIsUntouched},
        UploadCase{"FileAppearingAtOutIsKept",
                   [](sim::SimOptions& o, const test::ScratchDir&) { o.baud = 1000000; }, Nothing,
                   false, test::CliHooks{"Transfering Data:", nullptr, 0},
                   [](const std::string& out) { test::WriteBytes(out, kUsersFile); }, 1, "appeared",
                   true,
                   [](const std::string& out, const test::CliResult& result) {
                       // Nothing stood at OUT when the run began, so a check at the start alone
                       // would miss this file. It keeps the name and the upload goes to OUT.new.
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
    // The text first shows at the end of pass one, so the file changes while pass two is still to
    // come.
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
    // Loads the header into memory, as the window does when a file is opened. From the next line
    // on header and file disagree, because another image is put under the same path.
    ASSERT_TRUE(dld::LoadHeader(file, header));
    test::WriteBytes(file, dld::MakeSampleImage(4, 9000, 2));
    test::RunningSim sim({});
    serial::PosixPort port;
    test::RecordingWindow window;
    // request.opened is left unset, so the change has to be found without a snapshot. The two
    // images differ in their section count, 3 against 4.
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
    // No one opens the other end, so a plain blocking open for reading would wait for ever; the 20
    // s limit turns such a hang into a failure.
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

std::vector<std::string> UploadArgs(const std::string& device, const std::string& out, bool force) {
    std::vector<std::string> args{"upload", "--port", device, "--type", "default"};
    if (force) {
        args.emplace_back("--force");
    }
    args.push_back(out);
    return args;
}

TEST(UploadFileSafetyTest, TwoForcedUploadsToOneNameEachKeepTheirFile) {
    // Two receivers, two runs, one name both were allowed to replace: the first to finish
    // takes the name, the second finds another file there and keeps its upload beside it.
    test::ScratchDir dir;
    const std::string out = dir.Path("up.dld");
    test::WriteBytes(out, kUsersFile);
    sim::SimOptions first;
    first.baud = 1000000;
    // Different seeds give the receivers different data, so the two files can be told apart at the
    // end; second copies the line speed and changes only the seed.
    first.seed = 1;
    sim::SimOptions second = first;
    second.seed = 2;
    test::RunningSim simA(first);
    test::RunningSim simB(second);
    test::CliResult a;
    test::CliResult b;
    {
        // Each thread writes its own result, and the jthread destructors join at the closing
        // brace, so a and b may be read after it without a lock.
        std::jthread runA([&] { a = test::RunCli(UploadArgs(simA.device(), out, true), 60s); });
        std::jthread runB([&] { b = test::RunCli(UploadArgs(simB.device(), out, true), 60s); });
    }
    // One run ends with 0 and the other with 1. Which of them wins is left open, so the sum is
    // checked here and the loser is picked by its exit code below.
    EXPECT_EQ(a.exitCode + b.exitCode, 1) << a.out << a.err << b.out << b.err;
    EXPECT_TRUE(CompleteFile(out));
    EXPECT_TRUE(CompleteFile(out + ".new"));
    EXPECT_NE(test::ReadBytes(out), test::ReadBytes(out + ".new"));
    const test::CliResult& loser = a.exitCode != 0 ? a : b;
    EXPECT_TRUE(Contains(loser.err, "replaced by another file meanwhile")) << loser.err;
}

struct StopCase {
    const char* name;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
    int signal;
};

class UploadStopTest : public ::testing::TestWithParam<StopCase> {};

// A terminal closing (SIGHUP) ends an upload as Ctrl-C and SIGTERM do: what arrived is
// kept as OUT.partial.
TEST_P(UploadStopTest, WhatArrivedIsKeptAsPartial) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string out = dir.Path("up.dld");
    sim::SimOptions options;
    options.baud = 1000000;
    test::RunningSim sim(options);
    test::CliHooks hooks;
    hooks.when = "Transfering Data:";
    hooks.signal = c.signal;
    const auto result = test::RunCliWith(UploadArgs(sim.device(), out, false), hooks, 60s);
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;  // stopped by the user
    EXPECT_FALSE(std::filesystem::exists(out));
    const Bytes partial = test::ReadBytes(out + ".partial");
    EXPECT_GT(partial.size(), dld::kHeaderSize) << result.out << result.err;
    // The list must be empty although OUT.partial exists, so LeftoversBeside does not count that
    // name; it would report a temporary file the run forgot to rename or delete.
    EXPECT_TRUE(LeftoversBeside(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, UploadStopTest,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"HangUp", SIGHUP}),
                         test::CaseName());

// A reader of the output that goes away (a closed stdout: SIGPIPE, EPIPE) ends the output,
// not the upload: the receiver's data still reaches OUT whole.
TEST(UploadFileSafetyTest, AReaderThatGoesAwayDoesNotEndTheUpload) {
    test::ScratchDir dir;
    const std::string out = dir.Path("up.dld");
    sim::SimOptions options;
    options.baud = 1000000;
    test::RunningSim sim(options);
    test::CliHooks hooks;
    hooks.when = "Transfering Data:";
    // Writing to a closed pipe raises SIGPIPE, which kills a process by default, so the tool has
    // to survive both the signal and the failed write.
    hooks.closeStdout = true;
    const auto result = test::RunCliWith(UploadArgs(sim.device(), out, false), hooks, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(CompleteFile(out)) << result.err;
    EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
    EXPECT_TRUE(LeftoversBeside(out).empty());
}

// SIGKILL cannot be caught, so the tool has no chance to rename its temporary file to OUT.partial.
// The file therefore needs a name that is useful as it stands, and the next upload has to point to
// it.
TEST(UploadFileSafetyTest, KilledUploadLeavesAVisibleFileTheNextUploadMentions) {
    test::ScratchDir dir;
    const std::string out = dir.Path("up.dld");
    std::string leftover;
    {
        sim::SimOptions options;
        options.baud = 1000000;
        test::RunningSim sim(options);
        test::CliHooks hooks;
        hooks.when = "Transfering Data:";
        hooks.signal = SIGKILL;
        const auto killed = test::RunCliWith(UploadArgs(sim.device(), out, false), hooks, 60s);
        // A process ended by a signal is reported as 128 plus its number, 128 + 9 = 137 here. Any
        // other code means that the kill did not end the upload, and the rest would test nothing.
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
        const auto found = LeftoversBeside(out);
        ASSERT_EQ(found.size(), 1U) << "a killed upload left nothing a technician can see";
        leftover = found.front();
        const std::string name = std::filesystem::path(leftover).filename().string();
        // A leading dot would hide the file in a folder listing, and the up.dld. prefix ties it to
        // the upload it came from.
        EXPECT_NE(name.front(), '.') << name;
        EXPECT_TRUE(name.starts_with("up.dld.")) << name;
    }
    test::RunningSim sim({});
    const auto next = test::RunCli(UploadArgs(sim.device(), out, false), 60s);
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_TRUE(Contains(next.out + next.err, leftover)) << next.out << next.err;
    EXPECT_TRUE(std::filesystem::exists(leftover)) << "a leftover is the technician's to delete";
    EXPECT_TRUE(CompleteFile(out));
}

TEST(UploadFileSafetyTest, LongestUsualNamesWork) {
    // 250 bytes: the name is legal, and so must be the temporary name made from it.
    test::ScratchDir dir;
    // 246 letters and the 4 characters of .dld make 250 bytes. With the usual limit of 255 for one
    // name only 5 are left, so a temporary name formed by just adding a longer suffix would be
    // refused with ENAMETOOLONG.
    const std::string out = dir.Path(std::string(246, 'u') + ".dld");
    test::RunningSim sim({});
    const auto result = test::RunCli(UploadArgs(sim.device(), out, false), 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(CompleteFile(out));
    EXPECT_TRUE(LeftoversBeside(out).empty());
}

struct TraceCase {
    const char* name;
    friend void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }
    bool download;
    bool force;
    // The trace argument, given the folder; what is there before is made by the test.
    std::function<std::string(const test::ScratchDir&)> trace;
    const char* stderrWords;
};

class TraceFileTest : public ::testing::TestWithParam<TraceCase> {};

// A refused trace leaves every file as it was and never reaches the port: the port is
// held meanwhile, so reaching it would say "busy".
TEST_P(TraceFileTest, RefusedBeforeThePortAndNothingIsTouched) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const Bytes image = dld::MakeSampleImage(2, 3000, 4);
    test::WriteBytes(dir.Path("img.dld"), image);
    test::WriteBytes(dir.Path("keep.log"), kUsersFile);
    test::WriteBytes(dir.Path("out.dld"), kUsersFile);
    std::filesystem::create_symlink(dir.Path("keep.log"), dir.Path("link.log"));
    test::RunningSim sim({});
    serial::PosixPort holder;
    ASSERT_TRUE(holder.OpenPort(sim.device()));
    std::vector<std::string> args{c.download ? "download" : "upload", "--port", sim.device(),
                                  "--trace", c.trace(dir)};
    if (!c.download) {
        args.insert(args.end(), {"--type", "key"});
    }
    if (c.force) {
        args.emplace_back("--force");
    }
    args.push_back(dir.Path(c.download ? "img.dld" : "out.dld"));
    const auto result = test::RunCli(args, 20s);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, c.stderrWords)) << result.err;
    EXPECT_FALSE(Contains(result.err, "busy")) << "the port was opened: " << result.err;
    EXPECT_EQ(test::ReadBytes(dir.Path("img.dld")), image);
    // The bystanders are checked as well: keep.log is also the target of link.log, so a write
    // through the link would show here.
    EXPECT_EQ(test::ReadBytes(dir.Path("keep.log")), kUsersFile);
    EXPECT_EQ(test::ReadBytes(dir.Path("out.dld")), kUsersFile);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.log")));
}

// "./x/../img.dld" passes through a folder x that does not exist, so asking the system for that
// file fails and the match has to come from the path itself. ExistingFile is the one row that
// --force would cure, so its message has to mention that option.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceFileTest,
    ::testing::Values(
        TraceCase{"ExistingFile", false, false,
                  [](const test::ScratchDir& d) { return d.Path("keep.log"); }, "--force"},
        TraceCase{"TheImage", true, false,
                  [](const test::ScratchDir& d) { return d.Path("img.dld"); }, "itself"},
        TraceCase{"TheImageWithForce", true, true,
                  [](const test::ScratchDir& d) { return d.Path("img.dld"); }, "itself"},
        TraceCase{"TheImageByAnotherPath", true, false,
                  [](const test::ScratchDir& d) { return d.Path("./x/../img.dld"); }, "itself"},
        TraceCase{"TheUploadFileWithForce", false, true,
                  [](const test::ScratchDir& d) { return d.Path("out.dld"); }, "itself"},
        TraceCase{"ASymlinkWithForce", false, true,
                  [](const test::ScratchDir& d) { return d.Path("link.log"); }, "symbolic link"}),
    test::CaseName());

// Names relative to the working folder, as a technician types them: "./new.dld" and
// "new.dld" are one file, though neither exists yet.
TEST(TraceFileTest, RefusesTheNewUploadFileByAnotherRelativeName) {
    test::ScratchDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path(""));
    test::RunningSim sim({});
    const auto result = test::RunCli(
        {"upload", "--port", sim.device(), "--type", "key", "--trace", "./new.dld", "new.dld"},
        20s);
    // Restored before the checks, so that the process is no longer inside the scratch folder when
    // that object goes away. The working folder belongs to the whole process, and later tests
    // would inherit it.
    std::filesystem::current_path(previous);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "itself")) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.dld")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.dld.new")));
}

TEST(TraceFileTest, CreatedOnlyOnceEveryCheckHasPassed) {
    test::ScratchDir dir;
    const std::string trace = dir.Path("t.log");
    test::RunningSim sim({});
    const auto refused = test::RunCli(
        {"download", "--port", sim.device(), "--trace", trace, dir.Path("missing.dld")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(trace)) << "a refused run left a trace file";
    // Now something does stand at the trace path while up.dld is new, so --force is needed for the
    // trace alone.
    test::WriteBytes(trace, kUsersFile);
    const auto replaced = test::RunCli({"upload", "--port", sim.device(), "--type", "key",
                                        "--trace", trace, "--force", dir.Path("up.dld")});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.out << replaced.err;
    const Bytes written = test::ReadBytes(trace);
    EXPECT_TRUE(Contains(std::string(written.begin(), written.end()), " > 02 0A 00 03"));
}

TEST(DownloadFileSafetyTest, WindowRefusesAReplacementWithTheSameHeader) {
    // The window opened the file, then another image with the very same header took its
    // place: only identity, size, time and SHA-256 tell them apart.
    test::ScratchDir dir;
    const std::string file = dir.Path("cur.dld");
    Bytes image = dld::MakeSampleImage(3, 6000, 1);
    test::WriteBytes(file, image);
    dld::HeaderState header;
    ASSERT_TRUE(dld::LoadHeader(file, header));
    const auto opened = SnapshotImage(file);
    ASSERT_TRUE(opened);
    // XOR with 0xFF flips all eight bits, so the byte is certain to change while size and header
    // stay the same.
    image.back() ^= 0xFF;  // a section's last byte: the header does not see it
    test::WriteBytes(dir.Path("other.dld"), image);
    std::filesystem::rename(dir.Path("other.dld"), file);
    test::RunningSim sim({});
    serial::PosixPort port;
    test::RecordingWindow window;
    RunDriver driver(port, window, header);
    RunRequest request;
    request.device = sim.device();
    request.file = file;
    request.opened = opened;
    const auto outcome = driver.Start(request);
    EXPECT_EQ(outcome.end, RunEnd::CheckFailed);
    EXPECT_TRUE(Contains(window.last(), "changed since it was opened")) << window.last();
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST(InfoTest, ControlBytesInTextFieldsAreEscapedOnePerLine) {
    test::ScratchDir dir;
    auto image = dld::MakeSampleImage(1, 100, 1);
    // The newline tries to end the line early and the escape sequence to colour the terminal; both
    // have to come out as visible text.
    const std::string hostile = "AB\n\x1b[31mC";
    std::copy(hostile.begin(), hostile.end(), image.begin() + dld::hdr::kManufactureIdent);
    test::WriteBytes(dir.Path("x.dld"), image);
    const auto result = test::RunCli({"info", dir.Path("x.dld")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(Contains(result.out, "\x1b")) << "an escape sequence reached the terminal";
    EXPECT_TRUE(Contains(result.out, "manufacture ident: AB\\n\\x1B[31mC\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nhardware module: ")) << result.out;
}

struct HostileText {
    const char* name;
    friend void PrintTo(const HostileText& c, std::ostream* os) { *os << c.name; }
    std::string raw;    // what a file name or header field holds
    std::string shown;  // how it must appear on a terminal
};

class TerminalTextTest : public ::testing::TestWithParam<HostileText> {};

// Names and header texts reach stdout (info) and stderr (a refusal) escaped: nothing a
// terminal would act on gets through, and what is shown is valid UTF-8.
TEST_P(TerminalTextTest, NamesAndHeaderTextsAreShownEscaped) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    auto image = dld::MakeSampleImage(1, 100, 1);
    // The field is filled with at most 15 bytes. The longest text in the table, EscapeSequences,
    // has 14, so nothing is cut now, but a longer one would lose its end, and the check of the
    // field below therefore escapes the cut text and does not use c.shown.
    const std::string field = c.raw.substr(0, 15);
    std::fill(image.begin() + dld::hdr::kManufactureIdent,
              image.begin() + dld::hdr::kManufactureIdent + 15, 0);
    std::copy(field.begin(), field.end(), image.begin() + dld::hdr::kManufactureIdent);
    // A Linux file name may hold any byte except a slash and a zero, so a new row must avoid these
    // two.
    const std::string file = dir.Path("x" + c.raw + ".dld");
    test::WriteBytes(file, image);

    const auto info = test::RunCli({"info", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The missing file is refused before the port is opened, so /dev/null does not have to act as
    // one, and the refusal carries the hostile name to stderr.
    const auto missing = test::RunCli({"download", "--port", "/dev/null", file + ".gone"});
    EXPECT_EQ(missing.exitCode, 2);
    for (const std::string* shown : {&info.out, &missing.err}) {
        EXPECT_FALSE(Contains(*shown, c.raw)) << *shown;
        EXPECT_TRUE(IsValidUtf8(*shown)) << *shown;
        // Compares with the text written out in the row, so a mistake in EscapeForTerminal shows
        // here; the check of the header field calls that function itself and would agree with it.
        EXPECT_TRUE(Contains(*shown, "x" + c.shown + ".dld")) << *shown;
    }
    EXPECT_TRUE(Contains(info.out, "manufacture ident: " + EscapeForTerminal(field) + "\n"))
        << info.out;
}

INSTANTIATE_TEST_SUITE_P(Texts, TerminalTextTest,
                         ::testing::Values(HostileText{"EscapeSequences", "\x1b]0;owned\x07\x1b[2J",
                                                       "\\x1B]0;owned\\x07\\x1B[2J"},
                                           HostileText{"C1Controls",
                                                       "a\xC2\x9B"
                                                       "31m\xC2\x85",
                                                       "a\\u{009B}31m\\u{0085}"},
                                           HostileText{"InvalidUtf8", "caf\xE9\xC0\xAF",
                                                       "caf\\xE9\\xC0\\xAF"},
                                           HostileText{"BidiOverride",
                                                       "gpj\xE2\x80\xAE"
                                                       "exe",
                                                       "gpj\\u{202E}exe"}),
                         test::CaseName());

TEST(TerminalTextTest, WhatATerminalShowsAsItIsStaysAsItIs) {
    // Backslashes, brackets, double spaces and multi-byte letters pass unchanged. Because a
    // backslash is not doubled, the escaped form cannot be turned back into the original with
    // certainty.
    for (const std::string text : {"caf\xC3\xA9 \xE5\x8D\xAB C:\\dir\\a.dld", "100%  [COM.01]"}) {
        EXPECT_EQ(EscapeForTerminal(text), text);
    }
    EXPECT_EQ(EscapeForTerminal("a\tb\nc\rd\x7F"), "a\\tb\\nc\\rd\\x7F");
    EXPECT_EQ(EscapeForTerminal("\xED\xA0\x80"), "\\xED\\xA0\\x80");  // a surrogate is no UTF-8
}

}  // namespace
}  // namespace korbalind
