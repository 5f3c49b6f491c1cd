// Where this user's programs keep their data, which differs by system: $XDG_DATA_HOME
// (else ~/.local/share) on Linux, the local application data folder on Windows (data
// kept per computer, not carried along with a roaming profile).
#pragma once

#include <string>

#include "core/result.h"

namespace korbalind {

// The folder as a UTF-8 path without a trailing separator; it may not exist yet. An
// error says what the system lacks when it names no such folder.
Result<std::string> UserDataFolder();

}  // namespace korbalind
