#include "core/hex.h"

namespace korbalind {

char HexDigit(unsigned nibble, HexCase letters) {
    static constexpr std::string_view kLower = "0123456789abcdef";
    static constexpr std::string_view kUpper = "0123456789ABCDEF";
    return (letters == HexCase::Upper ? kUpper : kLower)[nibble & 0x0FU];
}

std::string HexBytes(std::span<const std::uint8_t> bytes, HexCase letters) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex.push_back(HexDigit(byte >> 4U, letters));
        hex.push_back(HexDigit(byte, letters));
    }
    return hex;
}

std::string HexBytes(std::string_view bytes, HexCase letters) {
    return HexBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    letters);
}

}  // namespace korbalind
