// What the receiver's units look like and which of them each wait is ready for. Data
// only: the decoder (link/decoder.h) applies these rows, and nothing else knows a unit
// by its size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "dld/header.h"
#include "dld/section.h"
#include "link/units.h"

namespace korbalind::link {

enum class UnitKind : std::uint8_t {
    Ack,
    Nak,
    Frame,       // a status frame
    Packet,      // a data packet
    Record,      // a section header record as receivers send it
    Header,      // the download header an upload begins with
    Verdict,     // a status frame of the ident verdict (command 3 or 4)
    FlashFrame,  // a status frame of erase or program progress (command 6 or 7)
};
inline constexpr std::size_t kUnitKinds = 8;

// What holds for the bytes of a unit beyond its first byte. Every unit the receiver
// sends carries a check of its own; a candidate is taken only when it holds.
enum class ShapeRule : std::uint8_t {
    LeadOnly,               // nothing more: the first byte and the length
    FrameCode,              // a command and result that stand for a status code, or ETX last
    RecordChecksum,         // the record's length byte, and its Crc32 over bytes 2 to 21
    HeaderChecksum,         // the header's Crc32 over bytes 3 to 74
    ComplementAndChecksum,  // byte 2 is the complement of byte 1; the last byte the sum
};

// Frame commands, one bit each; all of them for a frame of any kind.
inline constexpr std::uint16_t kAnyCommand = 0xFFFF;
constexpr std::uint16_t Commands(std::initializer_list<unsigned> commands) {
    std::uint16_t bits = 0;
    for (const unsigned command : commands) {
        bits = static_cast<std::uint16_t>(bits | (1U << command));
    }
    return bits;
}

struct UnitShape {
    UnitKind kind;
    std::string_view name;  // as a trace line names it
    std::size_t size;
    std::uint8_t lead;
    ShapeRule rule;
    std::uint16_t commands;  // FrameCode: the commands this kind of frame carries
};

inline constexpr std::size_t kStatusFrameSize = 4;

// Indexed by UnitKind.
inline constexpr std::array<UnitShape, kUnitKinds> kUnitShapes{{
    {UnitKind::Ack, "ACK", 1, kAck, ShapeRule::LeadOnly, 0},
    {UnitKind::Nak, "NAK", 1, kNak, ShapeRule::LeadOnly, 0},
    {UnitKind::Frame, "status frame", kStatusFrameSize, kStx, ShapeRule::FrameCode, kAnyCommand},
    {UnitKind::Packet, "data packet", kPacketSize, kStx, ShapeRule::ComplementAndChecksum, 0},
    {UnitKind::Record, "section header record", dld::kSectionRecordSize, dld::kSectionRecordMarker,
     ShapeRule::RecordChecksum, 0},
    {UnitKind::Header, "download header", dld::kHeaderSize, dld::kHeaderMarker1,
     ShapeRule::HeaderChecksum, 0},
    {UnitKind::Verdict, "ident verdict", kStatusFrameSize, kStx, ShapeRule::FrameCode,
     Commands({3, 4})},
    {UnitKind::FlashFrame, "flash progress frame", kStatusFrameSize, kStx, ShapeRule::FrameCode,
     Commands({6, 7})},
}};

// A set of unit kinds, one bit each.
class UnitSet {
  public:
    constexpr UnitSet(std::initializer_list<UnitKind> kinds) {
        for (const UnitKind kind : kinds) {
            bits_ = static_cast<std::uint16_t>(bits_ | Bit(kind));
        }
    }
    [[nodiscard]] constexpr bool Has(UnitKind kind) const { return (bits_ & Bit(kind)) != 0; }
    [[nodiscard]] constexpr bool Empty() const { return bits_ == 0; }

  private:
    static constexpr std::uint16_t Bit(UnitKind kind) {
        return static_cast<std::uint16_t>(1U << static_cast<unsigned>(kind));
    }
    std::uint16_t bits_ = 0;
};

// The waits of the two conversations.
enum class UnitWait : std::uint8_t {
    Answer,  // ACK or NAK for what the tool sent
    // ACK or NAK for the download header; the receiver's verdict proves the ACK
    HeaderAnswer,
    // ACK or NAK for the last data packet of a download; the first erase or program
    // frame proves the ACK
    LastPacketAnswer,
    // ACK or NAK for the partition info: the receiver may still repeat its header (it
    // missed the tool's ACK), and its first record proves the ACK (the tool missed it)
    UploadAnswer,
    Frame,   // connect, ident verdict, erase and program progress
    Header,  // the receiver's header after the start-upload frame
    Record,  // the record in front of each flash block
    Packet,  // the block's data
};
inline constexpr std::size_t kUnitWaits = 8;

// What a wait takes, what the receiver may still send out of turn then (a repeat of a
// unit whose answer it missed, or one more than was asked for), and what proves the
// awaited answer was sent although it did not arrive: the receiver has gone on with the
// next step. Strays are dropped whole; a proof stays for the next wait; anything else in
// front of what is expected is noise.
struct Expectation {
    UnitSet expected;
    UnitSet strays;
    UnitSet proofs{};
};

// Indexed by UnitWait.
inline constexpr std::array<Expectation, kUnitWaits> kExpectations{{
    {{UnitKind::Ack, UnitKind::Nak}, {UnitKind::Frame}},
    {{UnitKind::Ack, UnitKind::Nak}, {UnitKind::Frame}, {UnitKind::Verdict}},
    {{UnitKind::Ack, UnitKind::Nak}, {UnitKind::Frame}, {UnitKind::FlashFrame}},
    {{UnitKind::Ack, UnitKind::Nak}, {UnitKind::Frame, UnitKind::Header}, {UnitKind::Record}},
    {{UnitKind::Frame}, {UnitKind::Ack, UnitKind::Nak}},
    {{UnitKind::Header}, {UnitKind::Ack, UnitKind::Nak, UnitKind::Frame}},
    {{UnitKind::Record}, {UnitKind::Ack, UnitKind::Nak, UnitKind::Frame, UnitKind::Packet}},
    {{UnitKind::Packet}, {UnitKind::Ack, UnitKind::Nak, UnitKind::Frame, UnitKind::Record}},
}};

constexpr const UnitShape& ShapeOf(UnitKind kind) {
    return kUnitShapes[static_cast<std::size_t>(kind)];
}

constexpr const Expectation& ExpectationOf(UnitWait wait) {
    return kExpectations[static_cast<std::size_t>(wait)];
}

}  // namespace korbalind::link
