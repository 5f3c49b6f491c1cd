#include <gtest/gtest.h>

#include <ostream>

#include "core/file.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind::dld {
namespace {

// The pairs fit the data length plus 8, divided by 1000 and rounded up: 992 gives 1000 and so 1,
// 993 gives 1001 and so 2, 0 still gives 1. One byte holds the result, so 16778 is kept as 138.
struct ThousandsCase {
    std::uint32_t dataLength;
    std::uint8_t thousands;
};

TEST(SectionRecordTest, SizeInThousandsRoundsUpAndKeepsLow8Bits) {
    for (const auto& c : {ThousandsCase{992, 1}, ThousandsCase{993, 2}, ThousandsCase{0, 1},
                          ThousandsCase{65536, 66}, ThousandsCase{8192, 9},
                          ThousandsCase{0xFFFFFF, static_cast<std::uint8_t>(16778)}}) {
        EXPECT_EQ(SizeInThousands(c.dataLength), c.thousands) << c.dataLength;
    }
}

TEST(SectionRecordTest, PrepareReplacesReceiverValueAndRenewsChecksum) {
    auto record = MakeSectionRecord(992, 0xA0700000U);
    // The record checksum covers this byte, so the new size has to be set before the checksum is
    // renewed.
    record[rec::kSizeInThousands] = 77;
    EXPECT_FALSE(RecordChecksumValid(record));
    PrepareRecordForStore(record);
    EXPECT_EQ(record[rec::kSizeInThousands], 1);
    EXPECT_TRUE(RecordChecksumValid(record));
}

// These counts equal bytes / 1020 + 1 in whole numbers, so an exact multiple gets an empty packet
// at the end.
TEST(PacketCountTest, LastPacketAlwaysCarriesFewerThan1020) {
    EXPECT_EQ(PacketCount(4), 1U);       // n = 0
    EXPECT_EQ(PacketCount(1020), 2U);    // n = 1016: full packet, then an empty one
    EXPECT_EQ(PacketCount(1021), 2U);    // n = 1017: 1020 and 1
    EXPECT_EQ(PacketCount(65544), 65U);  // 64 full and one of 264
}

class ScanTest : public ::testing::Test {
  protected:
    Result<FileInspection> Inspect(const std::vector<std::uint8_t>& bytes) {
        test::WriteBytes(dir_.Path("f.dld"), bytes);
        return InspectDownloadFile(dir_.Path("f.dld"));
    }
    test::ScratchDir dir_;
};

TEST_F(ScanTest, WalksRecordsAndBlocksIncludingSectionsWithoutData) {
    DownloadFileBuilder builder(MakeSampleHeader());
    const std::vector<std::uint8_t> shortRecord{0x22, 0x02, 0xAB, 0xCD};
    SectionRecord plain{};
    std::copy(shortRecord.begin(), shortRecord.end(), plain.begin());
    builder.AddSection(MakeSectionRecord(2000, 0), MakeSectionData(SeededBytes(2004, 1)));
    auto image = builder.Finish();
    // A second section of a 4-byte record with no data block (next byte is not 0x33).
    image.insert(image.end(), shortRecord.begin(), shortRecord.end());
    // The walk goes by this count, so the appended record is reached once it says 2. The 26-byte
    // record at 79 puts the block at 105, its 2008 bytes end at 2113, and four more reach the end
    // at 2117.
    image[hdr::kSectionCount] = 2;
    const auto result = Inspect(image);
    ASSERT_TRUE(result);
    const auto& scan = result.value().scan;
    ASSERT_TRUE(scan.complete()) << scan.problem;
    ASSERT_EQ(scan.sections.size(), 2U);
    EXPECT_EQ(scan.sections[0].recordOffset, 79U);
    EXPECT_EQ(scan.sections[0].dataOffset, 105U);
    EXPECT_EQ(scan.sections[0].dataBlockBytes, 2008U);
    EXPECT_EQ(scan.sections[1].recordOffset, 2113U);
    EXPECT_EQ(scan.sections[1].recordLength, 4);
    EXPECT_FALSE(scan.sections[1].hasData);
    EXPECT_EQ(scan.end, image.size());
}

struct DamageCase {
    const char* name;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
    std::size_t keepBytes;    // truncate the file to this many bytes (0: keep all)
    std::size_t patchOffset;  // then set this byte (0: none)
    std::uint8_t patchValue;
    const char* problemWords;
};

class ScanDamageTest : public ScanTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ScanDamageTest, DamagedStreamIsReportedNotSent) {
    const auto& c = GetParam();
    auto image = MakeSampleImage(2, 3000, 5);  // sections at 79 and 79 + 26 + 1504
    if (c.keepBytes != 0)
        image.resize(c.keepBytes);
    if (c.patchOffset != 0)
        image[c.patchOffset] = c.patchValue;
    const auto result = Inspect(image);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result.value().scan.complete());
    EXPECT_NE(result.value().scan.problem.find(c.problemWords), std::string::npos)
        << result.value().scan.problem;
    EXPECT_FALSE(CheckDownloadable(result.value()).ok());
}

// The intact first record spans bytes 79 to 104 and its block 105 to 1608. Keeping 107 bytes
// leaves two of the block's four head bytes; keeping 1000 cuts into its data. Byte 80 counts what
// follows the record's first two bytes, so 0xFE means 256, one more than a byte can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanDamageTest,
    ::testing::Values(DamageCase{"HeaderOnly", 79, 0, 0, "the file ends before it"},
                      DamageCase{"BlockCutShort", 1000, 0, 0, "runs past the end"},
                      DamageCase{"HeadOfBlockCut", 107, 0, 0, "cut off"},
                      DamageCase{"RecordCut", 90, 0, 0, "section header runs past"},
                      DamageCase{"CountBeyondStream", 0, hdr::kSectionCount, 3,
                                 "the file ends before it"},
                      DamageCase{"NoRecordMarker", 0, 79, 0x23, "no section header"},
                      DamageCase{"RecordLengthWraps", 0, 80, 0xFE, "out of range"},
                      DamageCase{"HugeBlockLength", 0, 108, 0xFF, "runs past the end"}),
    test::CaseName());

TEST_F(ScanTest, MissingFirstMarkerIsRefusedForDownload) {
    auto image = MakeSampleImage(1, 10, 1);
    image[0] = 0x12;
    const auto result = Inspect(image);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.value().scan.complete());
    EXPECT_FALSE(CheckDownloadable(result.value()).ok());
}

TEST_F(ScanTest, ShortFileIsAnErrorNotACrash) {
    // Below 79 bytes there is no whole header, so the result itself fails; at exactly 79 the
    // HeaderOnly case gets a scan with a problem.
    for (std::size_t size : {0U, 1U, 60U, 78U}) {
        const auto result = Inspect(std::vector<std::uint8_t>(size, 0x11));
        EXPECT_FALSE(result) << size;
    }
}

}  // namespace
}  // namespace korbalind::dld
