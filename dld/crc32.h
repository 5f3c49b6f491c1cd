// CRC-32/MPEG-2: polynomial 0x04C11DB7, most significant bit first, initial value
// 0xFFFFFFFF, no reflection, no final XOR. The download header, the section header
// records and the partition info packet all carry it, stored least significant byte first.
#pragma once

#include <cstdint>
#include <span>

namespace korbalind::dld {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// Bit-at-a-time form of the same checksum; the reference the table-driven one is held to.
std::uint32_t Crc32Bitwise(std::span<const std::uint8_t> bytes);

void StoreLe32(std::span<std::uint8_t, 4> out, std::uint32_t value);
std::uint32_t LoadLe32(std::span<const std::uint8_t, 4> in);
std::uint32_t LoadLe24(std::span<const std::uint8_t, 3> in);
void StoreLe24(std::span<std::uint8_t, 3> out, std::uint32_t value);

}  // namespace korbalind::dld
