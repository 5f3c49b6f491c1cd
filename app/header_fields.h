// The header panel's fields: the loaded download header shown and cleared, the ident
// box made editable around a pass, the key filters of the boxes and the storing of an
// edited field into the header, and the hardware-version detail.
#pragma once

#include <QObject>
#include <functional>
#include <string_view>

#include "dld/header.h"

class QLineEdit;

namespace korbalind::app {

struct MainWindowUi;

class HeaderFields : public QObject {
    Q_OBJECT
  public:
    // showError: the window's error box, for a field whose text is not a number.
    HeaderFields(MainWindowUi& ui, dld::HeaderState& header,
                 std::function<void(std::string_view)> showError, QObject* parent);

    // Empties the header and its boxes, which wear the button face again.
    void Clear();
    // Shows the header's display form and enables Detail.
    void Show();
    // Read-only boxes wear the button face; an editable one the window colour.
    void SetIdentEditable(bool editable);
    // Detail: shows or hides the hardware version's name and detail texts.
    void ToggleDetail();
    // Detail disabled and its panel hidden, the button back to "Detail" in navy.
    void ResetDetail();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A key released in a box that changed it: the header takes the new text.
    void StoreEditedField(QLineEdit* box);
    void HideDetailPanel();

    MainWindowUi& ui_;
    dld::HeaderState& header_;
    std::function<void(std::string_view)> showError_;
};

}  // namespace korbalind::app
