#include "app/notices.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace korbalind::app {

FormNotices::FormNotices(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Licences");
    setModal(true);
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    text = new QPlainTextEdit(NoticesText(), this);
    text->setReadOnly(true);
    // The notices are laid out for a fixed-width face, as in the text file.
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace korbalind::app
