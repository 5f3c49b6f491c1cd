/*
 * Walks a text character by character and copies it, swapping in a visible escape wherever a
 * terminal would act on the input. DecodeUtf8At decides both what a character is and how far the
 * loop moves, so each step either uses up one whole character or one rejected byte.
 */
#include "core/terminal_text.h"

#include <cstdio>

#include "core/utf8.h"

namespace korbalind {
namespace {

constexpr char32_t kDelete = 0x7F;

bool ActsOnTerminal(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

void AppendHexByte(std::string& out, unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = DecodeUtf8At(text, pos);
        // Moving on by a single byte lets decoding resume at the next valid character: the bytes
        // C3 41 give \xC3 and then a plain A.
        if (!c) {
            AppendHexByte(out, static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        if (c->code == '\n') {
            out += "\\n";
        } else if (c->code == '\r') {
            out += "\\r";
        } else if (c->code == '\t') {
            out += "\\t";
        } else if (c->code < 0x20 || c->code == kDelete) {
            // ESC, 0x1B, which opens terminal sequences, ends up here and is written as \x1B.
            AppendHexByte(out, static_cast<unsigned>(c->code));
        } else if (ActsOnTerminal(c->code)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(c->code));
            out += escaped;
        } else {
            // Copies the original bytes, so nothing has to be encoded again.
            out.append(text.substr(pos, c->length));
        }
        pos += c->length;
    }
    return out;
}

}  // namespace korbalind
