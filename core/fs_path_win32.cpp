/*
 * Converts between UTF-8 names and Windows' wide native paths, and judges from a name's text alone
 * whether it addresses an alternate stream.
 */
#include "core/fs_path.h"
#include "core/wide_text.h"

namespace korbalind {

std::filesystem::path FsPath(std::string_view utf8) {
    return {WideFromUtf8(utf8)};
}

std::string Utf8Path(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

bool NamesHiddenStream(std::string_view utf8) {
    std::string_view rest = utf8;
    for (const std::string_view prefix : {R"(\\?\)", R"(\\.\)", "//?/", "//./"}) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // One drive colon may follow the prefix: "\\?\C:\a.bin" leaves "\a.bin" (false), while
    // "C:\a.bin:x" still holds a colon (true).
    if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') {
        rest.remove_prefix(2);
    }
    return rest.find(':') != std::string_view::npos;
}

}  // namespace korbalind
