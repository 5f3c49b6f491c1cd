// The command line's manners: mistyped words answered with the nearest one, help per
// command, KORBALIND_PORT and short options, one refusal for a file that is no download
// file, sizes a reader can use, an upload that says where it wrote, a stop by the user
// told apart from a failure, and a summary per port that fits the terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/amounts.h"
#include "cli/arguments.h"
#include "cli/exit_code.h"
#include "cli/live_lines.h"
#include "cli/run_summary.h"
#include "core/sha256.h"
#include "dld/sample.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;

// An empty part is found in any text, so an expected text left empty would let its check pass
// unnoticed.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every line a command writes on stderr is its own: it begins with the program's name.
void ExpectEveryLinePrefixed(const std::string& err) {
    // Walks the text line by line. Empty stderr passes, since the loop never starts; a blank line
    // fails, because it lacks the prefix as well.
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        // For a last line without a newline, end is npos; the count is then far too large and
        // substr clamps it to the rest of the text.
        const std::string line = err.substr(start, end - start);
        // rfind with position 0 can match only at the very start, so this is a starts-with test
        // that does not search the rest of the line.
        EXPECT_EQ(line.rfind("korbalind-cli: ", 0), 0U) << "line: " << line << "\nin:\n" << err;
        // Needed before the step below: npos + 1 wraps to 0, and the walk would begin again at the
        // first line and never end.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

// One command line that must be refused, with the words that must answer it.
struct MistypeCase {
    // Becomes part of the test's name through test::CaseName, so it must be unique in the table
    // and use only letters, digits and underscores, as GoogleTest demands.
    std::string name;
    std::vector<std::string> args;
    // Matched as a part of stderr, so a case gives only the telling words. A case that ends with
    // \n also pins the end of the line, and so shows that no further advice follows on it.
    std::string said;  // on stderr
};

class MistypeTest : public ::testing::TestWithParam<MistypeCase> {};

// Runs the real program once per case. Exit code 2, an empty stdout and a prefix on each stderr
// line are demanded of all cases alike; only the expected words differ.
TEST_P(MistypeTest, IsAnsweredWithTheNearestWordAndExit2) {
    const auto& c = GetParam();
    const auto result = test::RunCli(c.args, 20s);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_TRUE(Contains(result.err, c.said)) << result.err;
    // Whoever pipes stdout onward must not receive the refusal as if it were a result.
    EXPECT_TRUE(result.out.empty()) << result.out;
    ExpectEveryLinePrefixed(result.err);
}

// Cases about some other mistake pass -p /dev/null, so that a missing port is not what gets named.
// MissingPort needs KORBALIND_PORT to be unset in the test process, because the child inherits its
// environment; CliRunTest clears it after each of its tests for that reason.
INSTANTIATE_TEST_SUITE_P(
    Words, MistypeTest,
    ::testing::Values(
        MistypeCase{"UnknownCommand", {"foo"}, "'foo' is not a command; the commands are info"},
        MistypeCase{"CommandOneLetterOut", {"dowload", "x.dld"}, "did you mean 'download'?"},
        // The unknown option is named before a missing --port could be.
        MistypeCase{"OptionOneLetterOut",
                    {"download", "--pases", "2", "x.dld"},
                    "unknown option '--pases'; did you mean '--passes'?"},
        MistypeCase{"OptionLettersSwapped", {"jobs", "--sumamry"}, "did you mean '--summary'?"},
        MistypeCase{"HelpOfAnUnknownCommand", {"help", "dowload"}, "did you mean 'download'?"},
        MistypeCase{
            "NoCommand",
            {},
            "name a command: info, compare, edit, sample, ports, download, upload, verify, jobs"},
        MistypeCase{"MissingPort", {"download", "x.dld"}, "set KORBALIND_PORT"},
        // A command's bad value points to that command's help, not the program's.
        MistypeCase{"ValueNotAllowed",
                    {"upload", "-p", "/dev/null", "--type", "foo", "x.dld"},
                    "upload: --type: foo not in {data,default,key,app,all,net}\n"
                    "korbalind-cli: see 'korbalind-cli help upload'"},
        MistypeCase{"VerifyWithoutPort", {"verify", "x.dld"}, "verify: --port is required"},
        // Values out of their range are named in words, never as the largest double.
        MistypeCase{"ConnectTimeoutZero",
                    {"download", "-p", "/dev/null", "--connect-timeout", "0", "x.dld"},
                    "expected whole seconds from 1 to 999999999, not '0'"},
        MistypeCase{"ConnectTimeoutFraction",
                    {"verify", "-p", "/dev/null", "--connect-timeout", "1.5", "x.dld"},
                    "expected whole seconds from 1 to 999999999, not '1.5'"},
        MistypeCase{
            "ConnectTimeoutWord",
            {"upload", "-p", "/dev/null", "--type", "key", "--connect-timeout", "abc", "x.dld"},
            "not 'abc'"},
        // An option given twice that takes one value says so, with no advice for a port
        // that is missing.
        MistypeCase{"UploadWithTwoPorts",
                    {"upload", "-p", "/dev/null", "-p", "/dev/zero", "--type", "key", "k.dld"},
                    "upload: --port is given 2 times; give it once\n"},
        MistypeCase{"EditFieldTwice",
                    {"edit", "x.dld", "--ident-flag", "0", "--ident-flag", "1"},
                    "edit: --ident-flag is given 2 times; give it once\n"},
        // --by and --shift shape only the summary; alone they would be ignored in silence.
        MistypeCase{"ByWithoutSummary", {"jobs", "--by", "station"}, "--by requires --summary"},
        MistypeCase{
            "ShiftWithoutSummary", {"jobs", "--shift", "06:00"}, "--shift requires --summary"},
        MistypeCase{
            "ByMistypedWithAnEmptyLog",
            {"jobs", "--jobs", "/tmp/korbalind-never-a-log.sqlite", "--summary", "--by", "prot"},
            "--by: \"prot\" is none of port, station, image"},
        // A folder given as the job log is named as one, not as a disk error.
        MistypeCase{"JobLogIsAFolderWhenListing",
                    {"jobs", "--jobs", "/tmp"},
                    "the job log /tmp is a folder; name a file with --jobs FILE"},
        MistypeCase{"JobLogIsAFolderForARun",
                    {"upload", "-p", "/dev/null", "--type", "key", "--jobs", "/tmp", "k.dld"},
                    "the job log /tmp is a folder; name a file with --jobs FILE"},
        // A sample larger than any download file is refused before its bytes are made.
        MistypeCase{"SampleBytesBeyondAnyFile",
                    {"sample", "--bytes", "99999999999", "never-written.dld"},
                    "is more than a download file may hold (at most 67108864 bytes)"}),
    test::CaseName());

// Checks a few landmarks of the help text, then that both ways of asking for it print exactly the
// same, so the landmarks need checking only once.
TEST(CliHelpTest, HelpCommandShowsTheCommandsOwnHelp) {
    const auto help = test::RunCli({"help", "download"}, 20s);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_TRUE(Contains(help.out, "Usage: korbalind-cli download")) << help.out;
    EXPECT_TRUE(Contains(help.out, "-p,--port")) << help.out;
    EXPECT_TRUE(Contains(help.out, "4 stopped by the user")) << help.out;
    EXPECT_EQ(help.out, test::RunCli({"download", "--help"}, 20s).out);
}

// Calls the matcher directly, without a child process. A missing letter (--pases) and two
// neighbouring letters swapped (--prot, --froce) still find their option. A different word gives
// nullopt, and so does "x", although the words offered there are short: a wrong suggestion would
// be worse than none.
TEST(CliNearestTest, TakesSlipsButNotOtherWords) {
    const std::vector<std::string> options{"--passes", "--port", "--trace", "--force"};
    EXPECT_EQ(cli::Nearest("--pases", options), "--passes");
    EXPECT_EQ(cli::Nearest("--prot", options), "--port");
    EXPECT_EQ(cli::Nearest("--froce", options), "--force");
    EXPECT_EQ(cli::Nearest("--color", options), std::nullopt);
    EXPECT_EQ(cli::Nearest("x", {"info", "jobs"}), std::nullopt);
}

// Runs korbalind-cli as a child against a simulated receiver, with a fresh scratch folder and
// sample image for each test. Each test starts its own RunningSim and keeps it alive until the run
// and the checks on it are over.
class CliRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = dir_.Path("image.dld");
        // The texts expected below follow from these arguments. The file comes to 4,169 bytes;
        // less the 79 of a header that is 4,090, shown as "4.09 kB". The receiver's 33% and 66%
        // are steps of a third. Change the arguments and those expectations must change too.
        test::WriteBytes(image_, dld::MakeSampleImage(3, 4000, 1));
    }
    // The environment belongs to the whole test process and passes to every child started later.
    // TearDown runs even when an assertion ends the test early, so the variable cannot leak into
    // the cases that expect no port.
    void TearDown() override { ::unsetenv("KORBALIND_PORT"); }
    test::ScratchDir dir_;
    std::string image_;
};

TEST_F(CliRunTest, KorbalindPortIsTheDefaultPort) {
    test::RunningSim sim({});
    ::setenv("KORBALIND_PORT", sim.device().c_str(), 1);
    // No -p here: the variable is the only place the device's name can come from.
    const auto result = test::RunCli({"download", "--no-jobs", image_}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.lastLine(), "Update Success!");
    // A successful exit alone would not tell which port was used; the one session counted by this
    // simulator does.
    EXPECT_EQ(sim.WaitSessions(1).size(), 1U);
}

// A small image is sized in kB, never as "0.00 MB of 0.00 MB"; the progress line carries
// no percentage of its own beside the receiver's "Transfering Data:  33%".
TEST_F(CliRunTest, ProgressOfASmallImageIsInKilobytesWithOnePercentage) {
    test::RunningSim sim({});
    const auto result = test::RunCli({"download", "-p", sim.device(), "--no-jobs", image_}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // In megabytes with two decimals, 4,090 bytes would round to 0.00, which tells the reader
    // nothing.
    EXPECT_FALSE(Contains(result.out, "0.00 MB")) << result.out;
    EXPECT_TRUE(Contains(result.out, "kB of 4.09 kB")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Transfering Data:  33%")) << result.out;
    // Visits each "progress:" in the output; searching on from at + 1 keeps it from finding the
    // same one again. The slice runs only to the end of that line, so the receiver's own
    // percentage on another line does not count against it.
    for (std::size_t at = result.out.find("progress:"); at != std::string::npos;
         at = result.out.find("progress:", at + 1)) {
        const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
        EXPECT_FALSE(Contains(line, "%")) << line;
    }
}

// The port is valid and a receiver is listening, so only the file can be the reason for the
// refusal.
TEST_F(CliRunTest, AFileThatIsNoDownloadFileIsRefusedOnceOnStderr) {
    test::RunningSim sim({});
    const std::string text = dir_.Path("notes.txt");
    // Six bytes with the newline, which is the figure the message must give.
    test::WriteBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    const auto result = test::RunCli({"download", "-p", sim.device(), text}, 20s);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.empty()) << result.out;
    // Compares the whole of stderr, not a part: a second message, or the same one said twice,
    // fails here.
    EXPECT_EQ(result.err, "korbalind-cli: " + text +
                              ": too short for a download file (6 bytes, a header alone is 79)\n");
    // The file must be judged before anything is sent; a receiver that had already been addressed
    // would show bytes here.
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST_F(CliRunTest, AnUploadSaysWhereItWroteWithSizeAndSha256) {
    test::RunningSim sim({});
    const std::string out = dir_.Path("key.dld");
    const auto result =
        test::RunCli({"upload", "-p", sim.device(), "--type", "key", "--no-jobs", out}, 60s);
    // ASSERT rather than EXPECT: after a failed upload there may be no file for the lines below to
    // read.
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.lastLine(), "Update Success!");
    const auto bytes = test::ReadBytes(out);
    // The digest and size are worked out afresh from the file on disk, so the message is held
    // against what was really written and not against the program's own account.
    Sha256 digest;
    digest.Update(bytes);
    EXPECT_TRUE(Contains(result.err, "korbalind-cli: wrote " + out + " (" +
                                         cli::ExactBytes(bytes.size()) + ", SHA-256 " +
                                         digest.FinishHex() + ")\n"))
        << result.err;
    ExpectEveryLinePrefixed(result.err);
}

// -q drops the progress lines and leaves stderr empty, yet the receiver's status texts and the
// final result stay on stdout, so a caller that reads the last line works with or without it.
TEST_F(CliRunTest, QuietKeepsTheStatusTextsAlone) {
    test::RunningSim sim({});
    const auto result =
        test::RunCli({"download", "-q", "-p", sim.device(), "--no-jobs", image_}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_FALSE(Contains(result.out, "progress:")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Transfering Data:  66%")) << result.out;
    EXPECT_EQ(result.lastLine(), "Update Success!");
    EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST_F(CliRunTest, VerboseSaysTheDeviceTheImageAndTheLog) {
    test::RunningSim sim({});
    const auto result =
        test::RunCli({"download", "-v", "-p", sim.device(), "--no-jobs", image_}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    Sha256 digest;
    digest.Update(test::ReadBytes(image_));
    // Stops after "is " because what follows describes the device, and that differs from one
    // machine to the next.
    EXPECT_TRUE(Contains(result.err, "port " + sim.device() + " is ")) << result.err;
    EXPECT_TRUE(Contains(result.err,
                         "image " + image_ + " (4,169 bytes, SHA-256 " + digest.FinishHex() + ")"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "no job log (--no-jobs)")) << result.err;
    ExpectEveryLinePrefixed(result.err);
}

// Units are decimal: 4169 / 1000 gives 4.17 kB where 1024 would give 4.07, and 8388608 bytes are
// 8.39 MB, not 8.00. SizesText takes one unit for both figures from the whole, so they can be
// compared at a glance. ExactBytes groups the digits in threes and knows the singular.
TEST(CliAmountsTest, SizesInTheUnitOfTheWhole) {
    EXPECT_EQ(cli::SizeText(812), "812 bytes");
    EXPECT_EQ(cli::SizeText(4169), "4.17 kB");
    EXPECT_EQ(cli::SizeText(8388608), "8.39 MB");
    EXPECT_EQ(cli::SizesText(1046, 4090), "1.05 kB of 4.09 kB");
    EXPECT_EQ(cli::SizesText(0, 90), "0 bytes of 90 bytes");
    EXPECT_EQ(cli::ExactBytes(659540), "659,540 bytes");
    EXPECT_EQ(cli::ExactBytes(1), "1 byte");
}

// ---- exit codes ----

struct ExitCase {
    std::string name;
    RunEnd end;
    // Passes counted by how each ended. A pass cut short by the user counts as stopped, not
    // failed, and the exit code depends on that difference.
    std::uint32_t succeeded, failed, stopped;
    // The two facts that RunOutcome is not given here: whether the run was meant to go on until
    // stopped, and whether a stop was asked for.
    bool untilStopped, stopRequested;
    cli::ExitCode expected;
};

class PortExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

// Fills in only the fields the table names and calls PortExitCode directly, so no transfer is
// needed to reach the rarer ends.
TEST_P(PortExitCodeTest, TellsAStopByTheUserFromAFailure) {
    const auto& c = GetParam();
    RunOutcome outcome;
    outcome.end = c.end;
    outcome.passesSucceeded = c.succeeded;
    outcome.passesFailed = c.failed;
    outcome.passesStopped = c.stopped;
    EXPECT_EQ(cli::PortExitCode(outcome, c.untilStopped, c.stopRequested), c.expected);
}

// The end alone does not decide. RunEnd::PassFailed gives Stopped when the pass is counted as
// stopped (0, 0, 1) and PassFailed when it is counted as failed (0, 1, 0). A stop after 3
// successes is a Success for a run meant to go on until stopped, but one failure among them makes
// it PassFailed. NotRecorded holds even though its pass succeeded.
INSTANTIATE_TEST_SUITE_P(Ends, PortExitCodeTest,
                         ::testing::Values(ExitCase{"AllDone", RunEnd::PassesDone, 2, 0, 0, false,
                                                    false, cli::ExitCode::Success},
                                           ExitCase{"DoneWithAFailure", RunEnd::PassesDone, 1, 1, 0,
                                                    false, false, cli::ExitCode::PassFailed},
                                           ExitCase{"StoppedWhileWaiting", RunEnd::Stopped, 0, 0, 0,
                                                    false, true, cli::ExitCode::Stopped},
                                           ExitCase{"StoppedAfterSuccessesUntilStopped",
                                                    RunEnd::Stopped, 3, 0, 0, true, true,
                                                    cli::ExitCode::Success},
                                           ExitCase{"StoppedAfterAFailure", RunEnd::Stopped, 3, 1,
                                                    0, true, true, cli::ExitCode::PassFailed},
                                           ExitCase{"StoppedDuringATransfer", RunEnd::PassFailed, 0,
                                                    0, 1, false, true, cli::ExitCode::Stopped},
                                           ExitCase{"FailedOnItsOwn", RunEnd::PassFailed, 0, 1, 0,
                                                    false, false, cli::ExitCode::PassFailed},
                                           ExitCase{"Refused", RunEnd::CheckFailed, 0, 0, 0, false,
                                                    false, cli::ExitCode::Refused},
                                           ExitCase{"NotRecorded", RunEnd::NotRecorded, 1, 0, 0,
                                                    false, false, cli::ExitCode::NotRecorded}),
                         test::CaseName());

TEST(ExitCodePrecedenceTest, RecordOverFailureOverStopOverRefusalOverSuccess) {
    using cli::ExitCode;
    // Listed from mildest to gravest: the index serves as the rank, so a new exit code has to be
    // inserted at its proper place.
    const std::vector<ExitCode> order{ExitCode::Success, ExitCode::Refused, ExitCode::Stopped,
                                      ExitCode::PassFailed, ExitCode::NotRecorded};
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = 0; j < order.size(); ++j) {
            // Tries all 25 pairs, in both orders and each code with itself. Refused (1) with
            // PassFailed (3) must give order[3] whichever comes first, so the result for several
            // ports does not depend on their order.
            EXPECT_EQ(cli::Worse(order[i], order[j]), order[std::max(i, j)]) << i << " " << j;
        }
    }
}

// The receiver says 52 % (its sections) while 80 % of the bytes are through: the line
// shows the receiver's figure and the time left, not both percentages side by side.
TEST(StationLineTest, ShowsOnePercentageAndTheTimeLeft) {
    cli::PortView port;
    port.name = "COM.01";
    port.status = "Transfering Data:  52%";
    port.phase = cli::PortPhase::Flashing;
    // Differs from the 52 in the status on purpose, so the checks can tell which of the two
    // figures was shown.
    port.percent = 80;
    port.rate = 10000;
    port.secondsLeft = 12;
    port.succeeded = 3;
    const auto lines = cli::LiveLines({port}, {80, 24});
    // The checks below read lines[0], which must exist.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(Contains(lines[0], "Transfering Data:  52%")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "0m12s left")) << lines[0];
    // Looks for the bare digits anywhere in the line, so the port's name, rate, time and counts
    // set above must not produce an "80" of their own.
    EXPECT_FALSE(Contains(lines[0], "80")) << lines[0];
}

// ---- the end summary ----

TEST(RunSummaryTest, OneLinePerPortAndTheWallTimeNotThePortsTimesAdded) {
    std::vector<RunOutcome> outcomes(3);
    for (auto& o : outcomes) {
        o.end = RunEnd::Stopped;
        o.passesSucceeded = 3;
        o.passSeconds = 51.0;  // three ports side by side, 51 s each
    }
    const std::vector<std::string> ports{"COM.01", "COM.02", "COM.03"};
    // 52.0 is the wall time, passed in separately. Adding up the ports' times would give 153 s,
    // which nobody waited. A port's time per pass is 51 / 3 = 17.0 s.
    const cli::RunSummary summary = cli::Summarize(ports, outcomes, 52.0);
    // Width 0 sets no limit: the lines come out whole, and the exact text can be compared.
    const std::string text = cli::SummaryText(summary, "summary: ", 0);
    EXPECT_EQ(text,
              "summary: COM.01: 3 succeeded, 0 failed, 0 stopped; 17.0s a pass\n"
              "summary: COM.02: 3 succeeded, 0 failed, 0 stopped; 17.0s a pass\n"
              "summary: COM.03: 3 succeeded, 0 failed, 0 stopped; 17.0s a pass\n"
              "summary: all 3 ports: 9 succeeded, 0 failed, 0 stopped in 52.0s\n");
    EXPECT_EQ(cli::SummaryJson(summary)["total"]["wall_s"], 52.0);
}

TEST(RunSummaryTest, LinesStayWithinTheTerminalKeepingWhatTellsThePortsApart) {
    std::vector<std::string> ports;
    for (int i = 1; i <= 4; ++i) {
        // The paths differ in a single digit near the end, with the same text before and after it.
        // Shortening that kept only the beginning or only the tail would make all four ports look
        // alike.
        ports.push_back("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4." + std::to_string(i) +
                        ":1.0-port0");
    }
    std::vector<RunOutcome> outcomes(ports.size());
    for (auto& o : outcomes) {
        o.passesSucceeded = 12;
        o.passSeconds = 600;
    }
    const std::string text =
        cli::SummaryText(cli::Summarize(ports, outcomes, 610), "summary: ", 80);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // Strictly less than the width, so the last column stays free. DisplayWidth counts
        // columns, which need not equal the number of bytes.
        EXPECT_LT(cli::DisplayWidth(line), 80U) << line;
        // The first lines belong to the ports in the order given; the total comes last and names
        // no path. The colon after the number marks the end of the digit that tells the ports
        // apart.
        if (lines < ports.size()) {
            EXPECT_TRUE(Contains(line, "1.4." + std::to_string(lines + 1) + ":")) << line;
        }
        ++lines;
        start = end + 1;
    }
    // One line for each port and one for the total: at 80 columns the paths are shortened and no
    // line is folded.
    EXPECT_EQ(lines, ports.size() + 1);
}

// However narrow the terminal, no summary line reaches its edge, and none of the counts
// and times is cut: a line that cannot fit is folded after a comma or semicolon.
class SummaryWidthTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SummaryWidthTest, EveryLineFitsAndKeepsEveryCount) {
    const std::size_t width = GetParam();
    const std::vector<std::string> ports{"/tmp/station/s1", "/tmp/station/s2", "/tmp/station/s3"};
    std::vector<RunOutcome> outcomes(ports.size());
    for (auto& o : outcomes) {
        o.passesSucceeded = 12;
        o.passesFailed = 1;
        o.passesStopped = 1;
        // 140 s over 12 + 1 + 1 = 14 passes gives the 10.0 s expected below, so failed and stopped
        // passes count in the average; over the 12 successes alone it would be 11.7 s.
        o.passSeconds = 140;
    }
    // The longer lead takes 24 columns. At width 40 a line may use 39, which leaves 15 for the
    // text, just enough for a piece such as "36 succeeded" with its comma.
    for (const char* lead : {"summary: ", "korbalind-cli: summary: "}) {
        const std::string text = cli::SummaryText(cli::Summarize(ports, outcomes, 52), lead, width);
        std::string joined;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            EXPECT_LT(cli::DisplayWidth(line), width) << line;
            // The lines made by folding must carry the lead too, not only the first line of each
            // port.
            EXPECT_EQ(line.rfind(lead, 0), 0U) << line;
            // The line breaks are kept in joined, so a count split from its word by a fold is not
            // found below: "36 succeeded" has to stand on one line.
            joined += line + "\n";
            start = end + 1;
        }
        // Totals over the three ports: 3 x 12 succeeded, 3 x 1 failed, 3 x 1 stopped.
        EXPECT_TRUE(Contains(joined, "36 succeeded")) << joined;
        EXPECT_TRUE(Contains(joined, "3 failed")) << joined;
        EXPECT_TRUE(Contains(joined, "3 stopped")) << joined;
        EXPECT_TRUE(Contains(joined, "in 52.0s")) << joined;
        EXPECT_TRUE(Contains(joined, "10.0s a pass")) << joined;
    }
}

// Unfolded, a port's line takes 73 columns with the short lead and 88 with the long one. So 40 and
// 60 are too narrow for both, 80 holds only the first, and 200 holds both.
INSTANTIATE_TEST_SUITE_P(Columns, SummaryWidthTest, ::testing::Values(40, 60, 80, 200));

}  // namespace
}  // namespace korbalind
