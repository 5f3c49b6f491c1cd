#include "app/details_view.h"

#include <QAction>
#include <QSettings>
#include <QWidget>

#include "app/settings_format.h"

namespace korbalind::app {
namespace {

constexpr const char* kSettingsKey = "window/details";

QSettings Settings() {
    return QSettings(SettingsFormat(), QSettings::UserScope, "Korbalind", "Korbalind");
}

}  // namespace

DetailsView::DetailsView(QWidget* window, std::vector<QWidget*> bands,
                         std::function<void(bool)> resized)
    : QObject(window), bands_(std::move(bands)), resized_(std::move(resized)) {
    action_ = new QAction("Details", window);
    action_->setCheckable(true);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    action_->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action_);  // the shortcut works with the menu closed
    connect(action_, &QAction::triggered, this, [this](bool checked) { SetShown(checked); });
}

bool DetailsView::shown() const {
    return action_->isChecked();
}

void DetailsView::SetShown(bool shown) {
    Apply(shown);
    Settings().setValue(kSettingsKey, shown);
}

void DetailsView::OpenOnce() {
    if (openedOnce_ || shown()) {
        return;
    }
    openedOnce_ = true;
    Apply(true);
}

void DetailsView::Restore() {
    Apply(Settings().value(kSettingsKey, false).toBool());
}

void DetailsView::Apply(bool shown) {
    action_->setChecked(shown);
    for (QWidget* band : bands_) {
        band->setVisible(shown);
    }
    resized_(shown);
}

}  // namespace korbalind::app
