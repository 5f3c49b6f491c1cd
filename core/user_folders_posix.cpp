/*
 * Picks the data folder from the environment: XDG_DATA_HOME first, then a path under HOME, else an
 * error.
 */
#include <cstdlib>
#include <string_view>

#include "core/user_folders.h"

namespace korbalind {

Result<std::string> UserDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A variable set to an empty text counts as unset, or the result would be an empty path.
    if (data != nullptr && *data != '\0') {
        return std::string(data);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home) + "/.local/share";
    }
    return Error{"neither XDG_DATA_HOME nor HOME is set"};
}

}  // namespace korbalind
