// The port list: COM.01 to COM.10, then the ports present beyond them under their own
// names (COM14: USB adapters commonly get numbers above 10), each item's tooltip naming
// the device and adapter behind it. Adapters come and go, so the ports beyond the ten
// and the tooltips are read again each time the list opens.
#pragma once

#include <QComboBox>

namespace korbalind::app {

class PortList : public QComboBox {
  public:
    using QComboBox::QComboBox;

    void RefreshPorts();
    void showPopup() override;
};

}  // namespace korbalind::app
