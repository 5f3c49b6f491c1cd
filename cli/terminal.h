// The terminal standard output writes to: its size, and notice when its window changes
// size. One implementation per platform.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace korbalind::cli {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
};

// Empty when standard output is not a terminal or the terminal does not say.
std::optional<TerminalSize> StdoutTerminalSize();

// Calls onResize on a thread of its own each time the terminal's window changes size,
// until destroyed. One at a time in a process. Where the system sends no such notice
// (a Windows console), nothing is called, and a reader of StdoutTerminalSize sees the
// new size at its next look.
class ResizeWatch {
  public:
    explicit ResizeWatch(std::function<void()> onResize);
    ~ResizeWatch();
    ResizeWatch(const ResizeWatch&) = delete;
    ResizeWatch& operator=(const ResizeWatch&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korbalind::cli
