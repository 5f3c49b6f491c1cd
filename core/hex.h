// Bytes as hex text, two digits a byte: digests, file names made from a hash, escapes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korbalind {

enum class HexCase : std::uint8_t { Lower, Upper };

// The digit of the low four bits of nibble.
[[nodiscard]] char HexDigit(unsigned nibble, HexCase letters = HexCase::Lower);
[[nodiscard]] std::string HexBytes(std::span<const std::uint8_t> bytes,
                                   HexCase letters = HexCase::Lower);
[[nodiscard]] std::string HexBytes(std::string_view bytes, HexCase letters = HexCase::Lower);

}  // namespace korbalind
