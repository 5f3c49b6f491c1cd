// The link's decoder and waits, case tables of bytes as they arrive. Long: the decoder's
// rules are one table, kept together so a rule and its neighbours are read side by side.
#include "link/link.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "dld/section.h"
#include "link/decoder.h"
#include "link/status_codes.h"
#include "link/units.h"
#include "serial/posix_port.h"
#include "sim/sim_wire.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/pty_fixture.h"

namespace korbalind::link {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct FrameCase {
    const char* name;
    // GoogleTest finds this friend through the argument's type and prints the case's name in a
    // failure instead of the raw bytes of the struct. A friend function is not a data member, so
    // the brace lists in the table still fill the fields in order.
    friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
    std::uint8_t command;
    std::uint8_t result;
    // Empty when the pair of command and result stands for no code.
    std::optional<StatusCode> code;
};

class FrameToCodeTest : public ::testing::TestWithParam<FrameCase> {};

// The fourth byte is 0x00 here, not the 3 that ends the frames this program sends, so a mapping
// that tested the last byte would fail every row that expects a code.
TEST_P(FrameToCodeTest, LooksAtCommandAndResultOnly) {
    const auto& c = GetParam();
    EXPECT_EQ(FrameToStatusCode({kStx, c.command, c.result, 0x00}), c.code);
}

// For commands 4 and 7 a zero result means failure and other tried values mean success (4 with 9,
// 7 with 2), while command 3 has a code for result 0 but not for 1. Command 9 with result 1 is the
// frame sent for UpdateSuccess, yet it gives no code when received.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameToCodeTest,
    ::testing::Values(FrameCase{"Connect", 1, 7, StatusCode::Connecting},
                      FrameCase{"Code4", 2, 1, StatusCode::Unused4},
                      FrameCase{"DifferentMode", 3, 0, StatusCode::DifferentMode},
                      FrameCase{"Command3Result1", 3, 1, std::nullopt},
                      FrameCase{"IdentFailed", 4, 0, StatusCode::IdentFailed},
                      FrameCase{"IdentSuccess", 4, 1, StatusCode::IdentSuccess},
                      FrameCase{"IdentAnyNonZero", 4, 9, StatusCode::IdentSuccess},
                      FrameCase{"Transfer", 5, 3, StatusCode::Transfer},
                      FrameCase{"EraseFailed", 6, 0, StatusCode::EraseFailed},
                      FrameCase{"EraseSuccess", 6, 1, StatusCode::EraseSuccess},
                      FrameCase{"ProgramFailed", 7, 0, StatusCode::ProgramFailed},
                      FrameCase{"ProgramSuccess", 7, 2, StatusCode::ProgramSuccess},
                      FrameCase{"Command8", 8, 1, std::nullopt},
                      FrameCase{"Command9NeverTaken", 9, 1, std::nullopt},
                      FrameCase{"StartUpload", 10, 0, StatusCode::StartUpload},
                      FrameCase{"StartDownload", 11, 0, StatusCode::StartDownload},
                      FrameCase{"Command0", 0, 0, std::nullopt},
                      FrameCase{"Command12", 12, 0, std::nullopt}),
    test::CaseName());

// Texts are compared letter for letter, so a change of wording has to be made here too. A code can
// lack either side: StartDownload has a frame but an empty text, and Verify has no frame at all.
TEST(StatusCodeTest, TextsAndSentFrames) {
    EXPECT_EQ(StatusText(StatusCode::Connecting), "Connectting...");
    EXPECT_EQ(StatusText(StatusCode::DifferentMode),
              "Client receiver is different mode, not allow to upgrade SW.");
    EXPECT_EQ(StatusText(StatusCode::UpdateSuccess), "Update Success!");
    EXPECT_EQ(StatusText(StatusCode::ProgramFlash2), "Program flash...");
    EXPECT_EQ(StatusText(StatusCode::StartDownload), "");
    EXPECT_EQ(FrameOf(StatusCode::StartDownload), (StatusFrame{2, 0x0B, 0, 3}));
    EXPECT_EQ(FrameOf(StatusCode::StartUpload), (StatusFrame{2, 0x0A, 0, 3}));
    EXPECT_EQ(FrameOf(StatusCode::IdentSuccess), (StatusFrame{2, 4, 1, 3}));
    EXPECT_EQ(FrameOf(StatusCode::IdentFailed), (StatusFrame{2, 4, 0, 3}));
    EXPECT_EQ(FrameOf(StatusCode::UpdateSuccess), (StatusFrame{2, 9, 1, 3}));
    EXPECT_EQ(FrameOf(StatusCode::Verify), std::nullopt);
}

// Byte 1 holds the sequence number modulo 256 and byte 2 its complement, so 256 gives 0x00 and
// 0xFF, and 1 gives 0x01 and 0xFE. The last byte is the 8-bit sum of the data: 1 + 2 + 3 = 6. A
// full load of 1020 bytes of 0xFF sums to 260100, which is 1016 * 256 + 4, hence 0x04.
TEST(DataPacketTest, SequenceComplementAndChecksum) {
    const Bytes three{1, 2, 3};
    const auto packet = BuildDataPacket(256, three);
    EXPECT_EQ(packet[1], 0x00);
    EXPECT_EQ(packet[2], 0xFF);
    EXPECT_EQ(packet[1023], 0x06);
    EXPECT_TRUE(DataPacketValid(packet));
    const auto one = BuildDataPacket(1, {});
    EXPECT_EQ(one[1], 0x01);
    EXPECT_EQ(one[2], 0xFE);
    EXPECT_EQ(one[1023], 0x00);
    EXPECT_EQ(BuildDataPacket(1, Bytes(1020, 0xFF))[1023], 0x04);
    // One bit is flipped in turn in the first byte, the complement, the data area and the
    // checksum. Index 500 lies far behind the three bytes given, so damage in the unused part of a
    // packet must be noticed as well.
    for (std::size_t at : {0U, 2U, 500U, 1023U}) {
        auto bad = packet;
        bad[at] ^= 0x40;
        EXPECT_FALSE(DataPacketValid(bad)) << at;
    }
}

// Window operations that can close the port after a number of pumps (a Reset).
class ResetAfter : public SilentUserInterface {
  public:
    ResetAfter(serial::Port& port, int pumps) : port_(port), pumps_(pumps) {}
    void PumpEvents() override {
        // Equality makes the close happen once, at pump number pumps_; later pumps are still
        // counted, so a wait that went on turning after the close would show in count().
        if (++count_ == pumps_)
            port_.ClosePort();
    }
    // Its pumps are what a Reset rides on.
    [[nodiscard]] std::chrono::milliseconds PumpInterval() const override { return 1ms; }
    int count() const { return count_; }

  private:
    serial::Port& port_;
    int pumps_;
    int count_ = 0;
};

class LinkTest : public test::PtyFixture {
  protected:
    SilentUserInterface ui_;
    Link link_{port_, ui_};
};

// Window operations that feed the receiver's units to a wait, one at each event pump
// once the last is taken: each reaches the port alone, however busy the machine is,
// because the pump waits until the port holds it before the wait goes on.
class FeedOnPump : public SilentUserInterface {
  public:
    // The port and the peer are held by reference and must outlive this object; the units are
    // moved in and owned.
    FeedOnPump(serial::Port& port, sim::SimWire& peer, std::vector<Bytes> units)
        : port_(port), peer_(peer), units_(std::move(units)) {}
    void PumpEvents() override {
        // The next unit goes out once the wait has emptied the port, so two units never share a
        // read. next_ moves on with each send, and when the units run out a pump does nothing.
        if (next_ < units_.size() && port_.PeekInput().empty()) {
            const Bytes& unit = units_[next_++];
            peer_.Send(unit);
            // The ten seconds are a ceiling for a slow machine, not a delay: the call ends once
            // the whole unit is held.
            port_.WaitInput(unit.size(), 10s);
        }
    }
    // The wait has to pump often, as each unit comes out of a pump and a long interval would use
    // up the wait's budget.
    [[nodiscard]] std::chrono::milliseconds PumpInterval() const override { return 1ms; }

  private:
    serial::Port& port_;
    sim::SimWire& peer_;
    std::vector<Bytes> units_;
    std::size_t next_ = 0;
};

TEST_F(LinkTest, FramesAndPacketsRoundTrip) {
    ASSERT_TRUE(SendStatusFrame(link_, StatusCode::StartDownload));
    const auto packet = BuildDataPacket(7, Bytes(100, 0x5A));
    ASSERT_TRUE(SendUnit(link_, packet));
    ASSERT_TRUE(SendAck(link_));
    ASSERT_TRUE(SendNak(link_));
    Bytes got;
    // The four sends arrive as one stream of 1030 bytes: the frame at 0 to 3, the packet at 4 to
    // 1027, then ACK at 1028 and NAK at 1029. Nothing is read in between, so the offsets below
    // also prove the order of sending.
    ASSERT_TRUE(peer_.Receive(4 + 1024 + 2, got, 2s));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{2, 0x0B, 0, 3}));
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), got.begin() + 4));
    EXPECT_EQ(got[1028], kAck);
    EXPECT_EQ(got[1029], kNak);
}

TEST_F(LinkTest, ControlByteWaitDropsOtherBytes) {
    FeedOnPump feed(port_, peer_, {{0x41}, {0x99}, {kAck}});
    Link link{port_, feed};
    EXPECT_EQ(WaitControlByte(link, std::chrono::milliseconds(2000)), kAck);
    // A lone STX begins a frame the receiver was not asked for: it is no answer.
    PeerSends({kStx});
    EXPECT_EQ(WaitControlByte(link_, std::chrono::milliseconds(100)), 0);
}

TEST_F(LinkTest, UnitsThatArriveTogetherAreEachTakenInOrder) {
    // A quick receiver: the header's ACK with the verdict, then every erase frame and
    // the first program frame in one burst, the last program frame cut in two.
    PeerSends({kAck, kStx, 0x04, 0x01, 0x03});
    // Takes the ACK alone and leaves the four bytes of the verdict in the port for the next wait.
    EXPECT_EQ(WaitControlByte(link_, kControlByteBudget), kAck);
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget), StatusCode::IdentSuccess);
    // Fourteen bytes: two erase frames, one program frame and the first half of another. The three
    // waits below take four bytes each and must leave the last two where they are.
    PeerSends({kStx, 6, 1, 3, kStx, 6, 1, 3, kStx, 7, 1, 3, kStx, 7});
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget), StatusCode::EraseSuccess);
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget), StatusCode::EraseSuccess);
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget), StatusCode::ProgramSuccess);
    // Completes the frame whose STX and command are still held, giving {kStx, 7, 1, 3}. Had an
    // earlier wait dropped that half as noise, these two bytes would mean nothing.
    PeerSends({1, 3});
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget), StatusCode::ProgramSuccess);
}

TEST_F(LinkTest, AnAckIsTakenWhereverItStandsBehindNoise) {
    PeerSends({kAck, 0x41, 0x42});
    EXPECT_EQ(WaitControlByte(link_, std::chrono::milliseconds(50)), kAck);
    // The noise left behind casts no doubt on the receiver's next answer.
    PeerSends({kAck});
    EXPECT_EQ(WaitControlByte(link_, std::chrono::milliseconds(50)), kAck);
    EXPECT_TRUE(port_.PeekInput().empty());
}

TEST_F(LinkTest, AStrayUnitIsDroppedWithALineInTheLog) {
    test::RecordingWindow window;
    Link link{port_, window};
    PeerSends({kAck, kAck, kStx, 0x04, 0x01, 0x03});
    EXPECT_EQ(WaitControlByte(link, kControlByteBudget), kAck);
    EXPECT_EQ(WaitStatusFrame(link, kStatusFrameBudget), StatusCode::IdentSuccess);
    // The first ACK answers the control byte wait; the second is a stray for the frame wait and
    // makes the one line. The size is asserted first because the next line indexes the list.
    ASSERT_EQ(window.infos.size(), 1U);
    EXPECT_EQ(window.infos[0], "Dropped, not expected here: ACK 06");
}

TEST_F(LinkTest, AWriteStillDiscardsWhatWasNotTaken) {
    // A leftover repeat of a frame must never answer a wait that follows a write.
    PeerSends({kAck, kStx, 0x01, 0x00, 0x03});
    EXPECT_EQ(WaitControlByte(link_, kControlByteBudget), kAck);
    ASSERT_TRUE(SendAck(link_));
    EXPECT_EQ(WaitControlByte(link_, std::chrono::milliseconds(50)), 0);
}

// Counts how often a wait blocks on the port.
class BlockCounter final : public serial::Port {
  public:
    explicit BlockCounter(serial::Port& inner) : inner_(inner) {}
    Status OpenPort(const std::string& device) override { return inner_.OpenPort(device); }
    void ClosePort() override { inner_.ClosePort(); }
    [[nodiscard]] bool PortOpen() const override { return inner_.PortOpen(); }
    Status PurgePort() override { return inner_.PurgePort(); }
    Status WritePort(std::span<const std::uint8_t> bytes) override {
        return inner_.WritePort(bytes);
    }
    [[nodiscard]] std::span<const std::uint8_t> PeekInput() const override {
        return inner_.PeekInput();
    }
    void ConsumeInput(std::size_t count) override { inner_.ConsumeInput(count); }
    void WaitInput(std::size_t count, std::chrono::microseconds timeout) override {
        ++blocks;
        inner_.WaitInput(count, timeout);
    }
    [[nodiscard]] const std::string& Device() const override { return inner_.Device(); }
    [[nodiscard]] const std::string& LastError() const override { return inner_.LastError(); }
    [[nodiscard]] int PortHandle() const override { return inner_.PortHandle(); }
    int blocks = 0;

  private:
    serial::Port& inner_;
};

TEST_F(LinkTest, WaitsSleepUntilSomethingHappensInsteadOfTurningInSlots) {
    BlockCounter counter(port_);
    Link link{counter, ui_};
    // A quiet line: the whole budget in one sleep (a wake-up or two to spare).
    EXPECT_EQ(WaitControlByte(link, std::chrono::milliseconds(300)), 0);
    EXPECT_LE(counter.blocks, 3);
    // A frame that comes in two parts a while apart: a sleep for each part.
    counter.blocks = 0;
    std::thread receiver([this] {
        std::this_thread::sleep_for(100ms);
        peer_.Send(Bytes{kStx, 6});
        std::this_thread::sleep_for(100ms);
        peer_.Send(Bytes{1, 3});
    });
    EXPECT_EQ(WaitStatusFrame(link, kStatusFrameBudget), StatusCode::EraseSuccess);
    receiver.join();
    EXPECT_LE(counter.blocks, 6);
}

TEST_F(LinkTest, CountedWaitLastsItsBudgetWhileNoiseKeepsArriving) {
    std::atomic<bool> done{false};
    std::thread noise([this, &done] {
        const Bytes stray{0x41};
        while (!done) {
            peer_.Send(stray);
            std::this_thread::sleep_for(300us);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitControlByte(link_, std::chrono::milliseconds(400)), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    done = true;
    noise.join();
    EXPECT_GE(elapsed, 400ms);
}

// Copies the packet into a vector so that Join and Prefix can work on it like any other unit.
Bytes Packet(std::uint32_t sequence) {
    const auto packet = BuildDataPacket(sequence, Bytes(10, 0x33));
    return Bytes(packet.begin(), packet.end());
}

// Takes its packet by value, so the caller's copy stays whole. The length stays at 1024 and only
// the content is wrong, which makes it a damaged packet and not a partial one.
Bytes Damaged(Bytes packet) {
    packet[500] ^= 0x40;
    return packet;
}

Bytes Record() {
    const auto record = dld::MakeSectionRecord(100, 0xA0720000);
    return Bytes(record.begin(), record.end());
}

Bytes UploadHeader() {
    const auto header = dld::MakeSampleHeader();
    return Bytes(header.bytes.begin(), header.bytes.end());
}

// 79 bytes beginning with 0x12, with header markers inside: none of them begins a
// header whose checksum holds.
Bytes NoiseWithMarkers() {
    Bytes noise(79, 0x47);
    noise[0] = 0x12;
    noise[5] = 0x11;
    noise[40] = 0x11;
    return noise;
}

Bytes Damaged26(Bytes record) {
    record[10] ^= 0x01;
    return record;
}

// Meant for n up to the size of bytes; a larger n would append zeros instead of cutting.
Bytes Prefix(Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A stray 02 FD in front of this packet reads as a packet numbered 0xFD (the packet's
// own STX its complement) whose checksum holds as well.
Bytes PacketBehindStrayStxHoldsTwice() {
    const auto packet = BuildDataPacket(7, Bytes{0x01});
    return Join({{kStx, 0xFD}, Bytes(packet.begin(), packet.end())});
}

// The same three bytes on: 02 FD 02, then a packet whose checksum the window matches.
Bytes PacketBehindThreeStraysHoldsTwice() {
    const auto packet = BuildDataPacket(7, Bytes{0xFF});
    return Join({{kStx, 0xFD, kStx}, Bytes(packet.begin(), packet.end())});
}

const Bytes kVerdict{kStx, 4, 1, 3};
const Bytes kErase{kStx, 6, 1, 3};
// An empty optional, because the decoder reports noise as a dropped piece without a kind; strays
// carry theirs.
constexpr std::optional<UnitKind> kNoise;

struct DecodeCase {
    const char* name;
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
    UnitWait wait;
    Bytes waiting;
    // Dropped from the front, in order: a stray unit's kind, or noise.
    std::vector<std::pair<std::optional<UnitKind>, std::size_t>> dropped;
    std::optional<UnitKind> taken;
    std::size_t missing = 1;  // looked at only when nothing is taken
    std::optional<UnitKind> damaged = std::nullopt;
    std::optional<UnitKind> proof = std::nullopt;
    std::optional<UnitKind> tentative = std::nullopt;
};

class DecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderTest, TakesTheExpectedUnitDropsStraysSkipsNoise) {
    const auto& c = GetParam();
    const Decoded decoded = Decode(c.waiting, c.wait);
    std::vector<std::pair<std::optional<UnitKind>, std::size_t>> dropped;
    for (const auto& piece : decoded.dropped) {
        dropped.emplace_back(piece.stray, piece.size);
    }
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(decoded.taken, c.taken);
    EXPECT_EQ(decoded.damaged, c.damaged);
    EXPECT_EQ(decoded.proof, c.proof);
    EXPECT_EQ(decoded.tentative, c.tentative);
    if (!c.taken && !c.damaged && !c.proof) {
        EXPECT_EQ(decoded.missing, c.missing);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderTest,
    ::testing::Values(
        DecodeCase{"NothingWaiting", UnitWait::Answer, {}, {}, std::nullopt, 1},
        DecodeCase{"AckAtTheFrontWhateverFollows",
                   UnitWait::Answer,
                   {kAck, 0x05, 4, 1, 3},
                   {},
                   UnitKind::Ack},
        DecodeCase{"AckThenVerdict", UnitWait::Answer, Join({{kAck}, kVerdict}), {}, UnitKind::Ack},
        DecodeCase{"Nak", UnitWait::Answer, {kNak}, {}, UnitKind::Nak},
        DecodeCase{"AckBehindNoiseInTheSameRead",
                   UnitWait::Answer,
                   {0x55, kAck},
                   {{kNoise, 1}},
                   UnitKind::Ack},
        DecodeCase{"RepeatedFrameBeforeTheAck",
                   UnitWait::Answer,
                   Join({kVerdict, {kAck}}),
                   {{UnitKind::Frame, 4}},
                   UnitKind::Ack},
        DecodeCase{"StxGlitchThenAckAndVerdict",
                   UnitWait::Answer,
                   Join({{kStx, kAck}, kVerdict}),
                   {{kNoise, 1}},
                   UnitKind::Ack},
        DecodeCase{"HeaderAckInsideAStrayFrameShape",
                   UnitWait::HeaderAnswer,
                   Join({{kStx, kAck}, kVerdict}),
                   {{kNoise, 1}},
                   UnitKind::Ack},
        DecodeCase{"VerdictProvesTheHeaderAck",
                   UnitWait::HeaderAnswer,
                   Join({{0x55}, kVerdict}),
                   {{kNoise, 1}},
                   std::nullopt,
                   1,
                   std::nullopt,
                   UnitKind::Verdict},
        DecodeCase{"StrayNakBeforeTheVerdict",
                   UnitWait::HeaderAnswer,
                   Join({{kNak, 0xAA, kNak, 0x27, kAck}, kVerdict}),
                   {{kNoise, 5}},
                   std::nullopt,
                   1,
                   std::nullopt,
                   UnitKind::Verdict},
        DecodeCase{"EraseFrameIsNoVerdict",
                   UnitWait::HeaderAnswer,
                   kErase,
                   {{UnitKind::Frame, 4}},
                   std::nullopt,
                   1},
        DecodeCase{"EraseFrameProvesTheLastPacketAck",
                   UnitWait::LastPacketAnswer,
                   Join({kErase, kErase}),
                   {},
                   std::nullopt,
                   1,
                   std::nullopt,
                   UnitKind::FlashFrame},
        DecodeCase{"EraseFrameIsStrayAfterAnotherPacket",
                   UnitWait::Answer,
                   Join({kErase, {kAck}}),
                   {{UnitKind::Frame, 4}},
                   UnitKind::Ack},
        DecodeCase{"FirstRecordProvesThePartitionInfoAck",
                   UnitWait::UploadAnswer,
                   Record(),
                   {},
                   std::nullopt,
                   1,
                   std::nullopt,
                   UnitKind::Record},
        DecodeCase{"PartitionInfoAckBehindNoiseBeforeTheRecord",
                   UnitWait::UploadAnswer,
                   Join({{0x55, kAck}, Record()}),
                   {{kNoise, 1}},
                   UnitKind::Ack},
        DecodeCase{"LoneStxWaitsForTheRestOfAFrame", UnitWait::Answer, {kStx}, {}, std::nullopt, 3},
        // A stray STX and then the ACK: an erase frame begins the same way, but none comes
        // while a unit other than the last awaits its answer.
        DecodeCase{
            "StxThenAckIsTheAnswer", UnitWait::Answer, {kStx, kAck}, {{kNoise, 1}}, UnitKind::Ack},
        // After the last packet 02 06 may begin the first erase frame: it is left whole.
        DecodeCase{"EraseFrameBeginningAfterTheLastPacket",
                   UnitWait::LastPacketAnswer,
                   {kStx, kAck, 1},
                   {},
                   std::nullopt,
                   1},
        DecodeCase{"HeaderAcknowledgedTwice",
                   UnitWait::Frame,
                   Join({{kAck, kAck}, kVerdict}),
                   {{UnitKind::Ack, 1}, {UnitKind::Ack, 1}},
                   UnitKind::Frame},
        DecodeCase{"NoiseFrameBeforeTheVerdict",
                   UnitWait::Frame,
                   Join({{0x05, 4, 1, 3}, kVerdict}),
                   {{kNoise, 4}},
                   UnitKind::Frame},
        DecodeCase{"FrameBehindOneNoiseByte",
                   UnitWait::Frame,
                   Join({{0x55}, kErase}),
                   {{kNoise, 1}},
                   UnitKind::Frame},
        DecodeCase{"LastByteNotTested",
                   UnitWait::Frame,
                   {kStx, 6, 1, 0, kStx, 6, 1, 0},
                   {},
                   UnitKind::Frame},
        DecodeCase{
            "FrameOfNoCodeEndingInEtx", UnitWait::Frame, {kStx, 3, 1, 3}, {}, UnitKind::Frame},
        DecodeCase{"StxOfNoFrameIsNoise",
                   UnitWait::Frame,
                   Join({{kStx, 12, 0, 0}, kVerdict}),
                   {{kNoise, 4}},
                   UnitKind::Frame},
        DecodeCase{
            "PartOfAFrameWaits", UnitWait::Frame, {0x41, kStx, 4}, {{kNoise, 1}}, std::nullopt, 2},
        DecodeCase{"PacketBehindNoise",
                   UnitWait::Packet,
                   Join({{0x47, 0x47}, Packet(5)}),
                   {{kNoise, 2}},
                   UnitKind::Packet},
        DecodeCase{"PacketThenItsRepeat",
                   UnitWait::Packet,
                   Join({Packet(5), Packet(5)}),
                   {},
                   UnitKind::Packet},
        DecodeCase{"DamagedPacketGoesWholeBehindNoise",
                   UnitWait::Packet,
                   Join({{0x47}, Damaged(Packet(5))}),
                   {{kNoise, 1}},
                   std::nullopt,
                   1,
                   UnitKind::Packet},
        DecodeCase{"GoodPacketBehindADamagedOne",
                   UnitWait::Packet,
                   Join({{0x47}, Damaged(Packet(5)), Packet(6)}),
                   {{kNoise, 1025}},
                   UnitKind::Packet},
        DecodeCase{"StrayStxBeforeARefusal",
                   UnitWait::Frame,
                   {kStx, kStx, 4, 0, kEtx},
                   {{kNoise, 1}},
                   UnitKind::Frame},
        DecodeCase{"StrayStxBeforeTheConnectFrame",
                   UnitWait::Frame,
                   {kStx, kStx, 1, 0, kEtx},
                   {{kNoise, 1}},
                   UnitKind::Frame},
        DecodeCase{"FrameWithoutEtxWaitsWhileAnStxInsideMayBeginOne",
                   UnitWait::Frame,
                   {kStx, 6, 1, kStx},
                   {},
                   std::nullopt,
                   3},
        DecodeCase{
            "PartOfAPacketWaits", UnitWait::Packet, Prefix(Packet(5), 500), {}, std::nullopt, 524},
        DecodeCase{"RepeatedRecordBeforeAPacket",
                   UnitWait::Packet,
                   Join({Record(), Packet(1)}),
                   {{UnitKind::Record, 26}},
                   UnitKind::Packet},
        DecodeCase{"RecordBehindAnAck",
                   UnitWait::Record,
                   Join({{kAck}, Record()}),
                   {{UnitKind::Ack, 1}},
                   UnitKind::Record},
        DecodeCase{"RepeatedPacketBeforeARecord",
                   UnitWait::Record,
                   Join({Packet(9), Record()}),
                   {{UnitKind::Packet, 1024}},
                   UnitKind::Record},
        DecodeCase{"HeaderBehindNoise",
                   UnitWait::Header,
                   Join({Bytes(79, 0x47), UploadHeader()}),
                   {{kNoise, 79}},
                   UnitKind::Header},
        DecodeCase{"HeaderBehindNoiseThatHoldsAHeaderMarker",
                   UnitWait::Header,
                   Join({NoiseWithMarkers(), UploadHeader()}),
                   {{kNoise, 79}},
                   UnitKind::Header},
        DecodeCase{"HeaderBehindOneStrayMarker",
                   UnitWait::Header,
                   Join({{0x11}, UploadHeader()}),
                   {{kNoise, 1}},
                   UnitKind::Header},
        DecodeCase{"RecordBehindADamagedRecord",
                   UnitWait::Record,
                   Join({Damaged26(Record()), Record()}),
                   {{kNoise, 26}},
                   UnitKind::Record},
        DecodeCase{"PartOfAHeaderWaits",
                   UnitWait::Header,
                   Prefix(UploadHeader(), 40),
                   {},
                   std::nullopt,
                   39},
        // Soak seed 288754: the stray's window was taken and its payload written.
        DecodeCase{"PacketBehindAStrayStxThatReadsAsAPacket",
                   UnitWait::Packet,
                   PacketBehindStrayStxHoldsTwice(),
                   {{kNoise, 2}},
                   UnitKind::Packet},
        // Soak seed 20025725.
        DecodeCase{"PacketBehindThreeStraysThatReadAsAPacket",
                   UnitWait::Packet,
                   PacketBehindThreeStraysHoldsTwice(),
                   {{kNoise, 3}},
                   UnitKind::Packet},
        DecodeCase{"PacketBehindAStrayStxWaitsForItsLastBytes",
                   UnitWait::Packet,
                   Prefix(PacketBehindStrayStxHoldsTwice(), kPacketSize),
                   {},
                   std::nullopt,
                   2,
                   std::nullopt,
                   std::nullopt,
                   UnitKind::Packet},
        // Soak seed 9065468: 22 18 5D 06 after the whole flash's first partition packet
        // waited for a record that never grew, and the ACK behind it was never taken.
        DecodeCase{"AckBehindWhatMayGrowIntoTheFirstRecord",
                   UnitWait::UploadAnswer,
                   {dld::kSectionRecordMarker, 0x18, 0x5D, kAck},
                   {},
                   std::nullopt,
                   22,
                   std::nullopt,
                   std::nullopt,
                   UnitKind::Ack}),
    test::CaseName());

TEST_F(LinkTest, StatusFrameWaitSkipsGarbageAndTakesAnyLastByte) {
    // The first unit has the verdict's last three bytes but no STX, so it goes as noise. The
    // second ends in 0x00 and still counts, since command 4 with result 1 decides.
    FeedOnPump feed(port_, peer_, {{0x05, 0x04, 0x01, 0x03}, {kStx, 0x04, 0x01, 0x00}});
    Link link{port_, feed};
    EXPECT_EQ(WaitStatusFrame(link, kStatusFrameBudget), StatusCode::IdentSuccess);
}

TEST_F(LinkTest, FrameOfNoCodeEndsTheWaitAtOnce) {
    PeerSends({kStx, 0x03, 0x01, 0x03});
    // A closed port gives the same empty result, so the check that the port is still open shows
    // that the frame ended this wait.
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget), std::nullopt);
    EXPECT_TRUE(port_.PortOpen());
}

TEST_F(LinkTest, ConnectWaitIsFalseAtOnceForAnotherFrame) {
    PeerSends({kStx, 0x06, 0x01, 0x03});
    // The erase frame is used up by this wait although it gives false; left in the port, it would
    // be the first thing the next wait sees.
    EXPECT_FALSE(WaitConnect(link_));
    PeerSends({kStx, 0x01, 0x00, 0x03});
    EXPECT_TRUE(WaitConnect(link_));
}

TEST_F(LinkTest, ClosingThePortDuringAWaitEndsItAtItsNextTurn) {
    ResetAfter reset(port_, 25);
    Link link{port_, reset};
    EXPECT_EQ(WaitStatusFrame(link, kStatusFrameBudget), std::nullopt);
    // An exact count: the wait makes no further turn after the pump that closed the port.
    EXPECT_EQ(reset.count(), 25);
    ResetAfter again(port_, 1);
    // The first half closed the port, so it is opened again before the second wait can show that a
    // close at the very first pump ends it too.
    ASSERT_TRUE(port_.OpenPort(peer_.DevicePath()));
    Link second{port_, again};
    EXPECT_EQ(WaitControlByte(second, kControlByteBudget), 0);
    EXPECT_EQ(again.count(), 1);
}

TEST_F(LinkTest, AStopEndsEveryWaitAtOnceWhileThePortStaysOpen) {
    serial::StopSignal stop;
    port_.SetStopSignal(&stop);
    stop.Request();
    PeerSends({kAck});
    const auto start = std::chrono::steady_clock::now();
    // The ACK sent above does not become the answer once a stop is requested; the wait reports 0
    // as if nothing had come.
    EXPECT_EQ(WaitControlByte(link_, kControlByteBudget), 0);
    EXPECT_FALSE(WaitConnect(link_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(port_.PortOpen());
    EXPECT_TRUE(Stopped(link_));
    // The signal is a local of this test while the port belongs to the fixture, so the pointer is
    // taken back before the signal goes out of scope.
    port_.SetStopSignal(nullptr);
}

TEST_F(LinkTest, HangUpEndsAnUncountedWait) {
    std::thread pull([this] {
        // The delay gives the wait time to start, so that the hang-up meets it asleep. WaitConnect
        // takes no budget, and on this silent line nothing else would end it.
        std::this_thread::sleep_for(50ms);
        peer_.HangUp();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitConnect(link_));
    pull.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(port_.PortOpen());
}

}  // namespace
}  // namespace korbalind::link
