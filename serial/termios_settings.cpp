/*
 * Derives the wanted line settings from a port's current ones, then judges what the driver reports
 * back; the caller applies them in between.
 */
#include "serial/termios_settings.h"

namespace korbalind::serial {

termios MakeLineSettings(const termios& current) {
    termios t = current;
    cfmakeraw(&t);
    // CSIZE is a mask, cleared before CS8 goes in; PARODD cleared with PARENB set gives even
    // parity.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
    // IGNPAR would drop a bad byte and PARMRK would put 0xFF 0x00 before it, changing the packet's
    // length.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | PARMRK | ISTRIP);
    // A byte with a parity error reads as 0x00, which the packet checksum then catches.
    t.c_iflag |= INPCK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return t;
}

bool LineSettingsHeld(const termios& wanted, const termios& actual, bool isPty) {
    const tcflag_t rawInput = IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP;
    if ((actual.c_iflag & rawInput) != 0 || (actual.c_lflag & (ICANON | ECHO | ISIG)) != 0 ||
        (actual.c_oflag & OPOST) != 0 || (actual.c_cflag & CSIZE) != CS8) {
        return false;
    }
    if (isPty) {
        return true;
    }
    // Other control bits may differ without failing the check.
    const tcflag_t line = PARENB | PARODD | CSTOPB | CRTSCTS;
    return (actual.c_cflag & line) == (wanted.c_cflag & line) &&
           cfgetospeed(&actual) == cfgetospeed(&wanted) &&
           cfgetispeed(&actual) == cfgetispeed(&wanted);
}

}  // namespace korbalind::serial
