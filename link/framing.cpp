#include "link/framing.h"

#include "dld/section.h"
#include "link/units.h"

namespace korbalind::link {
namespace {

constexpr std::size_t kFrameSize = 4;
constexpr std::size_t kNoUnit = 0;

// Sequence and complement, the mark of a data packet's head.
bool PacketHead(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == kStx &&
           bytes[2] == static_cast<std::uint8_t>(~bytes[1]);
}

bool FrameShape(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kFrameSize && bytes[0] == kStx && bytes[3] == kEtx;
}

// The length of the unit that bytes begin with; bytes.size() or more when they hold
// only its beginning; kNoUnit when they begin with something that is no unit.
std::size_t LeadingUnit(std::span<const std::uint8_t> bytes, bool packetsExpected) {
    const std::uint8_t first = bytes[0];
    if (first == kAck || first == kNak) {
        return 1;
    }
    if (first == dld::kSectionRecordMarker) {
        return dld::kSectionRecordSize;  // the next block's record right after an ACK
    }
    if (first != kStx) {
        return kNoUnit;
    }
    if (bytes.size() < 3) {
        return kFrameSize;  // the beginning of a frame (or of a packet)
    }
    if (packetsExpected && PacketHead(bytes)) {
        return kPacketSize;
    }
    if (bytes.size() < kFrameSize) {
        return kFrameSize;
    }
    return bytes[3] == kEtx ? kFrameSize : kNoUnit;
}

bool HasUnitShape(std::span<const std::uint8_t> unit) {
    switch (unit.size()) {
        case 1:
            return unit[0] == kAck || unit[0] == kNak;
        case kFrameSize:
            return FrameShape(unit);
        case kPacketSize:
            return PacketHead(unit);
        default:
            return true;  // headers and records: the caller checks marker and checksum
    }
}

// The rest after a unit: whole units, possibly ending in the beginning of one.
bool WholeUnits(std::span<const std::uint8_t> rest, bool packetsExpected) {
    while (!rest.empty()) {
        const std::size_t length = LeadingUnit(rest, packetsExpected);
        if (length == kNoUnit) {
            return false;
        }
        if (length >= rest.size()) {
            return true;
        }
        rest = rest.subspan(length);
    }
    return true;
}

}  // namespace

Framing FrameUnit(std::span<const std::uint8_t> waiting, std::size_t unitSize) {
    if (waiting.size() < unitSize || unitSize == 0) {
        return Framing::Wait;
    }
    if (waiting.size() == unitSize) {
        return Framing::Take;
    }
    const auto unit = waiting.first(unitSize);
    const bool packetsExpected = unitSize == kPacketSize;
    if (HasUnitShape(unit) && WholeUnits(waiting.subspan(unitSize), packetsExpected)) {
        return Framing::Take;
    }
    return Framing::Discard;
}

}  // namespace korbalind::link
