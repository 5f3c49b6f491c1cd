// The line settings as a value: built from the port's current settings so they can be
// tested without a serial device (a pseudo-terminal ignores parity and speed).
#pragma once

#include <termios.h>

namespace korbalind::serial {

// Raw 115200 bit/s, 8 data bits, even parity checked on input, 1 stop bit, no
// hardware or software flow control, no hang-up on close, reads that never block.
termios MakeLineSettings(const termios& current);

// True when the settings the driver reports back keep what the link needs. A pty
// drops parity and keeps any speed; those differences are accepted only when isPty.
bool LineSettingsHeld(const termios& wanted, const termios& actual, bool isPty);

}  // namespace korbalind::serial
