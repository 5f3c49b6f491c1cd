/*
 * Tests the sending steps and the flash wait one at a time, without the driver, over a pty whose
 * far end is played by the test. In most sending tests a thread takes units of a known size,
 * stores them in units_ and sends scripted replies, while the main thread runs the code under
 * test. units_ has no lock, so a test joins receiver_ before reading what the thread stored. The
 * retry tests hold the limit at ten sendings, and the flash tests fix how frames and misses count.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "dld/sample.h"
#include "download/download_sequence.h"
#include "download/header_exchange.h"
#include "download/section_transfer.h"
#include "link/units.h"
#include "serial/posix_port.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/pty_fixture.h"
#include "tests/test_util.h"

namespace korbalind::download {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The tool's side on a pty, with a scripted receiver on the other end.
class ScriptedReceiverTest : public test::PtyFixture {
  protected:
    // A std::thread destroyed while joinable ends the process, so tests that do not join by
    // themselves rely on this. It also ends the thread before the members it uses go away.
    void TearDown() override {
        if (receiver_.joinable())
            receiver_.join();
    }
    // Answers each unit of unitSize bytes with the next answer, counting the units.
    void Answer(std::size_t unitSize, const std::vector<std::uint8_t>& answers) {
        // unitSize and answers are copied, as the caller's may be gone while the thread still
        // runs.
        receiver_ = std::thread([this, unitSize, answers] {
            Bytes unit;
            for (const std::uint8_t answer : answers) {
                // After 3 s without a full unit the thread gives up, so a later join does not wait
                // for units that never come; the test's count then shows the gap.
                if (!peer_.Receive(unitSize, unit, 3s))
                    return;
                units_.push_back(unit);
                const Bytes reply{answer};
                peer_.Send(reply);
            }
        });
    }
    test::RecordingWindow window_;
    // Built from window_, which therefore has to be declared above it.
    link::Link link_{port_, window_};
    std::thread receiver_;
    std::vector<Bytes> units_;
};

TEST_F(ScriptedReceiverTest, HeaderWithoutMarkerIsNeverSent) {
    auto header = dld::MakeSampleHeader();
    header.bytes[0] = 0x12;
    EXPECT_EQ(SendDownloadHeader(link_, header), 7);
    Bytes anything;
    EXPECT_FALSE(peer_.Receive(1, anything, 100ms));
}

TEST_F(ScriptedReceiverTest, ReceiverThatNeverAcknowledgesGetsTenHeaders) {
    Answer(79, std::vector<std::uint8_t>(10, link::kNak));
    const auto header = dld::MakeSampleHeader();
    EXPECT_EQ(SendDownloadHeader(link_, header), 7);
    receiver_.join();
    ASSERT_EQ(units_.size(), 10U);
    Bytes eleventh;
    EXPECT_FALSE(peer_.Receive(1, eleventh, 100ms));
    for (const auto& unit : units_) {
        EXPECT_TRUE(std::equal(unit.begin(), unit.end(), header.bytes.begin()));
    }
}

TEST_F(ScriptedReceiverTest, UnacknowledgedPacketIsSentTenTimesWithTheSameNumber) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("f.dld"), dld::MakeSampleImage(1, 3000, 1));
    auto file = File::OpenRead(dir.Path("f.dld"));
    ASSERT_TRUE(file);
    receiver_ = std::thread([this] {
        Bytes unit;
        for (std::size_t size :
             {26U, 1024U, 1024U, 1024U, 1024U, 1024U, 1024U, 1024U, 1024U, 1024U, 1024U}) {
            if (!peer_.Receive(size, unit, 3s))
                return;
            units_.push_back(unit);
            // Only the 26-byte section record gets an ACK; the ten 1024-byte packets all get a
            // NAK.
            peer_.Send(Bytes{size == 26 ? link::kAck : link::kNak});
        }
    });
    TransferState state;
    state.streamEnd = 3000;
    // Both calls share one state and must run in this order, as the first leaves it ready for the
    // data block. The stop test skips the first call and so sets offset itself.
    ASSERT_TRUE(SendSectionHeader(link_, file.value(), state));
    EXPECT_FALSE(SendSectionData(link_, file.value(), state));
    receiver_.join();
    ASSERT_EQ(units_.size(), 11U);  // the record, then ten copies of packet 1
    Bytes more;
    EXPECT_FALSE(peer_.Receive(1, more, 100ms));
    // Starts at 1 to pass over the record. Byte 1 of a packet holds its number.
    for (std::size_t i = 1; i < units_.size(); ++i) {
        EXPECT_EQ(units_[i][1], 0x01);
        EXPECT_EQ(units_[i], units_[1]);
    }
}

TEST_F(ScriptedReceiverTest, NineNaksOfASectionHeaderThenAckGoesOn) {
    test::ScratchDir dir;
    dld::DownloadFileBuilder builder(dld::MakeSampleHeader());
    builder.AddSection(dld::MakeSectionRecord(0, 0), {});
    test::WriteBytes(dir.Path("f.dld"), builder.Finish());
    auto file = File::OpenRead(dir.Path("f.dld"));
    ASSERT_TRUE(file);
    // The section has no data, so only its header is exchanged, and the ACK comes on the tenth
    // sending.
    std::vector<std::uint8_t> answers(9, link::kNak);
    answers.push_back(link::kAck);
    Answer(26, answers);
    EXPECT_TRUE(TransferSections(link_, file.value(), 1));
    receiver_.join();
    EXPECT_EQ(units_.size(), 10U);
    EXPECT_EQ(window_.statuses, (std::vector<std::string>{"Transfering Data:  100%"}));
}

TEST_F(ScriptedReceiverTest, AStopEndsEveryRetryLoopAtOnce) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("f.dld"), dld::MakeSampleImage(2, 3000, 1));
    auto file = File::OpenRead(dir.Path("f.dld"));
    ASSERT_TRUE(file);
    serial::StopSignal stop;
    port_.SetStopSignal(&stop);
    // Requested before the first call, with nobody answering, so each call below has to notice the
    // stop by itself.
    stop.Request();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendDownloadHeader(link_, dld::MakeSampleHeader()), 7);
    EXPECT_FALSE(TransferSections(link_, file.value(), 2));
    TransferState state;
    state.offset = dld::kHeaderSize + dld::kSectionRecordSize;  // the first data block
    state.streamEnd = 3000;
    EXPECT_FALSE(SendSectionData(link_, file.value(), state));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // At most the one write that was under way when the stop came, never a retry.
    Bytes sent;
    while (peer_.Receive(1, sent, 100ms)) {
        // Each byte is stored as a unit of its own, so the size checked below is a byte count.
        units_.push_back(sent);
    }
    EXPECT_LE(units_.size(), static_cast<std::size_t>(link::kPacketSize));
    // stop is local and port_ outlives it, so the pointer has to be taken back here.
    port_.SetStopSignal(nullptr);
}

struct FlashCase {
    const char* name;
    friend void PrintTo(const FlashCase& c, std::ostream* os) { *os << c.name; }
    std::uint8_t sections;
    std::vector<Bytes> frames;
    bool succeeds;
    std::vector<std::string> texts;
};

class FlashProgressTest : public ScriptedReceiverTest,
                          public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashProgressTest, CountsExpectedFramesAndConsecutiveMisses) {
    const auto& c = GetParam();
    receiver_ = std::thread([this, c] {
        for (const auto& frame : c.frames) {
            std::this_thread::sleep_for(10ms);
            peer_.Send(frame);
        }
    });
    dld::HeaderState header;
    RunContext ctx(port_, window_, header);
    ctx.sectionCount = c.sections;
    EXPECT_EQ(WaitFlashProgress(ctx, link::StatusCode::EraseSuccess, FlashPhase::Erase),
              c.succeeds);
    EXPECT_EQ(window_.statuses, c.texts);
}

// The second byte tells erase (6) from program (7), and the third is 1 for success and 0 for
// failure.
const Bytes kEraseOk{2, 6, 1, 3};
const Bytes kEraseFail{2, 6, 0, 3};
const Bytes kProgramOk{2, 7, 1, 3};

// A wanted frame moves the count on; a miss does not, but two in a row fail the wait.
// FailureFrameIsOnlyAMiss goes 1 of 3 (33%), a miss, 2 of 3 (66%), 3 of 3 (100%). With no sections
// the wait fails without a text.
INSTANTIATE_TEST_SUITE_P(
    Frames, FlashProgressTest,
    ::testing::Values(FlashCase{"NoSections", 0, {}, false, {}},
                      FlashCase{"OneSection", 1, {kEraseOk}, true, {"Erase flash...  100%"}},
                      FlashCase{
                          "FailureFrameIsOnlyAMiss",
                          3,
                          {kEraseOk, kEraseFail, kEraseOk, kEraseOk},
                          true,
                          {"Erase flash...  33%", "Erase flash...  66%", "Erase flash...  100%"}},
                      FlashCase{"TwoFailuresInARow", 2, {kEraseFail, kEraseFail}, false, {}},
                      FlashCase{"ProgramFrameDuringErase", 1, {kProgramOk}, false, {}}),
    test::CaseName());

}  // namespace
}  // namespace korbalind::download
