#include <gtest/gtest.h>

#include <ostream>

#include "dld/sample.h"
#include "dld/section.h"
#include "runner/run_driver.h"
#include "serial/posix_port.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The port and driver live only inside Download; the window is kept here so that a test can read
// it afterwards.
struct DownloadRun {
    RunOutcome outcome;
    test::RecordingWindow window;
};

// Runs a download from the driver, in this process, against a simulated receiver.
void Download(const std::string& device, const std::string& file, std::uint32_t passes,
              DownloadRun& run) {
    serial::PosixPort port;
    dld::HeaderState header;
    // ASSERT needs a function that returns void, hence the result through run. A failure leaves
    // only this function: the outcome keeps its initial value and the calling test goes on to its
    // own checks.
    ASSERT_TRUE(dld::LoadHeader(file, header));
    RunDriver driver(port, run.window, header);
    // Replaces the driver's pause with one that returns at once.
    driver.SetPause([](auto) {});
    RunRequest request;
    request.device = device;
    request.file = file;
    request.passes = passes;
    run.outcome = driver.Start(request);
}

struct ImageCase {
    const char* name;
    friend void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }
    std::function<Bytes()> make;
};

// Puts sections without payload before and after one of 3000 bytes, so the transfer has to step
// over an empty section at the start and also end on one.
Bytes WithoutDataBlocks() {
    dld::DownloadFileBuilder builder(dld::MakeSampleHeader());
    builder.AddSection(dld::MakeSectionRecord(0, 0xA0000000U), {});
    builder.AddPayloadSection(dld::SeededBytes(3000, 4), 0xA0010000U);
    builder.AddSection(dld::MakeSectionRecord(0, 0xA0020000U), {});
    return builder.Finish();
}

// A block is 4 bytes longer than its payload: 1016 + 4 = 1020 fills one packet, and 2036 + 4 =
// 2040 fills two. Neither leaves a short last packet, which is where a sender could easily add an
// empty packet or drop a full one.
Bytes ExactPacketMultiple() {
    dld::DownloadFileBuilder builder(dld::MakeSampleHeader());
    builder.AddPayloadSection(dld::SeededBytes(1016, 5), 0xA0000000U);  // block of 1020
    builder.AddPayloadSection(dld::SeededBytes(2036, 6), 0xA0010000U);  // block of 2040
    return builder.Finish();
}

class DownloadImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DownloadImageTest, ReceiverGetsTheFileByteForByte) {
    test::ScratchDir dir;
    const Bytes image = GetParam().make();
    test::WriteBytes(dir.Path("image.dld"), image);
    test::RunningSim sim({});
    DownloadRun run;
    Download(sim.device(), dir.Path("image.dld"), 1, run);
    EXPECT_EQ(run.outcome.end, RunEnd::PassesDone) << run.window.last();
    EXPECT_EQ(run.window.last(), "Update Success!");
    const auto sessions = sim.WaitSessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions[0].completed) << sessions[0].note;
    EXPECT_EQ(sessions[0].image, image);
    EXPECT_EQ(run.window.locks, 1);
    // Unlocking goes by pass: one here, two in the two-pass test.
    EXPECT_EQ(run.window.unlocks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DownloadImageTest,
    ::testing::Values(ImageCase{"OneSection", [] { return dld::MakeSampleImage(1, 100, 1); }},
                      ImageCase{"ThreeSections", [] { return dld::MakeSampleImage(3, 40000, 2); }},
                      ImageCase{"ManySections", [] { return dld::MakeSampleImage(40, 90000, 3); }},
                      ImageCase{"SectionsWithoutData", WithoutDataBlocks},
                      ImageCase{"ExactPacketMultiples", ExactPacketMultiple}),
    test::CaseName());

TEST(DownloadTest, ProgressTextsFollowTheSections) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(3, 5000, 1));
    test::RunningSim sim({});
    DownloadRun run;
    Download(sim.device(), dir.Path("image.dld"), 1, run);
    // Compared as a whole, so spelling, spacing and order all count. Percentages are rounded down:
    // with 3 sections, one done is 100 / 3 = 33 and two done is 200 / 3 = 66.
    const std::vector<std::string> expected{"Connectting...",
                                            "Connect Success!",
                                            "Verify...",
                                            "Ident check Success!",
                                            "Transfer...",
                                            "Transfering Data:  33%",
                                            "Transfering Data:  66%",
                                            "Transfering Data:  100%",
                                            "Transfer Success!",
                                            "Erase flash...",
                                            "Erase flash...  33%",
                                            "Erase flash...  66%",
                                            "Erase flash...  100%",
                                            "Erase flash Success!",
                                            "Program flash...",
                                            "Program flash...  33%",
                                            "Program flash...  66%",
                                            "Program flash...  100%",
                                            "Program flash Success!",
                                            "Update Success!"};
    EXPECT_EQ(run.window.statuses, expected);
    // Three phases step the bar once per section with the same maximum.
    EXPECT_EQ(run.window.steps, (std::vector<std::pair<int, int>>(9, {3, 1})));
}

TEST(DownloadTest, NakedPacketIsSentAgainOnce) {
    test::ScratchDir dir;
    const Bytes image = dld::MakeSampleImage(2, 5000, 9);
    test::WriteBytes(dir.Path("image.dld"), image);
    sim::SimOptions options;
    options.faults.nakPacket = 2;
    test::RunningSim sim(options);
    DownloadRun run;
    Download(sim.device(), dir.Path("image.dld"), 1, run);
    EXPECT_EQ(run.outcome.end, RunEnd::PassesDone);
    const auto sessions = sim.WaitSessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].packetsNaked, 1U);
    EXPECT_EQ(sessions[0].image, image);
}

TEST(DownloadTest, TwoPassesServeTwoReceivers) {
    test::ScratchDir dir;
    const Bytes image = dld::MakeSampleImage(2, 3000, 4);
    test::WriteBytes(dir.Path("image.dld"), image);
    test::RunningSim sim({});
    DownloadRun run;
    Download(sim.device(), dir.Path("image.dld"), 2, run);
    EXPECT_EQ(run.outcome.end, RunEnd::PassesDone);
    EXPECT_EQ(run.outcome.passesSucceeded, 2U);
    const auto sessions = sim.WaitSessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    for (const auto& session : sessions)
        EXPECT_EQ(session.image, image);
    EXPECT_EQ(run.window.unlocks, 2);
}

TEST(DownloadTest, ResetDuringTheConnectWaitEndsTheRunQuietly) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(1, 100, 1));
    sim::SimWire silent;  // a line on which no receiver announces itself
    ASSERT_TRUE(silent.Create(0, nullptr));
    serial::PosixPort port;
    dld::HeaderState header;
    test::RecordingWindow window;
    int pumps = 0;
    window.pumpEvery = std::chrono::milliseconds(1);
    // The window is pumped while the driver waits, so closing the port from here plays a Reset in
    // the middle of the wait. The == makes the close happen once, at the 50th pump, however many
    // follow.
    window.onPump = [&] {
        if (++pumps == 50)
            port.ClosePort();
    };
    RunDriver driver(port, window, header);
    RunRequest request;
    request.device = silent.DevicePath();
    request.file = dir.Path("image.dld");
    const auto outcome = driver.Start(request);
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(window.last(), "Connectting...");  // no "Connect failed!" after a Reset
    EXPECT_EQ(window.unlocks, 1);
    // The receiver has to announce itself first, so a wait that ends without one leaves the line
    // untouched.
    EXPECT_EQ(silent.bytesFromTool(), 0U);
}

}  // namespace
}  // namespace korbalind
