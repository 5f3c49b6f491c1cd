/*
 * Computes the same checksum in two ways: Crc32 handles a byte per step through a table built at
 * compile time, while Crc32Bitwise shifts bit by bit without it. The load and store helpers work
 * by shifts, so their byte order is least significant first on every machine.
 */
#include "dld/crc32.h"

#include <array>

namespace korbalind::dld {
namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7U;

constexpr std::uint32_t ShiftByte(std::uint32_t reg) {
    for (int bit = 0; bit < 8; ++bit) {
        // The polynomial is folded in when a 1 falls off the top; that lost bit stands for its
        // x^32 term.
        reg = (reg & 0x80000000U) != 0 ? (reg << 1) ^ kPolynomial : reg << 1;
    }
    return reg;
}

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        table[i] = ShiftByte(i << 24);
    }
    return table;
}

constexpr auto kTable = MakeTable();
// For index 1 the set bit reaches the top after seven shifts, and the eighth folds in the
// polynomial once, so the entry is the polynomial itself.
static_assert(kTable[1] == 0x04C11DB7U);
static_assert(kTable[255] == 0xB1F740B4U);

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t reg = 0xFFFFFFFFU;
    for (const std::uint8_t b : bytes) {
        // The entry holds the effect of eight shifts on the top byte. A first byte of 0x00 picks
        // entry 255: 0xB1F740B4 ^ 0xFFFFFF00 = 0x4E08BFB4.
        reg = kTable[((reg >> 24) ^ b) & 0xFFU] ^ (reg << 8);
    }
    // Empty input returns the initial 0xFFFFFFFF.
    return reg;
}

std::uint32_t Crc32Bitwise(std::span<const std::uint8_t> bytes) {
    std::uint32_t reg = 0xFFFFFFFFU;
    for (const std::uint8_t b : bytes) {
        reg ^= static_cast<std::uint32_t>(b) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x80000000U) != 0 ? (reg << 1) ^ kPolynomial : reg << 1;
        }
    }
    return reg;
}

void StoreLe32(std::span<std::uint8_t, 4> out, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t LoadLe32(std::span<const std::uint8_t, 4> in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

std::uint32_t LoadLe24(std::span<const std::uint8_t, 3> in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16;
}

// The top eight bits are dropped: 0x01234567 is stored as 67 45 23.
void StoreLe24(std::span<std::uint8_t, 3> out, std::uint32_t value) {
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace korbalind::dld
