// The names of the upload types (the partition kinds), as the command line takes them
// and the pass records keep them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korbalind::upload {

// Type 1 first. The last, the flash start, has a block table but no entry in the
// window's list, and the command line does not offer it.
inline constexpr std::array<std::string_view, 7> kUploadTypeNames{
    "data", "default", "key", "app", "all", "net", "flash-start"};
// The types the command line offers: the first six.
inline constexpr std::size_t kChoosableUploadTypes = 6;

// Empty for the download type and unknown ones.
[[nodiscard]] constexpr std::string_view UploadTypeName(std::uint8_t type) {
    return type >= 1 && type <= kUploadTypeNames.size() ? kUploadTypeNames[type - 1U]
                                                        : std::string_view();
}

[[nodiscard]] constexpr std::optional<std::uint8_t> UploadTypeNamed(std::string_view name) {
    for (std::size_t i = 0; i < kUploadTypeNames.size(); ++i) {
        if (kUploadTypeNames[i] == name) {
            return static_cast<std::uint8_t>(i + 1);
        }
    }
    return std::nullopt;
}

}  // namespace korbalind::upload
