#include "app/header_fields.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "app/main_window_ui.h"
#include "dld/header_edit.h"

namespace korbalind::app {

HeaderFields::HeaderFields(MainWindowUi& ui, dld::HeaderState& header,
                           std::function<void(std::string_view)> showError, QObject* parent)
    : QObject(parent), ui_(ui), header_(header), showError_(std::move(showError)) {
    for (QLineEdit* box : ui_.HeaderBoxes()) {
        box->installEventFilter(this);
    }
}

void HeaderFields::Clear() {
    dld::ClearHeader(header_);
    for (QLineEdit* box : ui_.HeaderBoxes()) {
        box->clear();
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        box->setPalette(palette);
    }
}

void HeaderFields::Show() {
    const auto& show = header_.show;
    ui_.E_Ident->setText(QString::number(show.ident));
    ui_.E_Manu->setText(QString::fromStdString(show.manufactureIdent));
    ui_.E_HarMod->setText(QString::fromStdString(show.hardwareModule));
    ui_.E_HarVer->setText(QString::fromStdString(show.hardwareVersion));
    ui_.E_SofMod->setText(QString::fromStdString(show.softwareModule));
    ui_.E_SofVer->setText(QString::fromStdString(show.softwareVersion));
    ui_.E_Stbid->setText(QString::fromStdString(show.stbId));
    ui_.E_StbSn->setText(QString::fromStdString(show.stbSn));
    ui_.HWInfo.button->setEnabled(true);
}

void HeaderFields::SetIdentEditable(bool editable) {
    ui_.E_Ident->setReadOnly(!editable);
    QPalette palette = ui_.E_Ident->palette();
    palette.setColor(QPalette::Base, editable ? QApplication::palette().color(QPalette::Base)
                                              : palette.color(QPalette::Button));
    ui_.E_Ident->setPalette(palette);
}

void HeaderFields::HideDetailPanel() {
    QToolButton* detail = ui_.HWInfo.button;
    detail->setText("Detail");
    Paint(detail, detail->font(), kNavyText);
    ui_.P_DetailInfo->hide();
}

void HeaderFields::ToggleDetail() {
    if (!ui_.P_DetailInfo->isHidden()) {
        HideDetailPanel();
        return;
    }
    QToolButton* detail = ui_.HWInfo.button;
    detail->setText("Hide");
    Paint(detail, detail->font(), Qt::red);
    ui_.P_DetailInfo->setFixedHeight(110);
    ui_.P_DetailInfo->show();
    ui_.L_Name->setText(QString::fromStdString(dld::HwVersionName(header_.header)));
    ui_.L_Detail->setText(QString::fromStdString(dld::HwVersionDetail(header_.header)));
}

void HeaderFields::ResetDetail() {
    ui_.HWInfo.button->setEnabled(false);
    if (!ui_.P_DetailInfo->isHidden()) {
        HideDetailPanel();
    }
}

bool HeaderFields::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (box == nullptr ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress && !key->text().isEmpty()) {
        // The ident box takes 0 and 1, the version boxes digits and '.'; every other
        // character, backspace included, is dropped.
        const QChar c = key->text().front();
        if (box == ui_.E_Ident && c != '0' && c != '1') {
            return true;
        }
        if ((box == ui_.E_HarVer || box == ui_.E_SofVer) && !c.isDigit() && c != '.') {
            return true;
        }
    }
    if (event->type() == QEvent::KeyRelease) {
        StoreEditedField(box);
    }
    return QObject::eventFilter(watched, event);
}

void HeaderFields::StoreEditedField(QLineEdit* box) {
    if (!box->isModified()) {
        return;
    }
    // A box's field code is its place in the header's field order; the two STB texts
    // that follow the six fields are shown only.
    constexpr std::uint8_t kEditableFields = 6;
    const auto boxes = ui_.HeaderBoxes();
    std::uint8_t code = dld::kNoField;
    std::string text;
    for (std::uint8_t field = 0; field < kEditableFields; ++field) {
        if (boxes[field] == box) {
            code = field;
            text = box->text().toStdString();
        }
    }
    if (auto changed = dld::EditHeaderField(header_, code, text); !changed) {
        showError_(changed.error());
    }
}

}  // namespace korbalind::app
