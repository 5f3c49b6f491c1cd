// The Win32 line settings as a value, built from what the port reports, so they can be
// tested without a serial device.
#pragma once

#include <windows.h>

namespace korbalind::serial {

// 115200 bit/s, 8 data bits, even parity, 1 stop bit; no hardware or software flow
// control, no end-of-file or null-byte handling: every byte value passes as it is, but
// a byte with a parity error arrives as 0x00, as on Linux.
// DTR and RTS stay as the port reports them, as on Linux, where the port's own state
// is kept too; the XON and XOFF characters are the usual pair.
DCB MakeLineSettings(const DCB& current);

inline constexpr char kXon = 0x11;
inline constexpr char kXoff = 0x13;

}  // namespace korbalind::serial
