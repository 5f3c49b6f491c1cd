#include "serial/dcb_settings.h"

namespace korbalind::serial {

DCB MakeLineSettings(const DCB& current) {
    DCB dcb = current;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // DTR and RTS stay as the port reports them: the receivers' cable carries TX, RX
    // and ground only, and an adapter wired for other equipment keeps its lines as set.
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    // Unused with XON/XOFF off, but SetCommState refuses equal characters, which some
    // drivers report: the usual pair is set.
    dcb.XonChar = kXon;
    dcb.XoffChar = kXoff;
    // A byte with a parity error becomes 0x00, as Linux delivers it (INPCK without
    // PARMRK): the same damaged unit looks the same on both systems, and the packet
    // checksum catches it.
    dcb.fErrorChar = TRUE;
    dcb.ErrorChar = 0;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    return dcb;
}

}  // namespace korbalind::serial
