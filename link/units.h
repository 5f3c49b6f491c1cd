// The units on the link: control bytes, 1024-byte data packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korbalind::link {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

inline constexpr std::size_t kPacketSize = 1024;
inline constexpr std::size_t kPayloadOffset = 3;
inline constexpr std::size_t kPayloadSize = 1020;

using DataPacket = std::array<std::uint8_t, kPacketSize>;

// Low 8 bits of the sum of the 1020 payload bytes.
std::uint8_t PacketChecksum(const DataPacket& packet);

// STX, sequence (low 8 bits), its complement, the payload zero-filled to 1020 bytes,
// then the checksum. At most 1020 payload bytes are taken.
DataPacket BuildDataPacket(std::uint32_t sequence, std::span<const std::uint8_t> payload);

// Byte 0 is STX, byte 2 the complement of byte 1, and the checksum matches.
bool DataPacketValid(const DataPacket& packet);

inline std::uint8_t PacketSequence(const DataPacket& packet) {
    return packet[1];
}

}  // namespace korbalind::link
