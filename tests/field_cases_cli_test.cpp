// Receivers as they behave on a bench, against the command line on a pseudo-terminal: a
// stray byte in the same read as an ACK, the header's answer behind a stray byte, an
// upload header behind noise, the last packet of a block sent again, block numbers that
// wrap. Each ends in success with the receiver's image or flash byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "dld/sample.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct FieldCase {
    const char* name;
    friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(sim::SimOptions&)> faults;
    const char* uploadType;  // nullptr: a download
    std::uint8_t sections = 3;
};

class FieldCaseCliTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldCaseCliTest, SucceedsByteForByte) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    sim::SimOptions options;
    c.faults(options);
    test::RunningSim sim(options);
    if (c.uploadType == nullptr) {
        const Bytes image = dld::MakeSampleImage(c.sections, 5000, 7);
        test::WriteBytes(dir.Path("image.dld"), image);
        const auto result = test::RunCli(
            {"download", "--port", sim.device(), "--no-jobs", dir.Path("image.dld")}, 120s);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err << sim.Log();
        EXPECT_EQ(result.lastLine(), "Update Success!") << result.out;
        const auto sessions = sim.WaitSessions(1);
        ASSERT_EQ(sessions.size(), 1U);
        EXPECT_TRUE(sessions[0].image == image) << sim.Log();
        return;
    }
    const std::string out = dir.Path("up.dld");
    const auto result = test::RunCli(
        {"upload", "--port", sim.device(), "--no-jobs", "--type", c.uploadType, out}, 120s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << sim.Log();
    sim.Stop();
    const auto sessions = sim.sim().Sessions();
    ASSERT_FALSE(sessions.empty());
    const auto blocks = static_cast<std::uint8_t>(sessions.back().blocksSent.size());
    EXPECT_TRUE(test::ReadBytes(out) == test::ExpectedUploadFile(sessions.back(), blocks))
        << sim.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldCaseCliTest,
    ::testing::Values(
        // 55 06 in one read after every unit, the last packet included.
        FieldCase{"AckBehindAStrayByte", [](auto& o) { o.faults.strayBeforeAck = 0x55; }, nullptr},
        FieldCase{"AckBehindAStrayByteOneSection", [](auto& o) { o.faults.strayBeforeAck = 0x55; },
                  nullptr, 1},
        // 02 06 02 04 01 03 and 55 06 02 04 01 03 in one read after the header.
        FieldCase{"HeaderAnswerBehindAStrayStx",
                  [](auto& o) {
                      o.burst = true;
                      o.faults.strayBeforeAck = 0x02;
                  },
                  nullptr},
        FieldCase{"HeaderAnswerBehindNoise",
                  [](auto& o) {
                      o.burst = true;
                      o.faults.strayBeforeAck = 0x55;
                  },
                  nullptr},
        // 79 stray bytes from 0x12 with 0x11 inside, then the header, in one read.
        FieldCase{"UploadHeaderBehindNoise", [](auto& o) { o.faults.noiseBeforeHeader = true; },
                  "data"},
        // The last packet of the first block again (its ACK was lost).
        FieldCase{"LastPacketOfABlockAgain", [](auto& o) { o.faults.repeatPacket = 65; },
                  "default"},
        FieldCase{"LastPacketOfABlockAgainData", [](auto& o) { o.faults.repeatPacket = 65; },
                  "data"},
        FieldCase{"BlockNumbersWrap", [](auto& o) { o.firstSequence = 250; }, "default"}),
    test::CaseName());

}  // namespace
}  // namespace korbalind
