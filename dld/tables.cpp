/*
 * Maps index bytes to display names held in constant tables, giving an empty view for an index no
 * row covers.
 */
#include "dld/tables.h"

namespace korbalind::dld {

std::string_view ChipName(std::uint8_t index) {
    return index < ChipTable.size() ? ChipTable[index].name : std::string_view{};
}

std::string_view HwVersionSlotName(std::uint8_t index) {
    // The table has 256 rows, so a byte cannot index past it.
    return HwVersionTable[index].name;
}

std::string_view HwVersionSlotDescription(std::uint8_t index) {
    return HwVersionTable[index].description;
}

std::string_view CustomerName(std::uint8_t index) {
    return index < CustomerTable.size() ? CustomerTable[index].name : std::string_view{};
}

}  // namespace korbalind::dld
