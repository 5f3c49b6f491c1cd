// What messages, file names and listings show in place of a password.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korbalind {

inline constexpr std::string_view kPasswordMask = "***";

// A connection string (postgresql://user:secret@host/db?password=..., or the keyword
// form "host=... password=...") with every password in it masked.
[[nodiscard]] std::string MaskLocationPassword(const std::string& location);
// The text with every occurrence of each secret masked; secrets are tried in the order
// given, so the longest should come first (one inside another is then not half shown).
[[nodiscard]] std::string MaskSecrets(std::string text, std::span<const std::string> secrets);

}  // namespace korbalind
