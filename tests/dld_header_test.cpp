/*
 * Checks how the 79-byte header is read: its checksum function, the texts made from its bytes and
 * the lookup tables, and the loaders that fill it from a file. Header bytes are set by hand or
 * taken from a sample image. Loading doesn't judge content: LoadHeader takes files without markers
 * and short ones, while ReadSectionCount fails when byte 60 is missing.
 */
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "dld/crc32.h"
#include "dld/header.h"
#include "dld/sample.h"
#include "dld/tables.h"
#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind::dld {
namespace {

// A view, not a copy: the text must outlive the span, as the string literal used here does.
std::span<const std::uint8_t> Ascii(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32Test, CheckValueOfTheMpeg2Parameters) {
    EXPECT_EQ(Crc32(Ascii("123456789")), 0x0376E6E7U);
    // With no input the start value comes back unchanged, as these parameters apply no final XOR.
    EXPECT_EQ(Crc32({}), 0xFFFFFFFFU);
}

TEST(Crc32Test, TableDrivenEqualsBitwiseReference) {
    for (std::size_t length : {1U, 7U, 72U, 1020U, 4099U}) {
        // The length doubles as the seed, so a failure repeats with the same bytes. 72 is the span
        // the header checksum covers and 1020 the data of a full packet.
        const auto bytes = SeededBytes(length, length);
        EXPECT_EQ(Crc32(bytes), Crc32Bitwise(bytes)) << "length " << length;
    }
}

// Bytes 0 to 6 appear in stbId as hex, the eighth in neither text. Bytes 0, 1 and 2 pick the chip,
// hardware version and customer names that stbSn joins with underscores. An index with no name
// leaves its part empty but keeps the underscores, so 2, 7, 8 gives two in a row between chip and
// customer.
struct StbCase {
    const char* name;
    friend void PrintTo(const StbCase& c, std::ostream* os) { *os << c.name; }
    std::array<std::uint8_t, 8> bytes;
    const char* stbId;
    const char* stbSn;
};

class StbTextTest : public ::testing::TestWithParam<StbCase> {};

TEST_P(StbTextTest, DecodesIdAndSerialTexts) {
    const auto& c = GetParam();
    EXPECT_EQ(StbIdText(c.bytes), c.stbId);
    EXPECT_EQ(StbSnText(c.bytes), c.stbSn);
}

INSTANTIATE_TEST_SUITE_P(Cases, StbTextTest,
                         ::testing::Values(StbCase{"AllZero",
                                                   {0, 0, 0, 0, 0, 0, 0, 0},
                                                   "00 00 00 00 : 00 00 00",
                                                   "STi5119_QZ-HD-STB-1.2_TEST"},
                                           StbCase{"HexDigits",
                                                   {0x01, 0x02, 0x0A, 0xFF, 0x00, 0x10, 0x7F, 0x55},
                                                   "01 02 0A FF : 00 10 7F",
                                                   "STi5105_QZ-LARK-T+S+2CI-VER1.0_"},
                                           StbCase{"EmptyHwSlot",
                                                   {2, 7, 8, 0, 0, 0, 0, 0},
                                                   "02 07 08 00 : 00 00 00",
                                                   "STi5100__MIRVANE"},
                                           StbCase{"BeyondTables",
                                                   {5, 0, 9, 0, 0, 0, 0, 0},
                                                   "05 00 09 00 : 00 00 00",
                                                   "_QZ-HD-STB-1.2_"},
                                           StbCase{"LastRows",
                                                   {4, 4, 7, 0, 0, 0, 0, 0},
                                                   "04 04 07 00 : 00 00 00",
                                                   "ALi3329E_QZ-LARK-2S-VER1.0_WISTERBANKHOLME"},
                                           StbCase{"ByteMaxima",
                                                   {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                   "FF FF FF FF : FF FF FF",
                                                   "__"}),
                         test::CaseName());

TEST(LookupTableTest, RowsCarryTheirIndexAndSlotsBeyondFourAreEmpty) {
    for (std::size_t i = 0; i < ChipTable.size(); ++i)
        EXPECT_EQ(ChipTable[i].index, i);
    for (std::size_t i = 0; i < CustomerTable.size(); ++i)
        EXPECT_EQ(CustomerTable[i].index, i);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(HwVersionTable[i].index, i);
    // Empty slots carry index 0 like the first real row, so the index can't tell them apart; the
    // empty name does.
    for (std::size_t i = 5; i < HwVersionTable.size(); ++i) {
        EXPECT_EQ(HwVersionTable[i].index, 0);
        EXPECT_TRUE(HwVersionTable[i].name.empty());
        EXPECT_TRUE(HwVersionTable[i].description.empty());
    }
}

TEST(HwVersionTest, NameAndDetailOfByte52) {
    DownloadHeader header;
    header.bytes[hdr::kHwVersionIndex] = 4;
    EXPECT_EQ(HwVersionName(header), "QZ-LARK-2S-VER1.0");
    EXPECT_EQ(HwVersionDetail(header), "2 DVB-S2, 2 CARD, 1 NET, 1 USB, 1 SATA, 1 HDMI");
    header.bytes[hdr::kHwVersionIndex] = 200;
    EXPECT_EQ(HwVersionName(header), "");
    EXPECT_EQ(HwVersionDetail(header), "");
}

TEST(HeaderShowTest, TextFieldsStopAtFirstZeroOrFieldEnd) {
    DownloadHeader header;
    header.bytes[hdr::kIdent] = 0xFF;
    const std::string full = "ABCDEFGHIJKLMNO";  // exactly 15, no terminator
    std::copy(full.begin(), full.end(), header.bytes.begin() + hdr::kManufactureIdent);
    // The text before it fills its field with no zero, so a reader that ignored the 15-byte width
    // would run on and include this X.
    header.bytes[hdr::kHardwareModule] = 'X';  // neighbour right after the full field
    header.bytes[hdr::kHardwareVersion] = 0;   // empty field with text behind its zero
    header.bytes[hdr::kHardwareVersion + 1] = 'Q';
    // The length is passed because the constructor taking a plain literal would stop at the
    // embedded zero and leave CD out of the test.
    const std::string cut("AB\0CD", 5);
    std::copy(cut.begin(), cut.end(), header.bytes.begin() + hdr::kSoftwareModule);
    const auto show = MakeHeaderShow(header);
    EXPECT_EQ(show.ident, -1);
    EXPECT_EQ(show.manufactureIdent, full);
    EXPECT_EQ(show.hardwareModule, "X");
    EXPECT_EQ(show.hardwareVersion, "");
    EXPECT_EQ(show.softwareModule, "AB");
}

TEST(LoadHeaderTest, LoadsFileWithoutMarkersInFullAndClearEmptiesAll) {
    test::ScratchDir dir;
    auto image = MakeSampleImage(2, 3000, 7);
    image[0] = 0x12;
    image[1] = 0x00;
    test::WriteBytes(dir.Path("x.dld"), image);
    HeaderState state;
    ASSERT_TRUE(LoadHeader(dir.Path("x.dld"), state));
    EXPECT_TRUE(std::equal(state.header.bytes.begin(), state.header.bytes.end(), image.begin()));
    EXPECT_EQ(state.show.manufactureIdent, "MIRVANE");
    EXPECT_EQ(state.show.ident, 1);

    ClearHeader(state);
    EXPECT_EQ(state.header.bytes, DownloadHeader{}.bytes);
    EXPECT_EQ(state.show, HeaderShowRecord{});
    // -1 is the display default and also what a stored 0xFF shows, so it doesn't tell a cleared
    // record from a loaded one.
    EXPECT_EQ(state.show.ident, -1);
}

TEST(LoadHeaderTest, ShortFileFillsUpToItsEndAndMissingFileChangesNothing) {
    test::ScratchDir dir;
    HeaderState state;
    // This filler shows which bytes were written: the four from the file are replaced, byte 4
    // keeps 0xAA. A short file counts as success, so a caller has to look at bytesRead.
    state.header.bytes.fill(0xAA);
    test::WriteBytes(dir.Path("short.dld"), {0x11, 0x4C, 0x00, 0x01});
    const auto loaded = LoadHeader(dir.Path("short.dld"), state);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.value().bytesRead, 4U);
    EXPECT_EQ(state.header.bytes[3], 0x01);
    EXPECT_EQ(state.header.bytes[4], 0xAA);

    const auto before = state.header.bytes;
    EXPECT_FALSE(LoadHeader(dir.Path("missing.dld"), state));
    EXPECT_EQ(state.header.bytes, before);
}

TEST(ReadSectionCountTest, ReadsByte60OrFailsOnShortFile) {
    test::ScratchDir dir;
    std::vector<std::uint8_t> bytes(79, 0);
    bytes[60] = 0xC8;
    test::WriteBytes(dir.Path("a.dld"), bytes);
    ASSERT_TRUE(ReadSectionCount(dir.Path("a.dld")));
    EXPECT_EQ(ReadSectionCount(dir.Path("a.dld")).value(), 200);
    // 60 bytes end at offset 59, one short of the count. Above, 0xC8 must come back as 200, not as
    // a negative number.
    bytes.resize(60);
    test::WriteBytes(dir.Path("b.dld"), bytes);
    EXPECT_FALSE(ReadSectionCount(dir.Path("b.dld")));
}

}  // namespace
}  // namespace korbalind::dld
