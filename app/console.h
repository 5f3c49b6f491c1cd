// The standard streams of the window's program, which on some systems starts without any.
#pragma once

namespace korbalind::app {

// Makes std::cout and std::cerr reach the console the program was started from, where
// they do not already lead somewhere. Only for --help and --version: a window program
// tied to a console would also end with that console's Ctrl+C.
void ReachParentConsole();

}  // namespace korbalind::app
