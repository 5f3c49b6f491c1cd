/*
 * Checks uploading from the inside out: the partition packets sent to the receiver, the flash
 * block table behind them, whole uploads through RunDriver, and the reception of the header alone.
 * The whole uploads run against a simulator and compare the file with the blocks it says it sent,
 * also when packets are repeated or damaged. The header tests play the receiver by hand on a
 * second thread, because ReceiveUploadHeader holds the test's own thread until a header is
 * accepted.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "dld/crc32.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "link/units.h"
#include "runner/run_driver.h"
#include "serial/posix_port.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/pty_fixture.h"
#include "tests/test_util.h"
#include "upload/flash_blocks.h"
#include "upload/header_reception.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Each value is cut to its low byte, so callers keep to 0 through 255.
Bytes Hex(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// Compares only as many bytes as expected holds; offset plus that length must stay within the
// packet.
bool BytesAt(const upload::PartitionPacket& packet, std::size_t offset, const Bytes& expected) {
    return std::equal(expected.begin(), expected.end(), packet.begin() + static_cast<long>(offset));
}

bool ZeroFrom(const upload::PartitionPacket& packet, std::size_t offset) {
    return std::all_of(packet.begin() + static_cast<long>(offset), packet.end(),
                       [](std::uint8_t b) { return b == 0; });
}

// Only the stretches listed in expected are compared, each at its own offset, and everything from
// zeroFrom on must be zero. gtest finds PrintTo through the argument's type and shows the name
// instead of the raw bytes.
struct PacketCase {
    const char* name;
    friend void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }
    std::uint8_t type;
    std::size_t packet;
    std::vector<std::pair<std::size_t, Bytes>> expected;
    std::size_t zeroFrom;
};

class PartitionPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PartitionPacketTest, ByteForByteWithCrc) {
    const auto& c = GetParam();
    const auto packets = upload::PartitionInfoPackets(c.type);
    // Guards the index below: packet counts from 0, so 1 needs at least two packets.
    ASSERT_GT(packets.size(), c.packet);
    const auto& packet = packets[c.packet];
    for (const auto& [offset, bytes] : c.expected) {
        EXPECT_TRUE(BytesAt(packet, offset, bytes)) << "at offset " << offset;
    }
    EXPECT_TRUE(ZeroFrom(packet, c.zeroFrom));
}

// Bytes 1 and 2 hold the used length, low byte first, and equal zeroFrom; byte 3 holds the block
// count. Then come 8 bytes per block and a 4-byte CRC. Default has 4 blocks: 4 + 4 * 8 + 4 = 40,
// or 0x28. All has 130 blocks, too many for one packet of 1024 bytes: the first takes 127 (4 + 127
// * 8 + 4 = 1024), the second the other 3 (4 + 3 * 8 + 4 = 32), and both carry the full count
// 0x82.
INSTANTIATE_TEST_SUITE_P(
    Types, PartitionPacketTest,
    ::testing::Values(PacketCase{"Key",
                                 3,
                                 0,
                                 {{0, Hex({0x02, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x71, 0xA0,
                                           0x00, 0x00, 0x01, 0x3D, 0xF6, 0x48, 0xD1})}},
                                 16},
                      PacketCase{"Net",
                                 6,
                                 0,
                                 {{0, Hex({0x02, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x70, 0xA0,
                                           0x00, 0x00, 0x01, 0xB0, 0x91, 0x45, 0x98})}},
                                 16},
                      PacketCase{"Default",
                                 2,
                                 0,
                                 {{0, Hex({0x02, 0x28, 0x00, 0x04, 0x00, 0x00, 0x00, 0x72, 0xA0})},
                                  {28, Hex({0x00, 0x00, 0x00, 0x75, 0xA0, 0x00, 0x00, 0x01})},
                                  {36, Hex({0x33, 0x97, 0x16, 0x13})}},
                                 40},
                      PacketCase{"App",
                                 4,
                                 0,
                                 {{0, Hex({0x02, 0x38, 0x03, 0x66, 0x01, 0x00, 0x00, 0x05, 0xA0})}},
                                 824},
                      PacketCase{"AllFirst",
                                 5,
                                 0,
                                 {{0, Hex({0x02, 0x00, 0x04, 0x82, 0x01, 0x00, 0x00, 0x05, 0xA0,
                                           0x00, 0x00, 0x01})},
                                  {1012, Hex({0x00, 0x00, 0x80, 0x7F, 0xA0, 0x00, 0x20, 0x00})},
                                  {1020, Hex({0x23, 0x26, 0xA8, 0x19})}},
                                 1024},
                      PacketCase{"AllSecond",
                                 5,
                                 1,
                                 {{0, Hex({0x02, 0x20, 0x00, 0x82})},
                                  {4, Hex({0x00, 0x00, 0xA0, 0x7F, 0xA0, 0x00, 0x20, 0x00})},
                                  {12, Hex({0x00, 0x00, 0xC0, 0x7F, 0xA0, 0x00, 0x20, 0x00})},
                                  {20, Hex({0x00, 0x00, 0xE0, 0x7F, 0xA0, 0x00, 0x20, 0x00})},
                                  {28, Hex({0xDE, 0xF7, 0x1F, 0xD3})}},
                                 32}),
    test::CaseName());

TEST(FlashBlockTableTest, CountsAndTypeCodes) {
    const std::array<std::uint8_t, 9> counts{0, 17, 4, 1, 102, 130, 1, 12, 0};
    for (std::size_t type = 0; type < counts.size(); ++type) {
        EXPECT_EQ(upload::UploadBlockCount(static_cast<std::uint8_t>(type)), counts[type]) << type;
    }
    // A type beyond the table has no blocks.
    EXPECT_EQ(upload::UploadBlockCount(255), 0);
    // Maps a block count, not a type, to its code. 142 is the 130 blocks of type 5 plus the 12 of
    // type 7. 5 is no type's count and gives 0, the same code as 17.
    const std::array<std::pair<int, int>, 8> codes{
        {{17, 0}, {4, 1}, {1, 4}, {12, 7}, {102, 8}, {130, 9}, {142, 11}, {5, 0}}};
    for (const auto& [count, code] : codes) {
        EXPECT_EQ(upload::UploadTypeCode(static_cast<std::uint8_t>(count)), code) << count;
    }
}

TEST(FlashBlockTableTest, TypesFiveAndSevenCoverTheWholeFlashOnce) {
    auto blocks = upload::FlashBlockTable(5);
    const auto start = upload::FlashBlockTable(7);
    blocks.insert(blocks.end(), start.begin(), start.end());
    ASSERT_EQ(blocks.size(), 142U);
    std::sort(blocks.begin(), blocks.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    // Once sorted, each block must start where the one before it ended, which rules out gaps,
    // overlaps and duplicates. The last block, 0xA07FE000 with 0x2000 bytes, ends at 0xA0800000,
    // so 8 MiB are covered.
    std::uint32_t next = 0xA0000000U;
    for (const auto& block : blocks) {
        EXPECT_EQ(block.address, next);
        next = block.address + block.size;
    }
    EXPECT_EQ(next, 0xA0800000U);
}

// Runs one upload in the test's own process. The port and the driver live only for this call;
// window and header belong to the caller, who inspects them afterwards.
RunOutcome Upload(const std::string& device, UpgradeType type, const std::string& out,
                  test::RecordingWindow& window, dld::HeaderState& header) {
    serial::PosixPort port;
    RunDriver driver(port, window, header);
    RunRequest request;
    request.device = device;
    request.type = type;
    request.file = out;
    return driver.Start(request);
}

// configure changes the simulator's options before it starts; the plain cases leave them alone.
struct TypeCase {
    const char* name;
    friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
    UpgradeType type;
    std::function<void(sim::SimOptions&)> configure;
};

class UploadTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(UploadTypeTest, FileIsTheMarkedHeaderAndTheBlocksSent) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    sim::SimOptions options;
    c.configure(options);
    test::RunningSim sim(options);
    test::RecordingWindow window;
    dld::HeaderState header;
    const auto outcome = Upload(sim.device(), c.type, dir.Path("up.dld"), window, header);
    EXPECT_EQ(outcome.end, RunEnd::PassesDone) << window.last() << '\n' << sim.Log();
    EXPECT_EQ(window.last(), "Update Success!");
    const auto sessions = sim.WaitSessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    // The cast relies on UpgradeType's values being the type numbers the block table is indexed
    // by.
    const auto count = upload::UploadBlockCount(static_cast<std::uint8_t>(c.type));
    ASSERT_EQ(sessions[0].blocksSent.size(), count);
    const Bytes file = test::ReadBytes(dir.Path("up.dld"));
    EXPECT_TRUE(file == test::ExpectedUploadFile(sessions[0], count)) << "file differs";
    EXPECT_EQ(header.header.TotalSize(), file.size());  // the new header is loaded and shown
    // A default-made iterator marks the end, so this counts the folder's entries: the finished
    // file must be the only one, with no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.dir()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Types, UploadTypeTest,
    ::testing::Values(TypeCase{"Data", UpgradeType::UploadData, [](auto&) {}},
                      TypeCase{"Default", UpgradeType::UploadDefault, [](auto&) {}},
                      TypeCase{"Key", UpgradeType::UploadKey, [](auto&) {}},
                      TypeCase{"App", UpgradeType::UploadApp, [](auto&) {}},
                      TypeCase{"All", UpgradeType::UploadAll, [](auto&) {}},
                      TypeCase{"Net", UpgradeType::UploadNet, [](auto&) {}},
                      TypeCase{"RepeatedPacketWrittenOnce", UpgradeType::UploadDefault,
                               [](auto& o) { o.faults.repeatPacket = 3; }},
                      TypeCase{"BadPacketNakedThenAccepted", UpgradeType::UploadDefault,
                               [](auto& o) { o.faults.badPacket = 70; }},
                      TypeCase{"FirstPacketNumberedZeroRepeatedWrittenOnce",
                               UpgradeType::UploadDefault,
                               [](auto& o) {
                                   // A last-seen number that started at 0 would make this first
                                   // packet itself look like a repeat and lose its data. It has to
                                   // be written once, and its real repeat not at all.
                                   o.firstSequence = 0;
                                   o.faults.repeatPacket = 1;
                               }},
                      TypeCase{"DamagedSequenceNumberNakedThenAccepted", UpgradeType::UploadDefault,
                               [](auto& o) { o.faults.damageSequence = 3; }},
                      TypeCase{"GarbageBeforeUnits", UpgradeType::UploadData,
                               [](auto& o) { o.faults.garbage = true; }}),
    test::CaseName());

class UploadHeaderTest : public test::PtyFixture {
  protected:
    test::RecordingWindow window_;
    dld::HeaderState state_;
    // Built from window_ and state_, so it must stay declared after them.
    RunContext ctx_{port_, window_, state_};
    test::ScratchDir dir_;
};

TEST_F(UploadHeaderTest, HeaderArrivingInTheThirdAttemptFollowsTwoNaks) {
    auto& peer = peer_;
    auto& ctx = ctx_;
    // This count reappears in the stored header: 130 is 0x82 in byte 60, and its type code 9 goes
    // into byte 59.
    ctx.sectionCount = 130;
    Bytes answers;
    std::thread receiver([&] {
        Bytes byte;
        // Waiting for two NAKs before sending puts the header into the third attempt. A NAK that
        // does not come within 5 seconds ends the loop, so the test fails on answers rather than
        // hanging.
        for (int nak = 0; nak < 2 && peer.Receive(1, byte, 5s); ++nak)
            answers.push_back(byte[0]);
        auto header = dld::MakeSampleHeader();
        header.SetTotalSize(12345);
        // Has to follow the size change, or the header would fail its checksum and be refused.
        header.RefreshChecksum();
        peer.Send(header.bytes);
        if (peer.Receive(1, byte, 5s))
            answers.push_back(byte[0]);
    });
    auto file = File::CreateNew(dir_.Path("new.dld"));
    ASSERT_TRUE(file);
    upload::FileSink sink(file.value());
    EXPECT_EQ(upload::ReceiveUploadHeader(ctx, sink), 8);
    // answers is filled by the other thread and may be read only after the join.
    receiver.join();
    EXPECT_EQ(answers, Hex({link::kNak, link::kNak, link::kAck}));
    const Bytes written = test::ReadBytes(dir_.Path("new.dld"));
    ASSERT_EQ(written.size(), 79U);
    EXPECT_EQ(written[59], 9);
    EXPECT_EQ(written[60], 0x82);
    EXPECT_EQ(Bytes(written.begin() + 61, written.begin() + 64), Hex({0, 0, 0}));
    dld::DownloadHeader check;
    std::copy(written.begin(), written.end(), check.bytes.begin());
    // The check is on the header as stored, so the sum must fit the type code and count written
    // into it.
    EXPECT_TRUE(check.ChecksumValid());
    // The first block belongs right behind the header.
    EXPECT_EQ(ctx.upload.uploadOffset, 79U);
}

// A header whose checksum fails is no header: it is answered like a header that did
// not come, and the receiver's next copy is taken. So is the header behind 79 bytes of
// noise that begin with 0x12 and hold header markers.
TEST_F(UploadHeaderTest, HeaderThatFailsItsChecksumIsNakedAndTheNextOneTaken) {
    auto& peer = peer_;
    ctx_.sectionCount = 1;
    const auto good = dld::MakeSampleHeader();
    auto bad = good;
    // One flipped bit is the only difference from the good header.
    bad.bytes[75] ^= 1;
    // Exactly as long as a header, so taking the first 79 bytes for one would use up the noise and
    // miss the real header behind it.
    Bytes noise(79, 0x47);
    noise[0] = 0x12;
    noise[7] = 0x11;
    Bytes answers;
    std::thread receiver([&] {
        peer.Send(bad.bytes);
        Bytes byte;
        if (peer.Receive(1, byte, 5s))
            answers.push_back(byte[0]);
        Bytes again = noise;
        again.insert(again.end(), good.bytes.begin(), good.bytes.end());
        peer.Send(again);
        if (peer.Receive(1, byte, 5s))
            answers.push_back(byte[0]);
    });
    auto file = File::CreateNew(dir_.Path("new.dld"));
    ASSERT_TRUE(file);
    upload::FileSink sink(file.value());
    EXPECT_EQ(upload::ReceiveUploadHeader(ctx_, sink), 8);
    receiver.join();
    // One NAK for the damaged header and one ACK for the good one; the noise draws no answer of
    // its own.
    EXPECT_EQ(answers, Hex({link::kNak, link::kAck}));
    // Neither the refused header nor the noise may have reached the file.
    EXPECT_EQ(test::ReadBytes(dir_.Path("new.dld")).size(), 79U);
}

}  // namespace
}  // namespace korbalind
