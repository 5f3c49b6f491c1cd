/*
 * Builds a JSON object as text: each Add appends a quoted key and its value to body_, and str()
 * puts the braces around it. Keys keep the order of the calls and are not checked for duplicates.
 */
#include "cli/json_writer.h"

#include <cstdio>

namespace korbalind::cli {

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Header texts are 8-bit; keep every byte visible and the output valid JSON.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void JsonObject::Key(std::string_view key) {
    // An empty body_ means this is the first member.
    if (!body_.empty()) {
        body_ += ',';
    }
    body_ += JsonQuote(key);
    body_ += ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
    Key(key);
    body_ += JsonQuote(text);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
    Key(key);
    body_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool flag) {
    Key(key);
    body_ += flag ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    // Copied unchecked, so malformed text here spoils the whole object.
    body_ += json;
    return *this;
}

}  // namespace korbalind::cli
