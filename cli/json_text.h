// Texts for the command line's JSON output, which nlohmann::json writes and which holds
// only valid UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korbalind::cli {

// Header texts are 8-bit bytes of no declared encoding: each byte becomes the code point
// of the same number, so every byte stays visible and a reader can recover it.
std::string ByteText(std::string_view bytes);

// Puts a file name under key. A UTF-8 name is kept as it is. Any other name is given
// with U+FFFD in place of each byte that is not UTF-8, and key + "_hex" holds its exact
// bytes in lower-case hex: two names never look the same, and each can be recovered.
void PutPath(nlohmann::ordered_json& object, const std::string& key, std::string_view path);

}  // namespace korbalind::cli
