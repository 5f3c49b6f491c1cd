#include <iostream>

#include "app/console.h"

namespace korbalind::app {

// A program started from a terminal writes to it already.
void ReachParentConsole() {}

void ShowStartError(const std::string& text) {
    std::cerr << "Korbalind: " << text << '\n';
}

std::string_view SystemHelp() {
    return "Qt's own options (-platform, -display, -style ...) are accepted as well.\n"
           "Opening a serial port needs membership of the group that owns it (dialout on "
           "Debian).\n";
}

}  // namespace korbalind::app
