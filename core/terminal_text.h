// Names and texts from outside (file names, header fields, device descriptions) shown on
// a terminal. A terminal obeys what it is sent: an escape sequence in a file name could
// clear the screen or retitle the window, a bidirectional override could show a name
// backwards. Every such text goes through EscapeForTerminal before it is printed.
#pragma once

#include <string>
#include <string_view>

namespace korbalind {

// The text with everything a terminal would act on, rather than show, written out:
//   \n \r \t         line feed, carriage return, tab
//   \xHH             another C0 control byte, DEL, and every byte that is not UTF-8
//   \u{HHHH}         C1 controls (U+0080 to U+009F), bidirectional controls (U+061C,
//                    U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), the line and
//                    paragraph separators U+2028, U+2029
// Everything else, valid UTF-8 included, stays as it is.
std::string EscapeForTerminal(std::string_view text);

}  // namespace korbalind
