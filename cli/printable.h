// Texts that come from files, devices or the job log, made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace korbalind::cli {

// A line break, an escape sequence or a byte the terminal would misread must neither
// break a one-item-per-line layout nor reach the terminal: control characters (C0,
// DEL, and C1 written as UTF-8) become \n, \r, \t or \xNN, a backslash becomes \\, and a
// byte that is not part of valid UTF-8 becomes \xNN. Valid UTF-8 text stays as it is.
std::string Printable(std::string_view text);

}  // namespace korbalind::cli
