// The licence of the programs and the notices of the libraries inside them, as
// packaging/NOTICES.txt has them; the About window's context menu shows them.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace korbalind::app {

[[nodiscard]] QString NoticesText();

// A read-only window with NoticesText(), closed with OK.
class FormNotices : public QDialog {
    Q_OBJECT
  public:
    explicit FormNotices(QWidget* parent = nullptr);

    QPlainTextEdit* text = nullptr;
};

}  // namespace korbalind::app
