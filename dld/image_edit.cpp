#include "dld/image_edit.h"

#include <algorithm>
#include <array>

#include "dld/header_edit.h"
#include "dld/tables.h"

namespace korbalind::dld {
namespace {

constexpr char kStbSnSeparator = '_';

struct FieldFacts {
    std::string_view name;
    std::size_t width;       // characters; 0 for the ident flag and the STB SN
    bool versionCharacters;  // digits and full stops only, as the window's version boxes
    std::uint8_t code;       // the window's field code
};

FieldFacts FactsOf(EditableField field) {
    switch (field) {
        case EditableField::IdentFlag:
            return {"ident flag", 0, false, static_cast<std::uint8_t>(HeaderField::Ident)};
        case EditableField::ManufactureIdent:
            return {"manufacture ident", kManufactureIdentField.width, false,
                    static_cast<std::uint8_t>(HeaderField::ManufactureIdent)};
        case EditableField::HardwareModule:
            return {"hardware module", kHardwareModuleField.width, false,
                    static_cast<std::uint8_t>(HeaderField::HardwareModule)};
        case EditableField::HardwareVersion:
            return {"hardware version", kHardwareVersionField.width, true,
                    static_cast<std::uint8_t>(HeaderField::HardwareVersion)};
        case EditableField::SoftwareModule:
            return {"software module", kSoftwareModuleField.width, false,
                    static_cast<std::uint8_t>(HeaderField::SoftwareModule)};
        case EditableField::SoftwareVersion:
            return {"software version", kSoftwareVersionField.width, true,
                    static_cast<std::uint8_t>(HeaderField::SoftwareVersion)};
        case EditableField::StbSn:
            break;
    }
    return {"STB SN", 0, false, kNoField};
}

template <class Table>
std::optional<std::uint8_t> IndexNamed(const Table& table, std::string_view name) {
    for (const auto& row : table) {
        if (!row.name.empty() && row.name == name) {
            return row.index;
        }
    }
    return std::nullopt;
}

template <class Table>
std::string NamesOf(const Table& table) {
    std::string names;
    for (const auto& row : table) {
        if (!row.name.empty()) {
            names += (names.empty() ? "" : ", ") + std::string(row.name);
        }
    }
    return names;
}

// Chip, hardware version and customer row of an STB SN text, as the three names it
// shows joined by "_"; an error naming the names each table has.
Result<std::array<std::uint8_t, 3>> StbSnIndices(std::string_view text) {
    const auto first = text.find(kStbSnSeparator);
    const auto second =
        first == std::string_view::npos ? first : text.find(kStbSnSeparator, first + 1);
    if (second == std::string_view::npos ||
        text.find(kStbSnSeparator, second + 1) != std::string_view::npos) {
        return Error{
            "STB SN takes CHIP_HARDWARE-VERSION_CUSTOMER, three names joined by _ "
            "(for example STi7101_QZ-LARK-2S-VER1.0_MIRVANE)"};
    }
    const auto chip = IndexNamed(ChipTable, text.substr(0, first));
    const auto hw = IndexNamed(HwVersionTable, text.substr(first + 1, second - first - 1));
    const auto customer = IndexNamed(CustomerTable, text.substr(second + 1));
    if (!chip) {
        return Error{"STB SN: the chip is one of " + NamesOf(ChipTable)};
    }
    if (!hw) {
        return Error{"STB SN: the hardware version is one of " + NamesOf(HwVersionTable)};
    }
    if (!customer) {
        return Error{"STB SN: the customer is one of " + NamesOf(CustomerTable)};
    }
    return std::array<std::uint8_t, 3>{*chip, *hw, *customer};
}

}  // namespace

std::string_view EditableFieldName(EditableField field) {
    return FactsOf(field).name;
}

std::optional<std::string> FieldRefusal(EditableField field, std::string_view text) {
    const FieldFacts facts = FactsOf(field);
    const std::string name(facts.name);
    if (field == EditableField::IdentFlag) {
        if (text != "0" && text != "1") {
            return name + " takes 0 or 1";
        }
        return std::nullopt;
    }
    if (field == EditableField::StbSn) {
        if (auto indices = StbSnIndices(text); !indices) {
            return indices.error();
        }
        return std::nullopt;
    }
    if (text.size() > facts.width) {
        return name + " holds at most " + std::to_string(facts.width) + " characters (" +
               std::to_string(text.size()) + " given)";
    }
    if (facts.versionCharacters) {
        if (!std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
            return name + " holds digits and full stops only";
        }
    } else if (!std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; })) {
        // A zero byte would cut the text; other bytes have no agreed meaning in a receiver.
        return name + " holds printable ASCII characters only";
    }
    return std::nullopt;
}

Status EditImageHeader(std::vector<std::uint8_t>& image, std::span<const FieldChange> changes) {
    if (image.size() < kHeaderSize) {
        return Error{"too short for a download file (" + std::to_string(image.size()) +
                     " bytes, a header alone is 79)"};
    }
    HeaderState state;
    std::copy_n(image.begin(), kHeaderSize, state.header.bytes.begin());
    state.show = MakeHeaderShow(state.header);
    if (!state.header.HasMarkers()) {
        return Error{"the header has no 0x11 0x4C markers; this is not a download file"};
    }
    for (const FieldChange& change : changes) {
        if (auto refusal = FieldRefusal(change.field, change.text)) {
            return Error{*refusal};
        }
    }
    for (const FieldChange& change : changes) {
        if (change.field == EditableField::StbSn) {
            const auto indices = StbSnIndices(change.text).value();
            std::ranges::copy(indices, state.header.bytes.begin() + hdr::kChipIndex);
        } else if (auto applied = ApplyHeaderField(state, FactsOf(change.field).code, change.text);
                   !applied) {
            return applied;
        }
    }
    state.header.SetTotalSize(static_cast<std::uint32_t>(image.size()));
    state.header.RefreshChecksum();
    std::ranges::copy(state.header.bytes, image.begin());
    return Ok();
}

}  // namespace korbalind::dld
