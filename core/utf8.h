// Reading UTF-8 strictly: overlong forms, surrogates and code points past U+10FFFF are
// not UTF-8, whatever a lenient decoder makes of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// HexBytes, which callers of these functions use for the bytes that are not UTF-8.
#include "core/hex.h"

namespace korbalind {

struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;  // bytes taken from the text
};

// The character that begins at text[pos]; nothing when the bytes there are not UTF-8.
std::optional<Utf8Char> DecodeUtf8At(std::string_view text, std::size_t pos);

bool IsValidUtf8(std::string_view text);

// The text with U+FFFD in place of each byte that is not UTF-8.
std::string ReplaceNonUtf8(std::string_view text);

}  // namespace korbalind
