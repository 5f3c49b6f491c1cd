// Texts for the command line's JSON output, which nlohmann::json writes and which holds
// only valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace korbalind::cli {

// Header texts are 8-bit bytes of no declared encoding: each byte becomes the code point
// of the same number, so every byte stays visible and a reader can recover it.
std::string ByteText(std::string_view bytes);

// A path as the user typed it: kept when it is UTF-8, otherwise read as bytes (ByteText).
std::string PathText(std::string_view path);

}  // namespace korbalind::cli
