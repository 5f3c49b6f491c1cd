/*
 * Fits bytes of unknown encoding into JSON strings: header text is widened byte by byte, while a
 * path stays whole if it is UTF-8 and otherwise gains a hex twin.
 */
#include "cli/json_text.h"

#include "core/utf8.h"

namespace korbalind::cli {

std::string ByteText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out += c;
        } else {  // two-byte UTF-8 sequence of U+0080 to U+00FF
            // 0xE9 becomes 0xC3 0xA9, which is U+00E9.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

void PutPath(nlohmann::ordered_json& object, const std::string& key, std::string_view path) {
    if (IsValidUtf8(path)) {
        object[key] = std::string(path);
        return;
    }
    object[key] = ReplaceNonUtf8(path);
    object[key + "_hex"] = HexBytes(path);
}

}  // namespace korbalind::cli
