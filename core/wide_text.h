// Windows only. Texts inside the program, file names among them, are UTF-8; the system's
// own texts are UTF-16. The narrow ("A") calls would read a name in the ANSI code page
// instead, where "Jürgen_ß.dld" may not exist, so every system call gets the wide form.
#pragma once

#include <string>
#include <string_view>

namespace korbalind {

// Bytes that are not UTF-8 become U+FFFD: no such name exists on Windows anyway.
std::wstring WideFromUtf8(std::string_view utf8);
// An unpaired surrogate (a name no UTF-8 can spell) becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace korbalind
