/*
 * Turns raw digest bytes into the lower-case hex text that each platform's FinishHex returns.
 */
#include "runner/sha256.h"

#include <array>

namespace korbalind {

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<char, 17> kDigits{"0123456789abcdef"};
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first, so 0xA5 becomes "a5".
        hex.push_back(kDigits[byte >> 4U]);
        hex.push_back(kDigits[byte & 0x0FU]);
    }
    return hex;
}

}  // namespace korbalind
