/*
 * Converts between UTF-8 and UTF-16 with two system calls each way: the first has no buffer and
 * returns the length needed, the second fills a string of that size.
 */
#include <windows.h>

#include <limits>

#include "core/wide_text.h"

namespace korbalind {

std::wstring WideFromUtf8(std::string_view utf8) {
    // The system call takes its length as an int and fails on a length of 0, so both cases return
    // an empty text here.
    if (utf8.empty() || utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    const int length = static_cast<int>(utf8.size());
    // With flags 0, invalid bytes are replaced instead of failing the call. The explicit length
    // means no terminator is counted.
    const int chars = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), chars);
    }
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    const int length = static_cast<int>(wide.size());
    // For CP_UTF8 the last two arguments have to be null, or the call fails.
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), bytes, nullptr,
                              nullptr);
    }
    return utf8;
}

}  // namespace korbalind
