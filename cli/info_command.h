#pragma once

#include <string>

#include "dld/inspect.h"

namespace korbalind::cli {

// Prints the decoded header and section stream of a download file.
// Exit codes: 0 shown, 2 the file is missing, unreadable, too short or malformed.
int RunInfo(const std::string& path, bool json);

// RunInfo's text: one field per line, every name and header text escaped for a terminal.
std::string InfoText(const std::string& path, const dld::FileInspection& inspection);

// The --json form of RunInfo's output: one line, the fields in a fixed order, ASCII only.
std::string InfoJson(const std::string& path, const dld::FileInspection& inspection);

}  // namespace korbalind::cli
