// verify and download --verify: a receiver checked against an image by an upload of
// the flash blocks the image's sections are, against the simulated receiver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>

#include "dld/inspect.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "sim/sim_wire.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"
#include "upload/flash_blocks.h"
#include "upload/image_check.h"

namespace korbalind {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An image whose sections are the flash blocks of the type, as an upload of it stores
// them: blocks of their full size, each section header naming its flash address.
Bytes ImageOf(std::uint8_t type, std::uint32_t addressShift = 0, std::uint32_t shorten = 0) {
    dld::DownloadFileBuilder builder(dld::MakeSampleHeader());
    std::uint64_t seed = 11;
    for (const auto& block : upload::FlashBlockTable(type)) {
        builder.AddPayloadSection(dld::SeededBytes(block.size - 4 - shorten, seed++),
                                  block.address + addressShift);
    }
    return builder.Finish();
}

dld::FileInspection Inspected(const Bytes& image) {
    return dld::InspectDownloadImage(MemoryBytes(image), "image").value();
}

struct MatchCase {
    const char* name;
    friend void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }
    std::function<Bytes()> image;
    std::uint8_t type;   // 0: refused
    const char* reason;  // part of the refusal
};

const std::vector<MatchCase> kMatchCases{
    {"Default", [] { return ImageOf(2); }, 2, ""},
    {"Data", [] { return ImageOf(1); }, 1, ""},
    // Key and net read one 64 KB block each: the flash address tells them apart.
    {"Key", [] { return ImageOf(3); }, 3, ""},
    {"Net", [] { return ImageOf(6); }, 6, ""},
    {"KeyOrNetWithoutAddress", [] { return ImageOf(3, 0x100); }, 0,
     "flash blocks of key and net alike"},
    {"BlockCut", [] { return ImageOf(2, 0, 1); }, 0,
     "section 1 holds 65535 data bytes (its header says 65535), where block 1 of the flash "
     "blocks of upload type default is 65536"},
    {"NoCount", [] { return dld::MakeSampleImage(3, 4000, 1); }, 0,
     "3 section(s); the types read data 17, default 4, key 1, app 102, all 130, net 1 blocks"},
};

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, FindsTheOneTypeOrSaysWhyNot) {
    const auto& c = GetParam();
    const auto matched = upload::MatchUploadType(Inspected(c.image()));
    if (c.type != 0) {
        ASSERT_TRUE(matched) << matched.error();
        EXPECT_EQ(matched.value(), c.type);
    } else {
        ASSERT_FALSE(matched);
        EXPECT_NE(matched.error().find(c.reason), std::string::npos) << matched.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Images, MatchTest, ::testing::ValuesIn(kMatchCases), test::CaseName{});

// The events of a --json run, and its pass_end events.
std::vector<nlohmann::json> PassEnds(const std::string& out) {
    std::vector<nlohmann::json> ends;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "pass_end") {
            ends.push_back(event);
        }
    }
    return ends;
}

class VerifyCliTest : public ::testing::Test {
  protected:
    void SetUp() override { test::WriteBytes(image_, ImageOf(2)); }
    test::ScratchDir dir_;
    const std::string image_ = dir_.Path("default.dld");
};

TEST_F(VerifyCliTest, AReceiverHoldingTheImageIsTheSame) {
    sim::SimOptions options;
    options.uploadSource = image_;
    test::RunningSim sim(options);
    const auto result = test::RunCli({"verify", "--no-jobs", "--port", sim.device(), image_});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << sim.Log();
    EXPECT_NE(result.out.find("\nsame: the receiver holds the image's 4 block(s)\n"),
              std::string::npos)
        << result.out;
}

TEST_F(VerifyCliTest, AHeaderOfItsOwnIsSaidButIsNoDifference) {
    const std::string edited = dir_.Path("edited.dld");
    const auto edit = test::RunCli({"edit", image_, "-o", edited, "--software-version", "9.1"});
    ASSERT_EQ(edit.exitCode, 0) << edit.err;
    sim::SimOptions options;
    options.uploadSource = edited;
    test::RunningSim sim(options);
    const auto result = test::RunCli({"verify", "--no-jobs", "--port", sim.device(), image_});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\nsame: the receiver holds the image's 4 block(s); its header "
                              "differs in software version\n"),
              std::string::npos)
        << result.out;
}

TEST_F(VerifyCliTest, OneWrongByteNamesItsBlockAndOffsetAndWritesNothing) {
    sim::SimOptions options;
    options.uploadSource = image_;
    // Block 1's data is 65536 bytes: byte 70000 lies 4464 bytes into block 2's data,
    // which follows its 26-byte section header.
    options.faults.wrongByte = 70000;
    test::RunningSim sim(options);
    const auto result =
        test::RunCli({"verify", "--no-jobs", "--json", "--port", sim.device(), image_});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(
                  "differs: block 2 first, at byte 4490 of the block (in its data; "
                  "image offset " +
                  std::to_string(Inspected(ImageOf(2)).sections[1].layout.recordOffset + 4490) +
                  "); 1 of 4 block(s) differ"),
              std::string::npos)
        << result.err;
    const auto ends = PassEnds(result.out);
    ASSERT_EQ(ends.size(), 1U) << result.out;
    EXPECT_EQ(ends[0]["job"]["verification"], "differs");
    EXPECT_EQ(ends[0]["job"]["direction"], "verify");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
        ++files;
    }
    EXPECT_EQ(files, 1U);  // the image alone: nothing was written beside it
}

TEST_F(VerifyCliTest, ACheckThatDoesNotFinishIsFailedNotSame) {
    sim::SimOptions options;
    options.uploadSource = image_;
    options.faults.hangUpAfter = 70;  // in block 2
    test::RunningSim sim(options);
    const auto result =
        test::RunCli({"verify", "--no-jobs", "--json", "--port", sim.device(), image_});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    const auto ends = PassEnds(result.out);
    ASSERT_EQ(ends.size(), 1U) << result.out;
    EXPECT_EQ(ends[0]["job"]["verification"], "failed");
    EXPECT_EQ(ends[0]["job"]["succeeded"], false);
}

TEST_F(VerifyCliTest, SaveWritesWhatTheReceiverHolds) {
    sim::SimOptions options;
    options.uploadSource = image_;
    test::RunningSim sim(options);
    const std::string saved = dir_.Path("held.dld");
    const auto result =
        test::RunCli({"verify", "--no-jobs", "--port", sim.device(), "--save", saved, image_});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The upload marks its header with the type's code: the same firmware.
    const auto compare = test::RunCli({"compare", image_, saved});
    EXPECT_EQ(compare.exitCode, 0) << compare.out;
}

// verify takes its port as download and upload do: -p, or KORBALIND_PORT; -q keeps the
// status texts and the verdict alone.
TEST_F(VerifyCliTest, TakesKorbalindPortAndTheShortOptionsOfTheOtherCommands) {
    sim::SimOptions options;
    options.uploadSource = image_;
    test::RunningSim sim(options);
    ::setenv("KORBALIND_PORT", sim.device().c_str(), 1);
    const auto result = test::RunCli({"verify", "--no-jobs", "-q", image_});
    ::unsetenv("KORBALIND_PORT");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\nsame: the receiver holds the image's 4 block(s)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("progress:"), std::string::npos) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

// --save naming the image itself, by its own name, a symbolic link or a second hard
// link, is refused before anything is sent, even with --force: the image stays whole.
TEST_F(VerifyCliTest, SaveOverTheImageItselfIsRefused) {
    const std::string link = dir_.Path("link.dld");
    const std::string hard = dir_.Path("hard.dld");
    std::filesystem::create_symlink(image_, link);
    std::filesystem::create_hard_link(image_, hard);
    sim::SimOptions options;
    options.faults.wrongByte = 5;  // a receiver that holds other bytes
    test::RunningSim sim(options);
    const Bytes before = test::ReadBytes(image_);
    for (const std::string& save : {image_, hard}) {
        const auto result = test::RunCli(
            {"verify", "--no-jobs", "--port", sim.device(), "--save", save, "--force", image_});
        EXPECT_EQ(result.exitCode, 2) << save << result.out << result.err;
        EXPECT_NE(result.err.find("is the image being checked"), std::string::npos) << result.err;
    }
    const auto viaLink = test::RunCli(
        {"verify", "--no-jobs", "--port", sim.device(), "--save", image_, "--force", link});
    EXPECT_EQ(viaLink.exitCode, 2) << viaLink.out << viaLink.err;
    EXPECT_EQ(test::ReadBytes(image_), before);
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

// A station where no receiver is switched on: the check ends after --connect-timeout,
// as an upload does, instead of waiting for ever.
TEST_F(VerifyCliTest, NoReceiverEndsTheWaitAfterTheConnectTimeout) {
    sim::SimOptions options;
    options.faults.silenceAt = sim::Phase::Connect;
    test::RunningSim sim(options);
    const auto result = test::RunCli(
        {"verify", "--no-jobs", "--connect-timeout", "1", "--port", sim.device(), image_},
        std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("no receiver answered within 1 s"), std::string::npos) << result.err;
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

// A job log named together with --no-jobs is a usage error, not a check nobody records.
TEST_F(VerifyCliTest, JobsAndNoJobsTogetherAreRefused) {
    test::RunningSim sim({});
    const std::string jobs = dir_.Path("jobs.db");
    const auto result =
        test::RunCli({"verify", "--no-jobs", "--jobs", jobs, "--port", sim.device(), image_});
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("--jobs excludes --no-jobs"), std::string::npos) << result.err;
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

TEST_F(VerifyCliTest, AnImageOfNoTypeIsRefusedBeforeAnythingIsSent) {
    const std::string sample = dir_.Path("sample.dld");
    test::WriteBytes(sample, dld::MakeSampleImage(3, 4000, 1));
    test::RunningSim sim({});
    const auto verify = test::RunCli({"verify", "--no-jobs", "--port", sim.device(), sample});
    EXPECT_EQ(verify.exitCode, 2) << verify.out;
    EXPECT_NE(verify.err.find("flash blocks of no upload type"), std::string::npos) << verify.err;
    const auto named =
        test::RunCli({"verify", "--no-jobs", "--type", "key", "--port", sim.device(), image_});
    EXPECT_EQ(named.exitCode, 2) << named.out;
    EXPECT_NE(named.err.find("4 section(s), where the flash blocks of upload type key are 1"),
              std::string::npos)
        << named.err;
    const auto download =
        test::RunCli({"download", "--no-jobs", "--verify", "--port", sim.device(), sample});
    EXPECT_EQ(download.exitCode, 2) << download.out;
    EXPECT_NE(download.err.find("cannot be verified"), std::string::npos) << download.err;
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

struct DownloadVerifyCase {
    const char* name;
    friend void PrintTo(const DownloadVerifyCase& c, std::ostream* os) { *os << c.name; }
    std::optional<std::uint64_t> wrongByte;
    int exitCode;
    const char* verification;
};

const std::vector<DownloadVerifyCase> kDownloadVerifyCases{
    {"Same", std::nullopt, 0, "same"},
    {"OneByteWrong", 123456, 1, "differs"},
};

class DownloadVerifyTest : public ::testing::TestWithParam<DownloadVerifyCase> {};

// The round trip: the receiver is flashed with the image, connects again, and sends
// back what it holds.
TEST_P(DownloadVerifyTest, RecordsTheCheckWithThePass) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string image = dir.Path("default.dld");
    test::WriteBytes(image, ImageOf(2));
    sim::SimOptions options;
    options.faults.wrongByte = c.wrongByte;
    test::RunningSim sim(options);
    const std::string jobs = dir.Path("jobs.db");
    const auto result = test::RunCli(
        {"download", "--jobs", jobs, "--json", "--verify", "--port", sim.device(), image});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err << sim.Log();
    const auto ends = PassEnds(result.out);
    ASSERT_EQ(ends.size(), 1U) << result.out;
    EXPECT_EQ(ends[0]["job"]["direction"], "download");
    EXPECT_EQ(ends[0]["job"]["verification"], c.verification);
    EXPECT_EQ(ends[0]["job"]["succeeded"], c.exitCode == 0);
    const auto sessions = sim.WaitSessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[0].kind, sim::Session::Kind::Download);
    EXPECT_EQ(sessions[1].kind, sim::Session::Kind::Upload);
    EXPECT_TRUE(sessions[0].image == test::ReadBytes(image));
}

INSTANTIATE_TEST_SUITE_P(Receivers, DownloadVerifyTest, ::testing::ValuesIn(kDownloadVerifyCases),
                         test::CaseName{});

// A receiver that never comes back after its flash: --connect-timeout bounds that wait
// too, and the pass says what it waited for.
TEST(DownloadVerifyWaitTest, AReceiverThatDoesNotReturnEndsTheWaitAfterTheConnectTimeout) {
    test::ScratchDir dir;
    const std::string image = dir.Path("default.dld");
    test::WriteBytes(image, ImageOf(2));
    sim::SimOptions options;
    options.receivers = 1;  // flashed, then silent on an open line
    test::RunningSim sim(options);
    const auto result = test::RunCli({"download", "--no-jobs", "--json", "--verify",
                                      "--connect-timeout", "1", "--port", sim.device(), image},
                                     std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err << sim.Log();
    EXPECT_NE(result.err.find("did not connect again for the check against the image within 1 s"),
              std::string::npos)
        << result.err;
    const auto ends = PassEnds(result.out);
    ASSERT_EQ(ends.size(), 1U) << result.out;
    EXPECT_EQ(ends[0]["job"]["verification"], "failed");
    EXPECT_EQ(ends[0]["job"]["succeeded"], false);
}

}  // namespace
}  // namespace korbalind
