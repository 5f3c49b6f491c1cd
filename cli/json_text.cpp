#include "cli/json_text.h"

#include <nlohmann/json.hpp>

namespace korbalind::cli {

std::string ByteText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out += c;
        } else {  // two-byte UTF-8 sequence of U+0080 to U+00FF
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::string PathText(std::string_view path) {
    try {
        (void)nlohmann::json(path).dump();  // throws on a byte sequence that is not UTF-8
        return std::string(path);
    } catch (const nlohmann::json::type_error&) {
        return ByteText(path);
    }
}

}  // namespace korbalind::cli
