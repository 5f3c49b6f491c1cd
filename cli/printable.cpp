/*
 * Rewrites arbitrary bytes so that the result holds no control character and stays on one line.
 * Printable works from the front: an ASCII byte goes to AppendAscii, anything else to
 * Utf8Sequence, whose length decides between taking a whole sequence and escaping a single byte.
 * Every round removes at least one byte, so the loop ends on any input.
 */
#include "cli/printable.h"

#include <cstdint>
#include <cstdio>

namespace korbalind::cli {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr char32_t kLastC1 = 0x9F;

void AppendHex(std::string& out, unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
    out += escaped;
}

bool Continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of text and its code point, or 0
// for a byte that begins none (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t Utf8Sequence(std::string_view text, char32_t& codePoint) {
    // text must not be empty, which the caller's loop condition ensures. On a return of 0
    // codePoint may hold a partial value and must not be used.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t lowest = 0;
    // C0 and C1 are left out because they could only begin overlong forms, and leads above F4
    // because they lie past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1FU;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0FU;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07U;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past the end.
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!Continuation(byte)) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6U) | (byte & 0x3FU);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < lowest || surrogate || codePoint > 0x10FFFF) {
        return 0;
    }
    return length;
}

void AppendAscii(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Doubling the backslash keeps a literal "\n" in the input distinct from an escaped line
    // break.
    if (c == '\\') {
        out += "\\\\";
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c == '\t') {
        out += "\\t";
    } else if (byte < kFirstPrintable || byte == kDelete) {
        AppendHex(out, byte);
    } else {
        out += c;
    }
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        if (lead < 0x80) {
            AppendAscii(out, text[0]);
            text.remove_prefix(1);
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(text, codePoint);
        if (length == 0) {
            AppendHex(out, lead);
            // Only the bad byte is dropped, so what follows is read afresh: E2 followed by 41
            // gives "\xE2A", with the letter kept.
            text.remove_prefix(1);
            continue;
        }
        // C1 controls written in UTF-8 (U+0080 to U+009F; U+009B is a CSI to some terminals).
        for (std::size_t i = 0; i < length; ++i) {
            if (codePoint <= kLastC1) {
                AppendHex(out, static_cast<unsigned char>(text[i]));
            } else {
                out += text[i];
            }
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace korbalind::cli
