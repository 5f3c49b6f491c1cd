// The Win32 line settings as a value, built from what the port reports, so they can be
// tested without a serial device.
#pragma once

#include <windows.h>

namespace korbalind::serial {

// 115200 bit/s, 8 data bits, even parity, 1 stop bit; no hardware or software flow
// control, no end-of-file or null-byte handling: every byte value passes as it is, but
// a byte with a parity error arrives as 0x00, as on Linux.
// DTR and RTS are held on, as a plain three-wire or loop-back cable expects.
DCB MakeLineSettings(const DCB& current);

}  // namespace korbalind::serial
