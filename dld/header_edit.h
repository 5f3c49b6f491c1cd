// Changing single header fields, in memory or in a download file, and storing a
// file's size in its header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dld/header.h"

namespace korbalind::dld {

// Field codes shared by the header boxes and the size update; any other code changes nothing.
enum class HeaderField : std::uint8_t {
    Ident = 0,
    ManufactureIdent = 1,
    HardwareModule = 2,
    HardwareVersion = 3,
    SoftwareModule = 4,
    SoftwareVersion = 5,
    TypeCode = 6,
    SectionCount = 7,
    TotalSize = 8,
};
inline constexpr std::uint8_t kNoField = 255;

// Applies the text to the field of the code: numbers store their low bits, texts are
// zero-filled and cut at the field's width. A text that is not a decimal number under
// a number code changes nothing and fails.
Status ApplyHeaderField(HeaderState& state, std::uint8_t code, std::string_view text);

// Changes the field in memory and refreshes the header checksum from the bytes in memory.
Status EditHeaderField(HeaderState& state, std::uint8_t code, std::string_view text);

// Changes the field and writes the whole header, with a fresh checksum, to the start
// of the file. When the header in memory lacks its markers the file's own is loaded
// first; a header without markers even then is changed in memory only (and fails).
Status EditHeaderFieldInFile(HeaderState& state, std::uint8_t code, std::string_view text,
                             const std::string& path);

// Stores the file's length (low 24 bits) as its total size.
Status UpdateTotalSize(HeaderState& state, const std::string& path);

}  // namespace korbalind::dld
