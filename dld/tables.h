// The lookup tables that turn header bytes 51 to 53 into the names of the STB SN
// text and the detail panel. Constant data; every row's index equals its row number.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korbalind::dld {

struct MODE_CHIP_ID_T {
    std::uint8_t index;
    std::string_view name;
    std::int32_t number;  // kept with the row, read by nothing
};

struct MODE_HW_VER_T {
    std::uint8_t index;
    std::string_view name;
    std::string_view description;
};

struct MODE_CUSTOMER_ID_T {
    std::uint8_t index;
    std::string_view name;
};

inline constexpr std::array<MODE_CHIP_ID_T, 5> ChipTable{{
    {0, "STi5119", 11},
    {1, "STi5105", 12},
    {2, "STi5100", 14},
    {3, "STi7101", 15},
    {4, "ALi3329E", 16},
}};

// One slot per value of header byte 52; slots 5 to 255 stay empty.
inline constexpr std::array<MODE_HW_VER_T, 256> HwVersionTable = [] {
    std::array<MODE_HW_VER_T, 256> table{};
    table[0] = {0, "QZ-HD-STB-1.2", "1 DVB-S2, 2 CARD, 2 CI, 1 NET, 1 USB, 1 SATA, 1 HDMI"};
    table[1] = {1, "QZ-LARK-S+CI-VER1.0", "1 DVB-S2, 2 CARD, 1 CI, 1 NET, 1 USB, 1 SATA, 1 HDMI"};
    table[2] = {2, "QZ-LARK-T+S+2CI-VER1.0",
                "1 DVB-S2(0899), 1 DVB-T, 2 CARD, 1 CI, 1 NET, 1 USB, 1 SATA, 1 HDMI"};
    table[3] = {3, "QZ-LARK-T+S(N1)+2CI-VER1.0",
                "1 DVB-S2(ALi3501), 1 DVB-T, 2 CARD, 1 CI, 1 NET, 1 USB, 1 SATA, 1 HDMI"};
    table[4] = {4, "QZ-LARK-2S-VER1.0", "2 DVB-S2, 2 CARD, 1 NET, 1 USB, 1 SATA, 1 HDMI"};
    return table;
}();

inline constexpr std::array<MODE_CUSTOMER_ID_T, 9> CustomerTable{{
    {0, "TEST"},
    {1, "OSKARE"},
    {2, "DREVO"},
    {3, "HALVIK"},
    {4, "BRENSO"},
    {5, "PAVENTRAL"},
    {6, "RUVONA"},
    {7, "WISTERBANKHOLME"},
    {8, "MIRVANE"},
}};

// Names by index; an index beyond a table gives an empty name, never a read outside it.
std::string_view ChipName(std::uint8_t index);
std::string_view HwVersionSlotName(std::uint8_t index);
std::string_view HwVersionSlotDescription(std::uint8_t index);
std::string_view CustomerName(std::uint8_t index);

}  // namespace korbalind::dld
