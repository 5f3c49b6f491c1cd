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

// True when the name reaches a file's hidden second stream rather than a file (on
// Windows, a ':' after the drive: "C:\up\flash.dld:x" writes into a stream of flash.dld
// that no folder listing shows). Never on POSIX, where ':' is a name's own character.
bool NamesHiddenStream(std::string_view utf8);
// Said after the name that NamesHiddenStream() refuses.
inline constexpr const char* kHiddenStreamRefusal =
    " names a hidden stream of a file, not a file (a ':' after the drive); choose a plain "
    "file name";

}  // namespace korbalind
