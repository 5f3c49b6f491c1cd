// Which flash blocks each upload type reads, and the partition info packet that lists
// them for the receiver. The 8 MB flash is addressed from 0xA0000000.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "upload/upload_types.h"

namespace korbalind::upload {

struct FlashBlock {
    std::uint8_t flag;
    std::uint32_t address;
    std::uint32_t size;  // only its low 24 bits travel
};

// Entries of one packet at most: 8 bytes each after a 4-byte head, with a 4-byte CRC.
inline constexpr std::size_t kEntriesPerPacket = 127;

using PartitionPacket = std::array<std::uint8_t, 1024>;

// The types the command line offers.
inline constexpr std::uint8_t kFirstListedType = 1;
inline constexpr std::uint8_t kLastListedType = 6;

// The blocks of an upgrade type, in packet order; empty for types without blocks.
std::vector<FlashBlock> FlashBlockTable(std::uint8_t type);
// Number of flash blocks of an upgrade type (0 for the download type and unknown ones).
std::uint8_t UploadBlockCount(std::uint8_t type);
// The type code an uploaded file's header carries for its block count.
std::uint8_t UploadTypeCode(std::uint8_t blockCount);

// One packet carrying entries, with the whole table's block count and its CRC.
PartitionPacket BuildPartitionPacket(std::span<const FlashBlock> entries, std::uint8_t tableCount);
// The packet, or for a table of more than 127 entries the two packets, of a type.
std::vector<PartitionPacket> PartitionInfoPackets(std::uint8_t type);

}  // namespace korbalind::upload
