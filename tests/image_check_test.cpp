// compare and edit: two images side by side, and header fields changed from a script.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>

#include "dld/compare.h"
#include "dld/header.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sample(std::uint8_t sections = 3) {
    return dld::MakeSampleImage(sections, 4000, 7);
}

// A header change the way an edit makes it: the field, then a fresh checksum.
Bytes WithSoftwareVersion(Bytes image, const char* version) {
    dld::DownloadHeader header;
    std::copy_n(image.begin(), dld::kHeaderSize, header.bytes.begin());
    header.SetText(dld::kSoftwareVersionField, version);
    header.RefreshChecksum();
    std::copy(header.bytes.begin(), header.bytes.end(), image.begin());
    return image;
}

struct CompareCase {
    const char* name;
    friend void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }
    std::function<Bytes()> b;  // compared with Sample()
    bool sameFirmware;
    std::vector<std::string> headerDifferences;
    std::size_t firstDifferingSection;  // 0: none
    std::uint64_t offsetInSection;
    int exitCode;
    const char* verdict;
};

const std::vector<CompareCase> kCompareCases{
    {"Equal",
     [] { return Sample(); },
     true,
     {},
     0,
     0,
     0,
     "same firmware; the headers are equal too"},
    {"HeaderFieldOnly",
     [] { return WithSoftwareVersion(Sample(), "4.2.19"); },
     true,
     {"software version", "header CRC"},
     0,
     0,
     0,
     "same firmware; the headers differ in software version, header CRC"},
    // Byte 500 of section 2: past its 26-byte section header, in its data.
    {"OneSectionByte",
     [] {
         Bytes b = Sample();
         const auto in = dld::InspectDownloadImage(MemoryBytes(b), "b");
         b[in.value().scan.sections[1].recordOffset + 500] ^= 0x01;
         return b;
     },
     false,
     {},
     2,
     500,
     1,
     "different firmware: section 2 differs first"},
    {"SectionCount",
     [] { return Sample(4); },
     false,
     {"section count", "total size", "header CRC"},
     1,
     14,
     1,
     "different firmware: A has 3 section(s), B 4"},
};

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, NamesTheDifferencesAndTheVerdict) {
    const auto& c = GetParam();
    const Bytes a = Sample();
    const Bytes b = c.b();
    const auto inA = dld::InspectDownloadImage(MemoryBytes(a), "a");
    const auto inB = dld::InspectDownloadImage(MemoryBytes(b), "b");
    ASSERT_TRUE(inA && inB);
    const auto result = dld::CompareImages(a, inA.value(), b, inB.value());
    EXPECT_EQ(result.sameFirmware(), c.sameFirmware);
    EXPECT_EQ(result.headerDifferences(), c.headerDifferences);
    const auto first = std::ranges::find_if(result.sections, [](auto& s) { return !s.equal(); });
    if (c.firstDifferingSection == 0) {
        EXPECT_EQ(first, result.sections.end());
    } else {
        ASSERT_NE(first, result.sections.end());
        EXPECT_EQ(first->index, c.firstDifferingSection);
        ASSERT_TRUE(first->difference);
        EXPECT_EQ(first->difference->offsetInSection, c.offsetInSection);
    }

    test::ScratchDir dir;
    test::WriteBytes(dir.Path("a.dld"), a);
    test::WriteBytes(dir.Path("b.dld"), b);
    const auto cli = test::RunCli({"compare", dir.Path("a.dld"), dir.Path("b.dld")});
    EXPECT_EQ(cli.exitCode, c.exitCode) << cli.out << cli.err;
    EXPECT_EQ(cli.lastLine(), c.verdict) << cli.out;
    for (const auto& field : c.headerDifferences) {
        EXPECT_NE(cli.out.find("\n  " + field + " "), std::string::npos) << field << cli.out;
    }
    const auto json = test::RunCli({"compare", "--json", dir.Path("a.dld"), dir.Path("b.dld")});
    EXPECT_EQ(json.exitCode, c.exitCode);
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["same_firmware"], c.sameFirmware);
    EXPECT_EQ(parsed["header"].size(), c.headerDifferences.size());
}

INSTANTIATE_TEST_SUITE_P(Images, CompareTest, ::testing::ValuesIn(kCompareCases), test::CaseName{});

TEST(CompareCliTest, AllShowsEveryHeaderFieldAndMarksTheDifferingOnes) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("a.dld"), Sample());
    test::WriteBytes(dir.Path("b.dld"), WithSoftwareVersion(Sample(), "4.2.19"));
    const auto cli = test::RunCli({"compare", "--all", dir.Path("a.dld"), dir.Path("b.dld")});
    EXPECT_EQ(cli.exitCode, 0) << cli.err;
    EXPECT_NE(cli.out.find("  manufacture ident "), std::string::npos) << cli.out;
    EXPECT_NE(cli.out.find("* software version "), std::string::npos) << cli.out;
}

TEST(CompareCliTest, AFileThatCannotBeReadIsExitTwo) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("a.dld"), Sample());
    test::WriteBytes(dir.Path("short.dld"), Bytes(40, 0x11));
    for (const char* other : {"missing.dld", "short.dld"}) {
        const auto cli = test::RunCli({"compare", dir.Path("a.dld"), dir.Path(other)});
        EXPECT_EQ(cli.exitCode, 2) << other;
        EXPECT_NE(cli.err.find(other), std::string::npos) << cli.err;
        EXPECT_TRUE(cli.out.empty()) << cli.out;
    }
}

}  // namespace
}  // namespace korbalind
