// The standard streams of the window's program, which on some systems starts without any.
#pragma once

#include <string>
#include <string_view>

namespace korbalind::app {

// Makes std::cout and std::cerr reach the console the program was started from, where
// they do not already lead somewhere. Only for --help and --version: a window program
// tied to a console would also end with that console's Ctrl+C.
void ReachParentConsole();

// A refusal of the window's own arguments, where the user sees it: a message box on
// Windows (a window program has no console), standard error elsewhere.
void ShowStartError(const std::string& text);

// The closing lines of --help: what holds on this system alone (Qt's options, who may
// open a serial port).
std::string_view SystemHelp();

}  // namespace korbalind::app
