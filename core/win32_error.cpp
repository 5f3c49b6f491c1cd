#include "core/win32_error.h"

#include <windows.h>

#include <array>

#include "core/wide_text.h"

namespace korbalind {

std::string Win32ErrorText(unsigned long error) {
    // The wide text: a localized system's message is not ASCII, and ours is UTF-8.
    std::array<wchar_t, 256> text{};
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                         0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    std::string message = Utf8FromWide(std::wstring_view(text.data(), length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace korbalind
