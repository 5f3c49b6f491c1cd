#pragma once

#include <string>

namespace korbalind::cli {

// Prints the decoded header and section stream of a download file.
// Exit codes: 0 shown, 2 the file is missing, unreadable, too short or malformed.
int RunInfo(const std::string& path, bool json);

}  // namespace korbalind::cli
