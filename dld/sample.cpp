/*
 * Generates reproducible images: MakeSampleImage cuts the payload size into shares, fills each
 * from SeededBytes and lets DownloadFileBuilder assemble the file.
 */
#include "dld/sample.h"

#include <algorithm>

#include "dld/section.h"

namespace korbalind::dld {

std::vector<std::uint8_t> SeededBytes(std::size_t count, std::uint64_t seed) {
    std::vector<std::uint8_t> bytes(count);
    // The added constant keeps seed 0 from starting at state 0, which xorshift would never leave.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<std::uint8_t>(state >> 32);
    }
    return bytes;
}

std::vector<std::uint8_t> MakeSampleImage(std::uint8_t sectionCount, std::size_t payloadBytes,
                                          std::uint64_t seed) {
    DownloadFileBuilder builder(MakeSampleHeader());
    const std::size_t sections = std::max<std::size_t>(sectionCount, 1);
    std::uint32_t address = 0xA0050000U;
    for (std::size_t i = 0; i < sectionCount; ++i) {
        // Spread the payload evenly; every block holds at least its 4 length bytes.
        const std::size_t share = payloadBytes / sections + (i < payloadBytes % sections ? 1 : 0);
        // 10 bytes over 3 sections give shares of 4, 3 and 3, all raised to 4, the least for which
        // AddPayloadSection can announce n - 4.
        const auto payload = SeededBytes(std::max<std::size_t>(share, 4), seed + i);
        builder.AddPayloadSection(payload, address);
        address += 0x10000U;
    }
    return builder.Finish();
}

}  // namespace korbalind::dld
