#include "core/fs_path.h"

namespace korbalind {

// A name is bytes here: whatever the user typed reaches the system unchanged.
std::filesystem::path FsPath(std::string_view utf8) {
    return {utf8};
}

std::string Utf8Path(const std::filesystem::path& path) {
    return path.string();
}

bool NamesHiddenStream(std::string_view /*utf8*/) {
    return false;
}

}  // namespace korbalind
