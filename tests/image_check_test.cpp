// compare and edit: two images side by side, and header fields changed from a script.
#include <gtest/gtest.h>

#include <filesystem>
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
    test::WriteBytes(dir.Path("photo.dld"), Bytes(5000, 0xFF));  // long enough, no 0x11
    for (const char* other : {"missing.dld", "short.dld", "photo.dld"}) {
        const auto cli = test::RunCli({"compare", dir.Path("a.dld"), dir.Path(other)});
        EXPECT_EQ(cli.exitCode, 2) << other;
        EXPECT_NE(cli.err.find(other), std::string::npos) << cli.err;
        EXPECT_TRUE(cli.out.empty()) << cli.out;
    }
    // The same bytes that are no download file are no "same firmware" either.
    const auto itself = test::RunCli({"compare", dir.Path("photo.dld"), dir.Path("photo.dld")});
    EXPECT_EQ(itself.exitCode, 2) << itself.out;
    EXPECT_NE(itself.err.find("this is not a download file"), std::string::npos) << itself.err;
}

struct EditCase {
    const char* name;
    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
    std::string infoLine;  // what info shows afterwards
};

const std::vector<EditCase> kEditCases{
    {"IdentFlag", {"--ident-flag", "0"}, "ident flag: 0"},
    {"ManufactureIdent",
     {"--manufacture-ident", "OSKARE LTD 2027"},
     "manufacture ident: OSKARE LTD 2027"},
    {"HardwareModule", {"--hardware-module", "STi5105"}, "hardware module: STi5105"},
    {"HardwareVersion", {"--hardware-version", "2.0.11"}, "hardware version: 2.0.11"},
    {"SoftwareModule", {"--software-module", "LOADER"}, "software module: LOADER"},
    {"SoftwareVersion", {"--software-version", "12345678"}, "software version: 12345678"},
    {"StbSn",
     {"--stb-sn", "ALi3329E_QZ-LARK-S+CI-VER1.0_WISTERBANKHOLME"},
     "STB SN: ALi3329E_QZ-LARK-S+CI-VER1.0_WISTERBANKHOLME"},
};

class EditTest : public ::testing::TestWithParam<EditCase> {};

// The field changes, nothing else in the header but its checksum, and the sections not
// at all: info shows the new value with a valid CRC, compare calls it the same firmware.
TEST_P(EditTest, ChangesTheFieldWithAValidChecksum) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string file = dir.Path("image.dld");
    const std::string original = dir.Path("original.dld");
    test::WriteBytes(file, Sample());
    test::WriteBytes(original, Sample());
    std::vector<std::string> args{"edit", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto edit = test::RunCli(args);
    ASSERT_EQ(edit.exitCode, 0) << edit.err;
    const auto info = test::RunCli({"info", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("\n" + c.infoLine + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("header CRC: valid"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("total size: " + std::to_string(Sample().size())), std::string::npos);
    const auto compare = test::RunCli({"compare", original, file});
    EXPECT_EQ(compare.exitCode, 0) << compare.out;
    EXPECT_TRUE(compare.lastLine().ends_with("header CRC")) << compare.out;
}

INSTANTIATE_TEST_SUITE_P(Fields, EditTest, ::testing::ValuesIn(kEditCases), test::CaseName{});

struct RefusedEditCase {
    const char* name;
    friend void PrintTo(const RefusedEditCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
    const char* limit;  // what the refusal must say
};

const std::vector<RefusedEditCase> kRefusedEdits{
    {"IdentFlagTwo", {"--ident-flag", "2"}, "ident flag takes 0 or 1"},
    {"IdentFlagMinusOne", {"--ident-flag", "-1"}, "ident flag takes 0 or 1"},
    {"ManufactureIdentTooLong",
     {"--manufacture-ident", "1234567890123456"},
     "manufacture ident holds at most 15 characters (16 given)"},
    {"SoftwareVersionTooLong",
     {"--software-version", "1.2.3.4.5"},
     "software version holds at most 8 characters (9 given)"},
    {"HardwareVersionLetter",
     {"--hardware-version", "1.0a"},
     "hardware version holds digits and full stops only"},
    {"SoftwareModuleControl",
     {"--software-module", "A\tB"},
     "software module holds printable ASCII characters only"},
    {"StbSnShape", {"--stb-sn", "STi7101"}, "three names joined by _"},
    {"StbSnUnknownCustomer",
     {"--stb-sn", "STi7101_QZ-HD-STB-1.2_NOBODY"},
     "the customer is one of TEST, OSKARE"},
    // The second value does not fit: the first is not applied either.
    {"OneOfTwo",
     {"--software-version", "4.3", "--hardware-module", "123456789"},
     "hardware module holds at most 8 characters"},
    {"NothingAsked", {}, "nothing to change"},
};

class RefusedEditTest : public ::testing::TestWithParam<RefusedEditCase> {};

TEST_P(RefusedEditTest, NamesTheLimitAndLeavesTheFileAsItWas) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string file = dir.Path("image.dld");
    test::WriteBytes(file, Sample());
    std::vector<std::string> args{"edit", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto edit = test::RunCli(args);
    EXPECT_EQ(edit.exitCode, 2);
    EXPECT_NE(edit.err.find(c.limit), std::string::npos) << edit.err;
    EXPECT_EQ(test::ReadBytes(file), Sample());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
        ++files;
    }
    EXPECT_EQ(files, 1U);  // no temporary file left beside it
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedEditTest, ::testing::ValuesIn(kRefusedEdits),
                         test::CaseName{});

struct DamagedImageCase {
    const char* name;
    friend void PrintTo(const DamagedImageCase& c, std::ostream* os) { *os << c.name; }
    std::function<Bytes()> image;
    const char* problem;  // what the refusal must say
};

// An image whose header counts more sections than it holds, or one cut short: a fresh
// total size and CRC would hide the damage, so it is refused, with -o too.
Bytes SampleCutTo(std::size_t size) {
    Bytes image = Sample();
    image.resize(size);
    return image;
}

const std::vector<DamagedImageCase> kDamagedImages{
    {"CutShort", [] { return SampleCutTo(2000); }, "runs past the end"},
    {"CountPastItsSections",
     [] {
         Bytes image = Sample();
         image[dld::hdr::kSectionCount] = 255;
         return image;
     },
     "section 4 at offset"},
    {"HeaderAlone", [] { return SampleCutTo(dld::kHeaderSize); },
     "section 1 at offset 79: missing"},
};

class DamagedImageEditTest : public ::testing::TestWithParam<DamagedImageCase> {};

TEST_P(DamagedImageEditTest, IsRefusedAndLeftAsItWas) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string file = dir.Path("image.dld");
    const Bytes image = c.image();
    test::WriteBytes(file, image);
    for (const bool newFile : {false, true}) {
        std::vector<std::string> args{"edit", file, "--ident-flag", "0"};
        if (newFile) {
            args.insert(args.end(), {"-o", dir.Path("out.dld")});
        }
        const auto edit = test::RunCli(args);
        EXPECT_EQ(edit.exitCode, 2) << edit.out;
        EXPECT_NE(edit.err.find("its section stream is incomplete"), std::string::npos) << edit.err;
        EXPECT_NE(edit.err.find(c.problem), std::string::npos) << edit.err;
        EXPECT_EQ(test::ReadBytes(file), image);
        EXPECT_FALSE(std::filesystem::exists(dir.Path("out.dld")));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedImageEditTest, ::testing::ValuesIn(kDamagedImages),
                         test::CaseName{});

#ifndef _WIN32
// FILE's permissions belong to FILE: a read-only one is refused, not replaced behind its
// protection, and one only its owner may read stays so after the edit.
TEST(EditCliTest, KeepsTheFilesPermissions) {
    namespace fs = std::filesystem;
    test::ScratchDir dir;
    const std::string file = dir.Path("image.dld");
    test::WriteBytes(file, Sample());
    fs::permissions(file, fs::perms::owner_read);
    const auto readOnly = test::RunCli({"edit", file, "--ident-flag", "0"});
    EXPECT_EQ(readOnly.exitCode, 2) << readOnly.out;
    EXPECT_NE(readOnly.err.find("is read-only"), std::string::npos) << readOnly.err;
    EXPECT_EQ(test::ReadBytes(file), Sample());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const auto edit = test::RunCli({"edit", file, "--software-version", "5.0"});
    EXPECT_EQ(edit.exitCode, 0) << edit.err;
    EXPECT_EQ(test::ReadBytes(file), WithSoftwareVersion(Sample(), "5.0"));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(EditCliTest, OutputWritesANewFileAndKeepsAnExistingOneWithoutForce) {
    test::ScratchDir dir;
    const std::string file = dir.Path("image.dld");
    const std::string out = dir.Path("edited.dld");
    test::WriteBytes(file, Sample());
    const auto first = test::RunCli({"edit", file, "-o", out, "--software-version", "5.0"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(test::ReadBytes(file), Sample());
    EXPECT_EQ(test::ReadBytes(out), WithSoftwareVersion(Sample(), "5.0"));
    const auto again = test::RunCli({"edit", file, "-o", out, "--software-version", "6.0"});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(test::ReadBytes(out), WithSoftwareVersion(Sample(), "5.0"));
    const auto forced =
        test::RunCli({"edit", file, "-o", out, "--force", "--software-version", "6.0"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(test::ReadBytes(out), WithSoftwareVersion(Sample(), "6.0"));
}

// A disk that fills while the new content is written: FILE keeps every byte, and the
// cut-off new content is not left beside it.
TEST(EditCliTest, AFullDiskLeavesTheFileAsItWas) {
    test::ScratchDir dir;
    const std::string file = dir.Path("image.dld");
    test::WriteBytes(file, Sample());
    test::CliHooks hooks;
    hooks.fileSizeLimit = 2048;  // the sample is 4 kB
    const auto edit = test::RunCliWith({"edit", file, "--software-version", "5.0"}, hooks);
    EXPECT_EQ(edit.exitCode, 2) << edit.out;
    EXPECT_NE(edit.err.find("was left unchanged"), std::string::npos) << edit.err;
    EXPECT_EQ(test::ReadBytes(file), Sample());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
        ++files;
    }
    EXPECT_EQ(files, 1U);
}

TEST(EditCliTest, AFileWithoutMarkersIsRefused) {
    test::ScratchDir dir;
    const std::string file = dir.Path("image.dld");
    Bytes image = Sample();
    image[1] = 0x00;
    test::WriteBytes(file, image);
    const auto edit = test::RunCli({"edit", file, "--ident-flag", "0"});
    EXPECT_EQ(edit.exitCode, 2);
    EXPECT_NE(edit.err.find("0x11 0x4C markers"), std::string::npos) << edit.err;
    EXPECT_EQ(test::ReadBytes(file), image);
}

}  // namespace
}  // namespace korbalind
