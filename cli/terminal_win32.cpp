#include <windows.h>

#include "cli/terminal.h"

namespace korbalind::cli {

std::optional<TerminalSize> StdoutTerminalSize() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return std::nullopt;
    }
    // The visible window, not the whole buffer behind it.
    return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1,
                        info.srWindow.Bottom - info.srWindow.Top + 1};
}

// A console tells of a resize only to a program that reads its input events; the display
// reads the size at every redraw instead.
struct ResizeWatch::Impl {};

ResizeWatch::ResizeWatch(std::function<void()>) : impl_(std::make_unique<Impl>()) {}

ResizeWatch::~ResizeWatch() = default;

}  // namespace korbalind::cli
