#include "core/fs_path.h"
#include "core/wide_text.h"

namespace korbalind {

std::filesystem::path FsPath(std::string_view utf8) {
    return {WideFromUtf8(utf8)};
}

std::string Utf8Path(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

}  // namespace korbalind
