// The words every floor shares: hex, SHA-256, UTC stamps, the password mask, the signal
// self-pipe and the upload-type names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/password_mask.h"
#include "core/sha256.h"
#include "core/utc_time.h"
#include "tests/case_name.h"
#include "upload/upload_types.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>

#include "core/signal_pipe.h"
#endif

namespace korbalind {
namespace {

using namespace std::chrono_literals;

TEST(HexTest, BothCasesAndEveryNibble) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(HexBytes(bytes), "000fa5ff");
    EXPECT_EQ(HexBytes(bytes, HexCase::Upper), "000FA5FF");
    EXPECT_EQ(HexBytes(std::string_view("\x01z", 2)), "017a");
    EXPECT_EQ(HexDigit(0x1B), 'b');  // the low four bits only
}

TEST(Sha256Test, KnownDigests) {
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 spent;
    (void)spent.FinishHex();
    EXPECT_FALSE(spent.ok());
    EXPECT_EQ(spent.FinishHex(), "");
}

struct StampCase {
    const char* name;
    std::chrono::system_clock::duration sinceEpoch;
    const char* timestamp;
    const char* compact;
};

class UtcStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(UtcStampTest, Formats) {
    const auto when = std::chrono::system_clock::time_point(GetParam().sinceEpoch);
    EXPECT_EQ(UtcTimestamp(when), GetParam().timestamp);
    EXPECT_EQ(UtcCompactStamp(when), GetParam().compact);
}

INSTANTIATE_TEST_SUITE_P(
    Times, UtcStampTest,
    ::testing::Values(StampCase{"Epoch", 0s, "1970-01-01T00:00:00.000Z", "19700101T000000Z"},
                      StampCase{"Milliseconds", 1777899731250ms, "2026-05-04T13:02:11.250Z",
                                "20260504T130211Z"},
                      StampCase{"LastMillisecondOfADay", 86399999ms, "1970-01-01T23:59:59.999Z",
                                "19700101T235959Z"}),
    test::CaseName());

struct MaskCase {
    const char* name;
    const char* location;
    const char* shown;
};

class PasswordMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(PasswordMaskTest, HidesThePassword) {
    EXPECT_EQ(MaskLocationPassword(GetParam().location), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, PasswordMaskTest,
    ::testing::Values(
        MaskCase{"UserInfo", "postgresql://tech:s3cret@db/jobs", "postgresql://tech:***@db/jobs"},
        MaskCase{"Parameter", "postgres://db/jobs?user=a&password=x&sslmode=require",
                 "postgres://db/jobs?user=a&password=***&sslmode=require"},
        MaskCase{"Keyword", "host=db password='a b' dbname=jobs",
                 "host=db password=*** dbname=jobs"},
        MaskCase{"NoPassword", "/var/lib/korbalind/jobs.sqlite", "/var/lib/korbalind/jobs.sqlite"}),
    test::CaseName());

TEST(PasswordMaskTest, SecretsInAMessage) {
    const std::vector<std::string> secrets{"abcabc", "abc", ""};
    EXPECT_EQ(MaskSecrets("x abcabc y abc abc", secrets), "x *** y *** ***");
    // A mask never reveals a secret that contains the mask itself.
    const std::vector<std::string> starry{"***"};
    EXPECT_EQ(MaskSecrets("a***b", starry), "a***b");
}

TEST(UploadTypesTest, NamesAndNumbersAgree) {
    for (std::uint8_t type = 1; type <= upload::kUploadTypeNames.size(); ++type) {
        EXPECT_EQ(upload::UploadTypeNamed(upload::UploadTypeName(type)), type);
    }
    EXPECT_EQ(upload::UploadTypeName(0), "");
    EXPECT_EQ(upload::UploadTypeName(8), "");
    EXPECT_EQ(upload::UploadTypeName(1), "data");
    EXPECT_EQ(upload::UploadTypeName(6), "net");
    EXPECT_FALSE(upload::UploadTypeNamed("Data").has_value());
}

#ifndef _WIN32
TEST(SignalPipeTest, RoutesSignalsInOrderAndGivesThemBack) {
    const std::array<int, 2> numbers{SIGUSR1, SIGUSR2};
    {
        SignalPipe pipe(numbers, SignalPipe::Repeat::EveryTime);
        ASSERT_TRUE(pipe.active());
        SignalPipe second(numbers, SignalPipe::Repeat::EveryTime);
        EXPECT_FALSE(second.active());  // one at a time
        ASSERT_EQ(::raise(SIGUSR2), 0);
        ASSERT_EQ(::raise(SIGUSR1), 0);
        ASSERT_EQ(::raise(SIGUSR1), 0);
        pollfd ready{pipe.ReadEnd(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 0), 1);
        EXPECT_EQ(pipe.Take(), (std::vector<int>{SIGUSR2, SIGUSR1, SIGUSR1}));
        EXPECT_TRUE(pipe.Take().empty());
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(SignalPipeTest, OnceThenTheUsualAction) {
    const std::array<int, 1> numbers{SIGUSR1};
    SignalPipe pipe(numbers, SignalPipe::Repeat::OnceThenDefault);
    ASSERT_TRUE(pipe.active());
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_EQ(pipe.Take(), std::vector<int>{SIGUSR1});
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(WakePipeTest, ReadableUntilDrained) {
    const WakePipe wake;
    ASSERT_TRUE(wake.ok());
    pollfd ready{wake.ReadEnd(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    wake.Notify();
    wake.Notify();
    EXPECT_EQ(::poll(&ready, 1, 0), 1);
    wake.Drain();
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
}
#endif

}  // namespace
}  // namespace korbalind
