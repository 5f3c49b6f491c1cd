/*
 * Turns a field code and a typed text into changed header bytes, in layers. ApplyHeaderField
 * changes the header in memory, EditHeaderField adds a fresh checksum, and EditHeaderFieldInFile
 * also writes all 79 bytes to the file. Number codes go through ApplyNumber, text codes through
 * the binding from TextFieldOf. The layers share the caller's HeaderState, so an edit already
 * applied stays in memory when a later step fails.
 */
#include "dld/header_edit.h"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "core/file.h"

namespace korbalind::dld {
namespace {

// Takes the whole text or nothing: "12x", " 12" and values beyond 64 bits all fail. The plus sign
// is removed by hand because from_chars does not accept one.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Pairs a byte range in the header with the display member that shows it, so one piece of code can
// update both for any text field.
struct TextBinding {
    TextField field;
    std::string HeaderShowRecord::*shown;
};

std::optional<TextBinding> TextFieldOf(std::uint8_t code) {
    switch (static_cast<HeaderField>(code)) {
        case HeaderField::ManufactureIdent:
            return TextBinding{kManufactureIdentField, &HeaderShowRecord::manufactureIdent};
        case HeaderField::HardwareModule:
            return TextBinding{kHardwareModuleField, &HeaderShowRecord::hardwareModule};
        case HeaderField::HardwareVersion:
            return TextBinding{kHardwareVersionField, &HeaderShowRecord::hardwareVersion};
        case HeaderField::SoftwareModule:
            return TextBinding{kSoftwareModuleField, &HeaderShowRecord::softwareModule};
        case HeaderField::SoftwareVersion:
            return TextBinding{kSoftwareVersionField, &HeaderShowRecord::softwareVersion};
        default:
            return std::nullopt;
    }
}

Status ApplyNumber(HeaderState& state, HeaderField field, std::string_view text) {
    const auto value = ParseDecimal(text);
    if (!value) {
        // Appended rather than "'" + std::string(text): GCC 12 at -O3 warns (-Wrestrict)
        // about its own std::string code for that form.
        std::string message = "'";
        message.append(text).append("' is not a valid integer value");
        return Error{std::move(message)};
    }
    // Only low bits are kept. As a type code, "300" (0x12C) stores 0x2C and "-1" stores 0xFF.
    const auto bits = static_cast<std::uint32_t>(*value);
    auto& bytes = state.header.bytes;
    switch (field) {
        case HeaderField::Ident:
            bytes[hdr::kIdent] = static_cast<std::uint8_t>(bits);
            // Read back from the stored byte, so the display matches the header: "200" shows as
            // -56.
            state.show.ident = static_cast<std::int8_t>(bytes[hdr::kIdent]);
            break;
        case HeaderField::TypeCode:
            bytes[hdr::kTypeCode] = static_cast<std::uint8_t>(bits);
            break;
        case HeaderField::SectionCount:
            bytes[hdr::kSectionCount] = static_cast<std::uint8_t>(bits);
            break;
        // Only TotalSize arrives here, since ApplyHeaderField passes on just the four number
        // codes.
        default:
            state.header.SetTotalSize(bits);
            break;
    }
    return Ok();
}

}  // namespace

Status ApplyHeaderField(HeaderState& state, std::uint8_t code, std::string_view text) {
    switch (static_cast<HeaderField>(code)) {
        case HeaderField::Ident:
        case HeaderField::TypeCode:
        case HeaderField::SectionCount:
        case HeaderField::TotalSize:
            return ApplyNumber(state, static_cast<HeaderField>(code), text);
        default:
            break;
    }
    // A code that is neither number nor text, such as kNoField, has no binding; nothing changes
    // and the call still succeeds.
    if (const auto binding = TextFieldOf(code)) {
        state.header.SetText(binding->field, text);
        state.show.*(binding->shown) = std::string(text);
    }
    return Ok();
}

Status EditHeaderField(HeaderState& state, std::uint8_t code, std::string_view text) {
    if (auto applied = ApplyHeaderField(state, code, text); !applied) {
        return applied;
    }
    state.header.RefreshChecksum();
    return Ok();
}

Status EditHeaderFieldInFile(HeaderState& state, std::uint8_t code, std::string_view text,
                             const std::string& path) {
    // A header in memory that has its markers is used without reading the file, so all its fields
    // replace the file's, not just the edited one.
    if (!state.header.HasMarkers()) {
        if (auto loaded = LoadHeader(path, state); !loaded) {
            return Error{loaded.error()};
        }
    }
    // Opened before the edit, so a file that cannot be opened for writing does not leave the new
    // value in memory.
    auto file = File::OpenReadWrite(path);
    if (!file) {
        return Error{file.error()};
    }
    if (auto applied = ApplyHeaderField(state, code, text); !applied) {
        return applied;
    }
    // No field code reaches bytes 0 and 1, so an edit cannot supply missing markers. Testing
    // before the write keeps a file without them untouched.
    if (!state.header.HasMarkers()) {
        return Error{path + ": the header has no 0x11 0x4C markers; the file was left unchanged"};
    }
    // Has to come between the edit and the write, because the checksum covers the edited fields.
    state.header.RefreshChecksum();
    if (!file.value().WriteAt(0, state.header.bytes)) {
        return Error{"cannot write the header of " + path + ": " + LastFileErrorText()};
    }
    return Ok();
}

Status UpdateTotalSize(HeaderState& state, const std::string& path) {
    const auto length = FileSize(path);
    if (!length) {
        return Error{length.error()};
    }
    // The length travels as decimal text through the normal edit path, which keeps 24 bits:
    // 16777226 bytes would be stored as 10.
    return EditHeaderFieldInFile(state, static_cast<std::uint8_t>(HeaderField::TotalSize),
                                 std::to_string(length.value()), path);
}

}  // namespace korbalind::dld
