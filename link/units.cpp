/*
 * Builds and checks data packets; both directions use PacketChecksum, so they agree on the sum.
 */
#include "link/units.h"

#include <algorithm>
#include <numeric>

namespace korbalind::link {

std::uint8_t PacketChecksum(const DataPacket& packet) {
    const auto* begin = packet.data() + kPayloadOffset;
    return static_cast<std::uint8_t>(std::accumulate(begin, begin + kPayloadSize, 0U));
}

DataPacket BuildDataPacket(std::uint32_t sequence, std::span<const std::uint8_t> payload) {
    DataPacket packet{};
    packet[0] = kStx;
    packet[1] = static_cast<std::uint8_t>(sequence);
    // The operator ~ widens to int, so the cast brings the complement back to one byte: sequence
    // 0x01 gives 0xFE.
    packet[2] = static_cast<std::uint8_t>(~packet[1]);
    const std::size_t n = std::min(payload.size(), kPayloadSize);
    std::copy_n(payload.begin(), n, packet.begin() + kPayloadOffset);
    // Must follow the payload copy, since the sum is read from the packet itself, zero fill
    // included.
    packet[kPacketSize - 1] = PacketChecksum(packet);
    return packet;
}

bool DataPacketValid(const DataPacket& packet) {
    return packet[0] == kStx && packet[2] == static_cast<std::uint8_t>(~packet[1]) &&
           packet[kPacketSize - 1] == PacketChecksum(packet);
}

}  // namespace korbalind::link
