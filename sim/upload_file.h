// The file an upload must write for what a receiver sent: its header, marked with the
// type code and block count, then each block's record (stored form) and data, with the
// total size and header CRC renewed. The oracle of the simulated receivers and the tests'.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korbalind::sim {

[[nodiscard]] std::vector<std::uint8_t> UploadFileOf(
    std::span<const std::uint8_t> header, const std::vector<std::vector<std::uint8_t>>& blocks,
    std::uint8_t count);

}  // namespace korbalind::sim
