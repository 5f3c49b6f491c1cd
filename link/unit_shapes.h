// What the receiver's units look like and which of them each wait is ready for. Data
// only: the decoder (link/decoder.h) applies these rows, and nothing else knows a unit
// by its size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dld/header.h"
#include "dld/section.h"
#include "link/units.h"

namespace korbalind::link {

enum class UnitKind : std::uint8_t {
    Ack,
    Nak,
    Frame,   // a status frame
    Packet,  // a data packet
    Record,  // a section header record as receivers send it
    Header,  // the download header an upload begins with
};
inline constexpr std::size_t kUnitKinds = 6;

// What holds for the bytes of a unit beyond its first byte.
enum class ShapeRule : std::uint8_t {
    LeadOnly,               // nothing more: the first byte and the length
    FrameCode,              // a command and result that stand for a status code, or ETX last
    SecondByte,             // the byte after the lead has a fixed value (a record's length)
    ComplementAndChecksum,  // byte 2 is the complement of byte 1; the last byte the sum
};

struct UnitShape {
    UnitKind kind;
    std::string_view name;  // as a trace line names it
    std::size_t size;
    std::uint8_t lead;
    ShapeRule rule;
    std::uint8_t second;  // for SecondByte
    // A single byte has nothing that tells it from line noise: right behind noise in the
    // same read it is not believed.
    bool trustedBehindNoise;
};

inline constexpr std::size_t kStatusFrameSize = 4;

// Indexed by UnitKind.
inline constexpr std::array<UnitShape, kUnitKinds> kUnitShapes{{
    {UnitKind::Ack, "ACK", 1, kAck, ShapeRule::LeadOnly, 0, false},
    {UnitKind::Nak, "NAK", 1, kNak, ShapeRule::LeadOnly, 0, false},
    {UnitKind::Frame, "status frame", kStatusFrameSize, kStx, ShapeRule::FrameCode, 0, true},
    {UnitKind::Packet, "data packet", kPacketSize, kStx, ShapeRule::ComplementAndChecksum, 0, true},
    {UnitKind::Record, "section header record", dld::kSectionRecordSize, dld::kSectionRecordMarker,
     ShapeRule::SecondByte, static_cast<std::uint8_t>(dld::kSectionRecordSize - 2), true},
    {UnitKind::Header, "download header", dld::kHeaderSize, dld::kHeaderMarker1,
     ShapeRule::LeadOnly, 0, true},
}};

// A set of unit kinds, one bit each.
class UnitSet {
  public:
    constexpr UnitSet(std::initializer_list<UnitKind> kinds) {
        for (const UnitKind kind : kinds) {
            bits_ = static_cast<std::uint8_t>(bits_ | Bit(kind));
        }
    }
    [[nodiscard]] constexpr bool Has(UnitKind kind) const { return (bits_ & Bit(kind)) != 0; }

  private:
    static constexpr std::uint8_t Bit(UnitKind kind) {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(kind));
    }
    std::uint8_t bits_ = 0;
};

// The waits of the two conversations.
enum class UnitWait : std::uint8_t {
    Answer,  // ACK or NAK for what the tool sent
    // ACK or NAK for the partition info: the receiver may still repeat its header (it
    // missed the tool's ACK), or send its first record (the tool missed its ACK)
    UploadAnswer,
    Frame,   // connect, ident verdict, erase and program progress
    Header,  // the receiver's header after the start-upload frame
    Record,  // the record in front of each flash block
    Packet,  // the block's data
};

// What a wait takes, and what the receiver may still send out of turn then: a repeat
// of a unit whose answer it missed, or one more than was asked for. Those are dropped
// whole; anything else in front of what is expected is noise.
struct Expectation {
    UnitSet expected;
    UnitSet strays;
};

// Indexed by UnitWait.
inline constexpr std::array<Expectation, 6> kExpectations{{
    {{UnitKind::Ack, UnitKind::Nak}, {UnitKind::Frame}},
    {{UnitKind::Ack, UnitKind::Nak}, {UnitKind::Frame, UnitKind::Header, UnitKind::Record}},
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
