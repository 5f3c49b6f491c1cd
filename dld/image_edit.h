// Header fields of a whole download image changed from the command line: the window's
// header editing, with each value checked against what its field can hold first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dld/header.h"

namespace korbalind::dld {

enum class EditableField : std::uint8_t {
    IdentFlag,
    ManufactureIdent,
    HardwareModule,
    HardwareVersion,
    SoftwareModule,
    SoftwareVersion,
    StbSn,  // bytes 51 to 53, named by their table names
};

// "software version", as info names the field.
std::string_view EditableFieldName(EditableField field);

// Why the text does not fit the field, naming the field's limit; nothing when it fits.
std::optional<std::string> FieldRefusal(EditableField field, std::string_view text);

struct FieldChange {
    EditableField field;
    std::string text;
};

// Applies the changes to the image's header, then stores the image's length as its
// total size and refreshes the checksum, as the size update after an upload does.
// Every value is checked first: on a refusal nothing is changed. An image shorter than
// a header, or whose header lacks its 0x11 0x4C markers, is refused too.
Status EditImageHeader(std::vector<std::uint8_t>& image, std::span<const FieldChange> changes);

}  // namespace korbalind::dld
