// File names are UTF-8 throughout the program. std::filesystem and the standard streams
// take a narrow name in the system's own encoding, which on Windows is the ANSI code page,
// not UTF-8: every name goes to them through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korbalind {

std::filesystem::path FsPath(std::string_view utf8);
std::string Utf8Path(const std::filesystem::path& path);

}  // namespace korbalind
