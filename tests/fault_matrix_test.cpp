// Every fault the simulated receiver can inject, in every step of both conversations,
// through the command line (the rows that wait out a receiver's silence or a late ACK
// run as sessions of the simulation engine, tests/simulation_test.cpp): the run ends within its
// bound (or, where the tool waits without a limit, promptly on a stop), with the right status text
// and exit code; the receiver never takes a corrupted image, and no file the user owns is lost or
// left looking complete when it is not.
#include <gtest/gtest.h>

#include <ostream>

#include "dld/header.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::Phase;

// Runs the command line against a simulated receiver once per table row and judges what is left
// behind. A row's fault changes the SimOptions, a RunningSim is built from them, RunCli runs a
// download or an upload on its device, and the body then compares the result, the receiver's
// sessions and the file on disk with the row. The fault has to be applied before the receiver is
// built, and the receiver is stopped before its sessions are read. Both directions share one test
// body, so a check placed after the download's early return covers uploads only.
struct MatrixCase {
    const char* name;
    bool upload;
    std::function<void(sim::SimOptions&)> fault;
    int exitCode;
    const char* lastLine;        // empty: not checked
    // Handed to RunCli as the text to stop at. The body dereferences this pointer to tell empty
    // from set, so a row must give an empty string and not a null pointer.
    const char* stopWhen;        // empty: the run must end by itself
    std::chrono::seconds bound;  // the run ends within this (after the stop, within 1 s)
    const char* stderrWords;     // empty: anything
    // A download passes this on as --passes, and both the status texts and the completed sessions
    // are counted against it. The upload command line does not use it.
    std::uint32_t passes = 1;    // download: receivers served one after the other
    friend void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }
};

// Captures the phase by value, because the lambda outlives this call inside the row's
// std::function.
auto HangUpAt(Phase p) {
    return [p](sim::SimOptions& o) { o.faults.hangUpAt = p; };
}
// Each row built with this also names a stop text, since in these phases the tool keeps waiting on
// a receiver that stays connected but says nothing.
auto SilenceAt(Phase p) {
    return [p](sim::SimOptions& o) { o.faults.silenceAt = p; };
}

using Fault = std::function<void(sim::SimOptions&)>;

// The same fault behind a USB adapter whose latency timer hands bytes over every 16 ms.
Fault ThroughUsbAdapter(Fault fault) {
    // Holds its own copy of the wrapped fault, so the result stays usable after the argument is
    // gone. The latency is set after the fault has run, so 16 ms holds even for a fault that sets
    // a latency of its own.
    return [fault](sim::SimOptions& o) {
        fault(o);
        o.usbLatencyMs = 16;
    };
}

const Fault kDoubleAck = [](sim::SimOptions& o) { o.faults.doubleAck = true; };
const Fault kNoiseAfterUnits = [](sim::SimOptions& o) { o.faults.noiseAfterUnits = true; };
const Fault kOddFrameEndsInOneWrite = [](sim::SimOptions& o) {
    o.oddFrameEnd = true;
    o.burst = true;
};
const Fault kNoiseBetweenFrames = [](sim::SimOptions& o) { o.faults.noiseBetweenFrames = true; };
const Fault kExtraFrame = [](sim::SimOptions& o) { o.faults.extraFrame = true; };
const Fault kGarbage = [](sim::SimOptions& o) { o.faults.garbage = true; };

// The texts of a successful pass, in order.
const std::vector<std::string> kDownloadTexts{
    "Connectting...",   "Connect Success!",       "Verify...",      "Ident check Success!",
    "Transfer...",      "Transfer Success!",      "Erase flash...", "Erase flash Success!",
    "Program flash...", "Program flash Success!", "Update Success!"};
const std::vector<std::string> kUploadTexts{
    "Connectting...", "Connect Success!",  "Verify...",      "Ident check Success!",
    "Transfer...",    "Transfer Success!", "Update Success!"};

// Each text must stand as a whole line, and other lines may lie between two of them. The position
// is carried from text to text and from pass to pass, so with two passes the 11 download texts
// make 22 finds in one forward walk.
void ExpectTextsInOrder(const std::string& out, const std::vector<std::string>& texts,
                        std::uint32_t passes) {
    std::size_t at = 0;
    for (std::uint32_t pass = 1; pass <= passes; ++pass) {
        for (const auto& text : texts) {
            // Starts one character back so that the newline ending one text can also open the
            // next. "Connectting..." found at 0 has 14 characters, so at becomes 16 and the next
            // search starts at 15, which is that newline. The test for 0 keeps the unsigned
            // subtraction from wrapping on the first search.
            const auto found = out.find("\n" + text + "\n", at == 0 ? 0 : at - 1);
            // Returns from this helper only, so the caller goes on with its other checks. Going on
            // here instead would add a length to npos and wrap the position round to the start of
            // the output.
            ASSERT_NE(found, std::string::npos)
                << "pass " << pass << ": \"" << text << "\" missing or out of order in\n"
                << out;
            at = found + text.size() + 2;
        }
    }
}

// GoogleTest builds a fresh fixture for each row, so every row gets its own folder. The member
// outlives the locals of the test body, so the receiver is gone before the folder object is.
class FaultMatrixTest : public ::testing::TestWithParam<MatrixCase> {
  protected:
    test::ScratchDir dir_;
};

TEST_P(FaultMatrixTest, EndsCleanlyAndKeepsFilesSafe) {
    const auto& c = GetParam();
    sim::SimOptions options;
    c.fault(options);
    test::RunningSim sim(options);
    // The sent image and the old file are built from different arguments. If old could equal what
    // the receiver uploads, a replaced file would pass as an untouched one.
    const Bytes image = dld::MakeSampleImage(3, 12000, 7);
    const Bytes old = dld::MakeSampleImage(1, 300, 9);  // what the user had under OUT
    const std::string file = dir_.Path(c.upload ? "out.dld" : "image.dld");
    test::WriteBytes(file, c.upload ? old : image);
    // OUT already exists in the upload rows, so --force gives the leave to replace it that a
    // successful run needs. Download rows always pass --passes, which is 1 unless the row says
    // otherwise.
    const std::vector<std::string> args =
        c.upload
            ? std::vector<std::string>{"upload",  "--port",  sim.device(), "--type",
                                       "default", "--force", file}
            : std::vector<std::string>{
                  "download", "--port", sim.device(), "--passes", std::to_string(c.passes), file};
    // The limit is the row's bound plus 30 s, so a late run is still measured and fails on its
    // elapsed time: a 10 s row that takes 12 s returns here and is caught by the bound check
    // below.
    const auto result = test::RunCli(args, c.bound + 30s, c.stopWhen, 1000ms);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    if (*c.lastLine != '\0') {
        EXPECT_EQ(result.lastLine(), c.lastLine) << result.out;
    }
    // Empty words need no special case, since finding an empty string in any string gives position
    // 0.
    EXPECT_NE(result.err.find(c.stderrWords), std::string::npos) << result.err;
    if (*c.stopWhen != '\0') {
        EXPECT_LT(result.elapsed, 1000ms) << "a stop must end the run at once";
    } else {
        EXPECT_LT(result.elapsed, c.bound);
    }
    // Stopping the receiver first means that the sessions read below are final and cannot change
    // between the checks.
    sim.Stop();
    int downloads = 0;
    for (const auto& session : sim.sim().Sessions()) {
        // Sessions that broke off are skipped, as a receiver may hold part of an image there. A
        // completed one is compared even when the row expects failure, so a fault late in the run
        // cannot hide a corrupted image.
        if (session.completed && session.kind == sim::Session::Kind::Download) {
            EXPECT_EQ(session.image, image) << "the receiver took a corrupted image";
            ++downloads;
        }
    }
    // The newline in front lets the first line of the output match, because the helper looks for
    // each text between two newlines.
    if (c.exitCode == 0) {
        ExpectTextsInOrder("\n" + result.out, c.upload ? kUploadTexts : kDownloadTexts, c.passes);
    }
    // Failing rows are left out because the count is fixed only for success: one completed session
    // for each pass, so 2 for the rows with an extra frame.
    if (!c.upload && c.exitCode == 0) {
        EXPECT_EQ(downloads, static_cast<int>(c.passes)) << "the receiver did not take the image";
    }
    // Whatever happened on the line, the source file must read back unchanged. The return keeps
    // downloads away from the upload checks below, which treat the same path as OUT.
    if (!c.upload) {
        EXPECT_EQ(test::ReadBytes(file), image);
        return;
    }
    const Bytes out = test::ReadBytes(file);
    if (c.exitCode == 0) {
        const auto sessions = sim.sim().Sessions();
        ASSERT_FALSE(sessions.empty());
        // The last session is the one the file is compared with. The 4 is the number of blocks
        // expected, the same argument that tests/field_cases_cli_test.cpp fills from
        // blocksSent.size().
        EXPECT_TRUE(out == test::ExpectedUploadFile(sessions.back(), 4)) << "file differs";
        auto inspection = dld::InspectDownloadFile(file);
        ASSERT_TRUE(inspection);
        EXPECT_FALSE(dld::DownloadRefusal(inspection.value()));
        // A finished upload carries its real length in the header, unlike a partial file, whose
        // total size stays zero. CompleteFile in tests/file_safety_test.cpp relies on this
        // difference.
        EXPECT_EQ(inspection.value().header.TotalSize(), out.size());
        EXPECT_TRUE(inspection.value().header.ChecksumValid());
    } else {
        // The run had leave to replace OUT, yet only a complete upload may take the name; after a
        // failure the old bytes must still be there.
        EXPECT_EQ(out, old) << "a failed upload replaced the user's file";
        // No data here is accepted, because a run can fail before anything arrives, as in
        // ConnectSilence, and then has nothing to keep.
        const Bytes partial = test::ReadBytes(file + ".partial");
        if (!partial.empty()) {
            ASSERT_GE(partial.size(), dld::kHeaderSize);
            // Bytes 61, 62 and 63 hold the total size, and three zeros say that none was recorded.
            // The size is asserted first because this slice would run past the end of a shorter
            // file.
            EXPECT_EQ(Bytes(partial.begin() + 61, partial.begin() + 64), (Bytes{0, 0, 0}))
                << "a partial file must not carry a total size";
        }
    }
}

// The last line tells which step a failure was charged to: a hang-up in the header or in the ident
// phase gives "Ident check failed!", one in the sections "Transfer failed!". A stop during connect
// leaves "Connectting..." as the last line, while later stops print "Stopped.". Rows with a 16 ms
// latency get a bound of 20 s.
INSTANTIATE_TEST_SUITE_P(Download, FaultMatrixTest,
                         ::
                             testing::Values(MatrixCase{"ConnectSilence", false,
                                                        SilenceAt(Phase::Connect), 1,
                                                        "Connectting...", "Connectting...", 5s,
                                                        "stopped"},
                                             MatrixCase{"ConnectHangUp", false,
                                                        HangUpAt(Phase::Connect), 1,
                                                        "Connectting...", "", 10s, "hung up"},
                                             MatrixCase{"HeaderHangUp", false,
                                                        HangUpAt(Phase::Header), 1,
                                                        "Ident check failed!", "", 10s, "hung up"},
                                             MatrixCase{"IdentHangUp", false,
                                                        HangUpAt(Phase::Ident), 1,
                                                        "Ident check failed!", "", 10s, "hung up"},
                                             MatrixCase{"IdentSilence", false,
                                                        SilenceAt(Phase::Ident), 1, "Stopped.",
                                                        "Verify...", 5s, "stopped"},
                                             MatrixCase{"WrongIdent", false,
                                                        [](auto& o) {
                                                            o.faults.verdict =
                                                                sim::IdentVerdict::Fail;
                                                        },
                                                        1, "Ident check failed!", "", 10s, ""},
                                             MatrixCase{"DifferentMode", false,
                                                        [](auto& o) {
                                                            o.faults.verdict =
                                                                sim::IdentVerdict::DifferentMode;
                                                        },
                                                        1,
                                                        "Client receiver is different mode, not "
                                                        "allow to upgrade SW.",
                                                        "", 10s, ""},
                                             MatrixCase{"SectionsHangUp", false,
                                                        HangUpAt(Phase::Sections), 1,
                                                        "Transfer failed!", "", 10s, "hung up"},
                                             MatrixCase{"HangUpMidSection", false,
                                                        [](auto& o) { o.faults.hangUpAfter = 3; },
                                                        1, "Transfer failed!", "", 10s, "hung up"},
                                             MatrixCase{"NakedPacket", false,
                                                        [](auto& o) { o.faults.nakPacket = 2; }, 0,
                                                        "Update Success!", "", 10s, ""},
                                             MatrixCase{"Garbage", false,
                                                        [](auto& o) { o.faults.garbage = true; }, 0,
                                                        "Update Success!", "", 10s, ""},
                                             MatrixCase{"UsbLatency16", false,
                                                        [](auto& o) { o.usbLatencyMs = 16; }, 0,
                                                        "Update Success!", "", 20s, ""},
                                             MatrixCase{"UsbLatency1", false,
                                                        [](auto& o) { o.usbLatencyMs = 1; }, 0,
                                                        "Update Success!", "", 10s, ""},
                                             MatrixCase{"Burst", false,
                                                        [](auto& o) { o.burst = true; }, 0,
                                                        "Update Success!", "", 10s, ""},
                                             MatrixCase{"BurstThroughUsbAdapter", false,
                                                        [](auto& o) {
                                                            o.burst = true;
                                                            o.usbLatencyMs = 16;
                                                        },
                                                        0, "Update Success!", "", 20s, ""},
                                             MatrixCase{"BurstWithProgramFailure", false,
                                                        [](auto& o) {
                                                            // Even with answers bunched together, the failure
                                                            // must be charged to programming and not to the
                                                            // erase step before it.
                                                            o.burst = true;
                                                            o.faults.programFailFrom = 2;
                                                        },
                                                        1, "Program flash failed!", "", 10s, ""},
                                             MatrixCase{"EraseHangUp", false,
                                                        HangUpAt(Phase::Erase), 1,
                                                        "Erase flash failed!", "", 10s, "hung up"},
                                             MatrixCase{"EraseSilence", false,
                                                        SilenceAt(Phase::Erase), 1, "Stopped.",
                                                        "Erase flash...", 5s, "stopped"},
                                             MatrixCase{"EraseFailureFrames", false,
                                                        [](auto& o) { o.faults.eraseFailFrom = 1; },
                                                        1, "Erase flash failed!", "", 10s, ""},
                                             MatrixCase{
                                                 "ProgramHangUp", false, HangUpAt(Phase::Program),
                                                 1, "Program flash failed!", "", 10s, "hung up"},
                                             MatrixCase{"ProgramSilence", false,
                                                        SilenceAt(Phase::Program), 1, "Stopped.",
                                                        "Program flash...", 5s, "stopped"},
                                             MatrixCase{
                                                 "ProgramFailureFrames", false,
                                                 [](auto& o) { o.faults.programFailFrom = 2; }, 1,
                                                 "Program flash failed!", "", 10s, ""},
                                             MatrixCase{"GarbageThroughUsbAdapter", false,
                                                        ThroughUsbAdapter(kGarbage), 0,
                                                        "Update Success!", "", 20s, ""},
                                             MatrixCase{"DoubleAck", false, kDoubleAck, 0,
                                                        "Update Success!", "", 10s, ""},
                                             MatrixCase{"DoubleAckThroughUsbAdapter", false,
                                                        ThroughUsbAdapter(kDoubleAck), 0,
                                                        "Update Success!", "", 20s, ""},
                                             MatrixCase{"NoiseAfterUnits", false, kNoiseAfterUnits,
                                                        0, "Update Success!", "", 10s, ""},
                                             MatrixCase{"NoiseAfterUnitsThroughUsbAdapter", false,
                                                        ThroughUsbAdapter(kNoiseAfterUnits), 0,
                                                        "Update Success!", "", 20s, ""},
                                             MatrixCase{"OddFrameEndsInOneWrite", false,
                                                        kOddFrameEndsInOneWrite, 0,
                                                        "Update Success!", "", 10s, ""},
                                             MatrixCase{"OddFrameEndsThroughUsbAdapter", false,
                                                        ThroughUsbAdapter(kOddFrameEndsInOneWrite),
                                                        0, "Update Success!", "", 20s, ""},
                                             MatrixCase{"NoiseBetweenFrames", false,
                                                        kNoiseBetweenFrames, 0, "Update Success!",
                                                        "", 10s, ""},
                                             MatrixCase{"NoiseBetweenFramesThroughUsbAdapter",
                                                        false,
                                                        ThroughUsbAdapter(kNoiseBetweenFrames), 0,
                                                        "Update Success!", "", 20s, ""},
                                             MatrixCase{"ExtraFrameThenNextReceiver", false,
                                                        kExtraFrame, 0, "Update Success!", "", 20s,
                                                        "", 2},
                                             MatrixCase{"ExtraFrameThroughUsbAdapter", false,
                                                        ThroughUsbAdapter(kExtraFrame), 0,
                                                        "Update Success!", "", 20s, "", 2},
                                             MatrixCase{
                                                 "ExtraFrameBehindGarbageThenNextReceiver", false,
                                                 [](auto& o) {
                                                     // Rows with an extra frame serve two receivers,
                                                     // because what is left over from the first pass
                                                     // could be taken for an answer in the second. Here
                                                     // garbage is mixed in as well, and the bound rises
                                                     // to 30 s.
                                                     o.faults.extraFrame = true;
                                                     o.faults.garbage = true;
                                                 },
                                                 0, "Update Success!", "", 30s, "", 2}),
                         test::CaseName());

// An upload has no erase or program step, so a hang-up can fall only in connect, header, partition
// or blocks. StopMidBlock sets a line speed because the transfer must still be running when its
// stop text appears. BadPacket and RepeatedPacket must end in success with the file equal to the
// receiver's data, so such a packet may cost time but not content.
INSTANTIATE_TEST_SUITE_P(
    Upload, FaultMatrixTest,
    ::testing::Values(
        MatrixCase{"ConnectSilence", true, SilenceAt(Phase::Connect), 1, "Connectting...",
                   "Connectting...", 5s, "stopped"},
        MatrixCase{"HeaderHangUp", true, HangUpAt(Phase::UploadHeader), 1, "Ident check failed!",
                   "", 10s, "hung up"},
        MatrixCase{"PartitionHangUp", true, HangUpAt(Phase::Partition), 1, "Transfer failed!", "",
                   10s, "hung up"},
        MatrixCase{"BlocksHangUp", true, HangUpAt(Phase::Blocks), 1, "Transfer failed!", "", 10s,
                   "hung up"},
        MatrixCase{"HangUpMidBlock", true, [](auto& o) { o.faults.hangUpAfter = 30; }, 1,
                   "Transfer failed!", "", 10s, "hung up"},
        MatrixCase{"StopMidBlock", true, [](auto& o) { o.baud = 115200; }, 1, "Stopped.",
                   "Transfering Data:", 30s, "stopped"},
        MatrixCase{"BadPacket", true, [](auto& o) { o.faults.badPacket = 70; }, 0,
                   "Update Success!", "", 10s, ""},
        MatrixCase{"RepeatedPacket", true, [](auto& o) { o.faults.repeatPacket = 3; }, 0,
                   "Update Success!", "", 10s, ""},
        MatrixCase{"Garbage", true, [](auto& o) { o.faults.garbage = true; }, 0, "Update Success!",
                   "", 10s, ""},
        MatrixCase{"UsbLatency16", true, [](auto& o) { o.usbLatencyMs = 16; }, 0, "Update Success!",
                   "", 20s, ""},
        MatrixCase{"UsbLatency1", true, [](auto& o) { o.usbLatencyMs = 1; }, 0, "Update Success!",
                   "", 10s, ""},
        MatrixCase{"Burst", true, [](auto& o) { o.burst = true; }, 0, "Update Success!", "", 10s,
                   ""},
        MatrixCase{"GarbageThroughUsbAdapter", true, ThroughUsbAdapter(kGarbage), 0,
                   "Update Success!", "", 20s, ""},
        MatrixCase{"DoubleAck", true, kDoubleAck, 0, "Update Success!", "", 10s, ""},
        MatrixCase{"DoubleAckThroughUsbAdapter", true, ThroughUsbAdapter(kDoubleAck), 0,
                   "Update Success!", "", 20s, ""},
        MatrixCase{"NoiseAfterUnits", true, kNoiseAfterUnits, 0, "Update Success!", "", 10s, ""},
        MatrixCase{"NoiseAfterUnitsThroughUsbAdapter", true, ThroughUsbAdapter(kNoiseAfterUnits), 0,
                   "Update Success!", "", 20s, ""}),
    test::CaseName());

}  // namespace
}  // namespace korbalind
