#include <gtest/gtest.h>

#include <ostream>

#include "dld/sample.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct InvalidCase {
    const char* name;
    friend void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }
    std::function<Bytes()> make;
};

class InvalidFileTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidFileTest, RefusedWithExit2BeforeAnyByteIsSent) {
    test::ScratchDir dir;
    const Bytes bytes = GetParam().make();
    const std::string path = dir.Path("bad.dld");
    if (!bytes.empty())
        test::WriteBytes(path, bytes);
    test::RunningSim sim({});
    const auto result = test::RunCli({"download", "--port", sim.device(), path});
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("bad.dld"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(sim.sim().BytesFromTool(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Files, InvalidFileTest,
    ::testing::Values(InvalidCase{"Missing", [] { return Bytes{}; }},
                      InvalidCase{"ShorterThanHeader", [] { return Bytes(40, 0x11); }},
                      InvalidCase{"Truncated",
                                  [] {
                                      auto image = dld::MakeSampleImage(2, 8000, 1);
                                      image.resize(image.size() - 100);
                                      return image;
                                  }},
                      InvalidCase{"CountBeyondStream",
                                  [] {
                                      auto image = dld::MakeSampleImage(2, 800, 1);
                                      image[60] = 5;
                                      return image;
                                  }},
                      InvalidCase{"NoMarker",
                                  [] {
                                      auto image = dld::MakeSampleImage(1, 800, 1);
                                      image[0] = 0x12;
                                      return image;
                                  }}),
    test::CaseName());

TEST(DownloadCliTest, BadUsageAndMissingPortExit2) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(1, 100, 1));
    EXPECT_EQ(test::RunCli({"download", dir.Path("image.dld")}).exitCode, 2);
    EXPECT_EQ(
        test::RunCli({"download", "--port", "x", "--passes", "-3", dir.Path("image.dld")}).exitCode,
        2);
    const auto missing =
        test::RunCli({"download", "--port", "/dev/ttyKORBALIND-none", dir.Path("image.dld")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("/dev/ttyKORBALIND-none"), std::string::npos) << missing.err;
}

TEST(DownloadCliTest, TwoPassesAndATraceOfEveryByte) {
    test::ScratchDir dir;
    const Bytes image = dld::MakeSampleImage(2, 3000, 8);
    test::WriteBytes(dir.Path("image.dld"), image);
    test::RunningSim sim({});
    const auto result = test::RunCli({"download", "--port", sim.device(), "--passes", "2",
                                      "--trace", dir.Path("trace.txt"), dir.Path("image.dld")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.lastLine(), "Update Success!");
    const auto sessions = sim.WaitSessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[0].image, image);
    EXPECT_EQ(sessions[1].image, image);
    const auto trace = test::ReadBytes(dir.Path("trace.txt"));
    const std::string text(trace.begin(), trace.end());
    EXPECT_NE(text.find("> 02 0B 00 03"), std::string::npos);  // start-download frame
    EXPECT_NE(text.find("< 02 04 01 03"), std::string::npos);  // ident verdict
}

struct StopCase {
    const char* name;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(sim::SimOptions&)> configure;
    const char* signalWhen;
};

class DownloadStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(DownloadStopTest, SignalEndsTheRunWithinASecond) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("image.dld"), dld::MakeSampleImage(2, 60000, 1));
    sim::SimOptions options;
    c.configure(options);
    std::unique_ptr<test::RunningSim> sim;
    sim::SimWire silent;
    std::string device;
    if (std::string(c.name) == "ConnectWait") {
        ASSERT_TRUE(silent.Create(0, nullptr));
        device = silent.DevicePath();
    } else {
        sim = std::make_unique<test::RunningSim>(options);
        device = sim->device();
    }
    const auto result = test::RunCli({"download", "--port", device, dir.Path("image.dld")}, 60s,
                                     c.signalWhen, 200ms);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_LT(result.elapsed, 1000ms);
    EXPECT_NE(result.err.find("stopped"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, DownloadStopTest,
    ::testing::Values(StopCase{"ConnectWait", [](auto&) {}, "Connectting..."},
                      StopCase{"Transfer", [](auto& o) { o.baud = 115200; }, "Transfer..."},
                      StopCase{"Erase", [](auto& o) { o.flashDelayMs = 20000; }, "Erase flash..."},
                      StopCase{"Program", [](auto& o) { o.flashDelayMs = 1500; },
                               "Program flash..."}),
    test::CaseName());

}  // namespace
}  // namespace korbalind
