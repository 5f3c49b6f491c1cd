#include "core/utf8.h"

#include <cstdint>

namespace korbalind {

// Needs pos < text.size(): the lead byte is read before any length is checked.
std::optional<Utf8Char> DecodeUtf8At(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return Utf8Char{lead, 1};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The lowest code point that needs this many bytes. Anything below it is an overlong form: C0
    // 80 decodes to 0, which is under 0x80 and is refused.
    char32_t smallest = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
        code = lead & 0x1FU;
        smallest = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
        code = lead & 0x0FU;
        smallest = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
        code = lead & 0x07U;
        smallest = 0x10000;
    } else {
        // Reached by a continuation byte (80 to BF) in lead position and by F8 to FF.
        return std::nullopt;
    }
    if (text.size() - pos < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i) & 0x3FU);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return Utf8Char{code, length};
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = DecodeUtf8At(text, pos);
        if (!c) {
            return false;
        }
        pos += c->length;
    }
    return true;
}

std::string ReplaceNonUtf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = DecodeUtf8At(text, pos);
        // A bad byte counts as length 1, so each one gets its own replacement character.
        const std::size_t length = c ? c->length : 1;
        if (c) {
            shown.append(text.substr(pos, length));
        } else {
            shown.append(kReplacement);
        }
        pos += length;
    }
    return shown;
}

}  // namespace korbalind
