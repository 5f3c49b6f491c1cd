/*
 * Runs the upload command against a simulated receiver and checks the exit code, the messages and
 * what is left on disk. A run refused before anything is sent exits with 2, one that breaks off or
 * is stopped with 1, a complete one with 0. The round trip also hands the uploaded file to info
 * and download, so the same simulator sees its own data come back.
 */
#include <gtest/gtest.h>

#include "dld/header.h"
#include "dld/sample.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

TEST(UploadCliTest, HangUpMidBlockLeavesNoCompleteLookingFile) {
    test::ScratchDir dir;
    const std::string out = dir.Path("up.dld");
    const Bytes old = dld::MakeSampleImage(1, 500, 3);
    test::WriteBytes(out, old);
    sim::SimOptions options;
    options.faults.hangUpAfter = 30;
    test::RunningSim sim(options);
    const auto result =
        test::RunCli({"upload", "--port", sim.device(), "--type", "default", "--force", out});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.lastLine(), "Transfer failed!");
    EXPECT_NE(result.err.find("hung up"), std::string::npos) << result.err;
    EXPECT_EQ(test::ReadBytes(out), old);  // the confirmed replacement failed: the old file stays
    const Bytes partial = test::ReadBytes(out + ".partial");
    // More than the 79 header bytes means the line dropped among the blocks; it also keeps the
    // range read next inside the vector.
    ASSERT_GT(partial.size(), 79U);
    // upload_test.cpp finds the same three zeros right after the header is received, before a
    // block is stored.
    EXPECT_EQ(Bytes(partial.begin() + 61, partial.begin() + 64), (Bytes{0, 0, 0}));
    EXPECT_NE(result.out.find(out + ".partial"), std::string::npos) << result.out;
}

TEST(UploadCliTest, ExistingOutWithoutForceIsKeptAndNothingIsSent) {
    test::ScratchDir dir;
    const std::string out = dir.Path("up.dld");
    const Bytes old{1, 2, 3};
    test::WriteBytes(out, old);
    test::RunningSim sim({});
    const auto result = test::RunCli({"upload", "--port", sim.device(), "--type", "key", out});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("--force"), std::string::npos) << result.err;
    EXPECT_EQ(test::ReadBytes(out), old);
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST(UploadCliTest, UncreatableOutIsRefusedBeforeTheReceiverIsAsked) {
    test::RunningSim sim({});
    const auto result = test::RunCli(
        {"upload", "--port", sim.device(), "--type", "key", "/nonexistent-folder/up.dld"});
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("/nonexistent-folder"), std::string::npos) << result.err;
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST(UploadCliTest, RoundTripUploadInfoDownload) {
    test::ScratchDir dir;
    const std::string out = dir.Path("data.dld");
    test::RunningSim sim({});
    const auto up = test::RunCli({"upload", "--port", sim.device(), "--type", "data", out});
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
    const auto info = test::RunCli({"info", out});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The data upload has 17 blocks, and the type code for 17 is 0, as the flash block table test
    // in upload_test.cpp expects.
    EXPECT_NE(info.out.find("section count: 17"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("type code: 0"), std::string::npos);
    EXPECT_NE(info.out.find("stream: complete"), std::string::npos);
    const auto down = test::RunCli({"download", "--port", sim.device(), out});
    ASSERT_EQ(down.exitCode, 0) << down.out << down.err;
    const auto sessions = sim.WaitSessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    // The receiver gets back exactly the file, and so exactly the blocks it sent.
    EXPECT_TRUE(sessions[1].image == test::ReadBytes(out));
    // Walks the file block by block behind the header, leaving the first 26 bytes of each block
    // out of the comparison. If the first block had 1000 bytes, file bytes 105 to 1078 would be
    // compared and the next block would start at 1079.
    std::size_t offset = 79;
    for (const auto& block : sessions[0].blocksSent) {
        EXPECT_TRUE(std::equal(block.begin() + 26, block.end(),
                               sessions[1].image.begin() + static_cast<long>(offset) + 26));
        offset += block.size();
    }
    // The blocks must account for the file to its last byte, with nothing behind them.
    EXPECT_EQ(offset, sessions[1].image.size());
}

TEST(UploadCliTest, StopSignalDuringBlocksEndsPromptly) {
    test::ScratchDir dir;
    sim::SimOptions options;
    options.baud = 115200;
    test::RunningSim sim(options);
    const auto result =
        test::RunCli({"upload", "--port", sim.device(), "--type", "default", dir.Path("up.dld")},
                     60s, "Transfering Data:", 300ms);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_LT(result.elapsed, 1000ms);
    // An interrupted upload must not leave anything under the requested name.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("up.dld")));
}

}  // namespace
}  // namespace korbalind
