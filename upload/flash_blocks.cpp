/*
 * Expands runs of equal blocks into the block list of an upload type and serialises that list into
 * one or two fixed 1024-byte packets. Block counts and packets come from the same expansion, so a
 * change to the run table reaches both. The switch from block count to type code is separate and
 * must be kept in step by hand.
 */
#include "upload/flash_blocks.h"

#include <algorithm>

#include "dld/crc32.h"

namespace korbalind::upload {
namespace {

// Each type's table is made of runs of equal blocks at consecutive addresses.
struct BlockRun {
    std::uint8_t type;
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t size;
    std::uint8_t flag;
};

// Row order within a type becomes packet order. Type 5 expands to 102 + 20 + 8 = 130 blocks, the
// only table here that needs two packets.
constexpr std::array<BlockRun, 11> kRuns{{
    {1, 0xA0760000U, 9, 0x10000U, 0},  // Data
    {1, 0xA07F0000U, 8, 0x2000U, 0},
    {2, 0xA0720000U, 4, 0x10000U, 0},    // Default
    {3, 0xA0710000U, 1, 0x10000U, 0},    // Key
    {4, 0xA0050000U, 102, 0x10000U, 1},  // App
    {5, 0xA0050000U, 102, 0x10000U, 1},  // ALL
    {5, 0xA06B0000U, 20, 0x10000U, 0},
    {5, 0xA07F0000U, 8, 0x2000U, 0},
    {6, 0xA0700000U, 1, 0x10000U, 0},  // NET
    {7, 0xA0000000U, 8, 0x2000U, 0},   // the flash start, reached by no list entry
    {7, 0xA0010000U, 4, 0x10000U, 1},
}};

}  // namespace

std::vector<FlashBlock> FlashBlockTable(std::uint8_t type) {
    std::vector<FlashBlock> table;
    for (const BlockRun& run : kRuns) {
        if (run.type != type) {
            continue;
        }
        for (std::uint32_t i = 0; i < run.count; ++i) {
            table.push_back({run.flag, run.first + i * run.size, run.size});
        }
    }
    return table;
}

std::uint8_t UploadBlockCount(std::uint8_t type) {
    return static_cast<std::uint8_t>(FlashBlockTable(type).size());
}

// Only the count is known here, so types 3 and 6, with one block each, share code 4.
std::uint8_t UploadTypeCode(std::uint8_t blockCount) {
    switch (blockCount) {
        case 17:
            return 0;
        case 4:
            return 1;
        case 1:
            return 4;
        case 12:
            return 7;
        case 102:
            return 8;
        case 130:
            return 9;
        case 142:
            return 11;
        default:
            return 0;
    }
}

PartitionPacket BuildPartitionPacket(std::span<const FlashBlock> entries, std::uint8_t tableCount) {
    PartitionPacket packet{};
    // Packs the first 127 entries at most; the caller has to split a longer table.
    const std::size_t k = std::min(entries.size(), kEntriesPerPacket);
    const std::size_t length = 8 + 8 * k;
    packet[0] = 0x02;
    packet[1] = static_cast<std::uint8_t>(length);
    packet[2] = static_cast<std::uint8_t>(length >> 8);
    packet[3] = tableCount;
    auto bytes = std::span<std::uint8_t>(packet);
    for (std::size_t n = 0; n < k; ++n) {
        const auto entry = bytes.subspan(4 + 8 * n, 8);
        entry[0] = entries[n].flag;
        dld::StoreLe32(entry.subspan<1, 4>(), entries[n].address);
        dld::StoreLe24(entry.subspan<5, 3>(), entries[n].size);
    }
    // The CRC directly follows the bytes it covers: 127 entries make 1020 covered bytes, and the
    // CRC fills the last four of 1024.
    const std::size_t covered = 4 + 8 * k;
    dld::StoreLe32(bytes.subspan(covered).first<4>(), dld::Crc32(bytes.first(covered)));
    return packet;
}

std::vector<PartitionPacket> PartitionInfoPackets(std::uint8_t type) {
    const auto table = FlashBlockTable(type);
    const auto count = static_cast<std::uint8_t>(table.size());
    const std::span<const FlashBlock> all(table);
    // A type without blocks still yields one packet, with no entries, so the result is never
    // empty.
    if (table.size() <= kEntriesPerPacket) {
        return {BuildPartitionPacket(all, count)};
    }
    // For 130 blocks the packets carry 127 and 3 entries, yet both state the full count of 130.
    return {BuildPartitionPacket(all.first(kEntriesPerPacket), count),
            BuildPartitionPacket(all.subspan(kEntriesPerPacket), count)};
}

}  // namespace korbalind::upload
