/*
 * Edits header fields in memory and the size field of a file on disk, then compares raw bytes,
 * display record and stored checksum. EditHeaderField takes a field code and a text, writes into
 * state.header and renews the checksum. UpdateTotalSize runs after LoadHeader has filled the state
 * and writes the header back to the same path, so memory and file end up equal.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "dld/crc32.h"
#include "dld/header_edit.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind::dld {
namespace {

HeaderState LoadedSample() {
    HeaderState state;
    state.header = MakeSampleHeader();
    state.show = MakeHeaderShow(state.header);
    return state;
}

// EditHeaderField takes the plain byte, not the enum, which lets a test below pass codes that
// belong to no field.
constexpr auto kCode = [](HeaderField f) { return static_cast<std::uint8_t>(f); };

// One edit and the header bytes it must leave from offset on. Numbers are stored low byte first,
// so 70000 = 0x011170 becomes 70 11 01 at bytes 61 to 63.
struct NumberCase {
    const char* name;
    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
    std::uint8_t code;
    const char* text;
    std::size_t offset;
    std::vector<std::uint8_t> expected;
};

class NumberFieldTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFieldTest, StoresLowBitsAndRefreshesChecksum) {
    const auto& c = GetParam();
    auto state = LoadedSample();
    ASSERT_TRUE(EditHeaderField(state, c.code, c.text));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(state.header.bytes[c.offset + i], c.expected[i]) << "byte " << c.offset + i;
    }
    EXPECT_TRUE(state.header.ChecksumValid());
}

// Numbers wider than their field lose the high bits instead of being refused: 265 = 0x109 leaves
// 09 in one byte, 16777217 = 0x1000001 leaves 01 00 00 in three. A leading sign is accepted, and
// -1 is stored as 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberFieldTest,
    ::testing::Values(
        NumberCase{
            "TotalSize70000", kCode(HeaderField::TotalSize), "70000", 61, {0x70, 0x11, 0x01}},
        NumberCase{"IdentMinusOne", kCode(HeaderField::Ident), "-1", 3, {0xFF}},
        NumberCase{"IdentOne", kCode(HeaderField::Ident), "1", 3, {0x01}},
        NumberCase{"TypeCodeLowBits", kCode(HeaderField::TypeCode), "265", 59, {0x09}},
        NumberCase{"SectionCount", kCode(HeaderField::SectionCount), "+200", 60, {0xC8}},
        NumberCase{"TotalSizeLow24Bits",
                   kCode(HeaderField::TotalSize),
                   "16777217",
                   61,
                   {0x01, 0x00, 0x00}}),
    test::CaseName());

TEST(EditHeaderFieldTest, IdentAlsoReachesTheDisplayRecord) {
    auto state = LoadedSample();
    ASSERT_TRUE(EditHeaderField(state, kCode(HeaderField::Ident), "-1"));
    EXPECT_EQ(state.show.ident, -1);
}

TEST(EditHeaderFieldTest, TextIsCutAtItsWidthWithoutTouchingNeighbours) {
    auto state = LoadedSample();
    const auto before = state.header.bytes;
    // Two characters more than the 15-byte field holds: uncut, P and Q would land in the hardware
    // module field.
    const std::string seventeen = "ABCDEFGHIJKLMNOPQ";
    ASSERT_TRUE(EditHeaderField(state, kCode(HeaderField::ManufactureIdent), seventeen));
    EXPECT_EQ(state.header.Text(kManufactureIdentField), seventeen.substr(0, 15));
    EXPECT_EQ(state.show.manufactureIdent, seventeen);  // the display keeps the whole text
    EXPECT_EQ(state.header.bytes[hdr::kHardwareModule], before[hdr::kHardwareModule]);
    EXPECT_EQ(state.header.bytes[hdr::kIdent], before[hdr::kIdent]);

    ASSERT_TRUE(EditHeaderField(state, kCode(HeaderField::SoftwareVersion), "1.2"));
    EXPECT_EQ(state.header.Text(kSoftwareVersionField), "1.2");
    // "1.2" takes three bytes; the five behind it must be zeroed, or the tail of the former text
    // would stay in the header.
    for (std::size_t i = hdr::kSoftwareVersion + 3; i < hdr::kSoftwareVersion + 8; ++i) {
        EXPECT_EQ(state.header.bytes[i], 0) << "zero fill at " << i;
    }
    EXPECT_EQ(state.header.bytes[hdr::kChipIndex], before[hdr::kChipIndex]);
    EXPECT_TRUE(state.header.ChecksumValid());
}

TEST(EditHeaderFieldTest, UnknownCodeOnlyRepairsTheChecksum) {
    auto state = LoadedSample();
    // Damaged once before the loop: code 9 has to repair the checksum, and kNoField then has to
    // leave it valid. The empty text is accepted here, whereas Ident refuses it.
    state.header.bytes[hdr::kChecksum] ^= 0xFF;
    const auto before = state.header.bytes;
    for (std::uint8_t code : {std::uint8_t{9}, kNoField}) {
        ASSERT_TRUE(EditHeaderField(state, code, ""));
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + hdr::kChecksum,
                               state.header.bytes.begin()));
        EXPECT_TRUE(state.header.ChecksumValid());
    }
}

TEST(EditHeaderFieldTest, NonNumberIsRefusedAndChangesNothing) {
    auto state = LoadedSample();
    const auto before = state;
    // One state serves these texts, since a refused edit leaves nothing behind for the next one.
    for (const char* text : {"", "a", "1x", "--1"}) {
        EXPECT_FALSE(EditHeaderField(state, kCode(HeaderField::Ident), text)) << text;
        EXPECT_EQ(state.header.bytes, before.header.bytes);
        EXPECT_EQ(state.show, before.show);
    }
}

TEST(EditHeaderFieldTest, ChecksumDoesNotDependOnAWritableFolder) {
    // The checksum comes from the header in memory, whatever the working folder allows.
    auto state = LoadedSample();
    ASSERT_TRUE(EditHeaderField(state, kCode(HeaderField::Ident), "0"));
    // The sum covers bytes 3 to 74, which leaves out the markers at the start and the last four
    // bytes of the 79-byte header.
    const auto expected = Crc32(std::span<const std::uint8_t>(state.header.bytes).subspan(3, 72));
    EXPECT_EQ(state.header.StoredChecksum(), expected);
}

TEST(UpdateTotalSizeTest, TwoSectionFileOf2247BytesGetsItsSize) {
    test::ScratchDir dir;
    DownloadFileBuilder builder(MakeSampleHeader());
    // Records announcing 100 and 2000 data bytes, stored as an upload stores them.
    builder.AddSection(MakeSectionRecord(100, 0xA0710000U), MakeSectionData(SeededBytes(104, 1)));
    builder.AddSection(MakeSectionRecord(2000, 0xA0720000U), MakeSectionData(SeededBytes(2004, 2)));
    auto image = builder.Finish();
    // 79 header bytes, then 26 + 108 and 26 + 2008: a 26-byte record per section and a block four
    // bytes longer than the bytes passed in.
    ASSERT_EQ(image.size(), 2247U);
    // Cleared so that the size read back must come from UpdateTotalSize: 2247 = 0x08C7, stored as
    // C7 08 00.
    image[61] = image[62] = image[63] = 0;
    const std::string path = dir.Path("up.dld");
    test::WriteBytes(path, image);

    HeaderState state;
    ASSERT_TRUE(LoadHeader(path, state));
    ASSERT_TRUE(UpdateTotalSize(state, path));
    const auto written = test::ReadBytes(path);
    ASSERT_EQ(written.size(), 2247U);
    EXPECT_EQ(written[61], 0xC7);
    EXPECT_EQ(written[62], 0x08);
    EXPECT_EQ(written[63], 0x00);
    EXPECT_TRUE(std::equal(state.header.bytes.begin(), state.header.bytes.end(), written.begin()));
    EXPECT_TRUE(state.header.ChecksumValid());
    EXPECT_TRUE(std::equal(written.begin() + 79, written.end(), image.begin() + 79));
}

TEST(UpdateTotalSizeTest, FileWithoutMarkersIsLeftUnchanged) {
    test::ScratchDir dir;
    auto image = MakeSampleImage(1, 100, 3);
    // LoadHeader still accepts this header; the refusal comes from UpdateTotalSize.
    image[1] = 0x00;
    const std::string path = dir.Path("nomark.dld");
    test::WriteBytes(path, image);
    HeaderState state;
    ASSERT_TRUE(LoadHeader(path, state));
    EXPECT_FALSE(UpdateTotalSize(state, path));
    EXPECT_EQ(test::ReadBytes(path), image);
}

TEST(UpdateTotalSizeTest, MissingFileFailsWithItsName) {
    test::ScratchDir dir;
    HeaderState state;
    const auto result = UpdateTotalSize(state, dir.Path("none.dld"));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("none.dld"), std::string::npos);
}

}  // namespace
}  // namespace korbalind::dld
