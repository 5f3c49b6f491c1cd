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
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string shown;
    std::string hex;
    for (std::size_t pos = 0; pos < path.size();) {
        const auto c = DecodeUtf8At(path, pos);
        const std::size_t length = c ? c->length : 1;
        if (c) {
            shown.append(path.substr(pos, length));
        } else {
            shown.append(kReplacement);
        }
        pos += length;
    }
    for (const char byte : path) {
        const auto b = static_cast<unsigned char>(byte);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    object[key] = shown;
    object[key + "_hex"] = hex;
}

}  // namespace korbalind::cli
