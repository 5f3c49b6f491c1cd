/*
 * Turns key presses into button clicks and draws the hints that go with them. One table of
 * captions and letters feeds both the Alt shortcuts and the underlined letter, so the two agree.
 * The event filter sits on the whole application, because key events go to whichever widget has
 * the focus. It keeps one flag for its window; a change of the flag repaints the buttons, which
 * read it back while painting.
 */
#include "app/keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <array>
#include <utility>

namespace korbalind::app {
namespace {

// Each caption's access key. Open and Start share a first letter, so "Save" (the Open
// button of an upload) takes its second.
constexpr std::array<std::pair<const char*, char>, 5> kAccessKeys{{
    {"Open", 'O'},
    {"Save", 'a'},
    {"Start", 'S'},
    {"Reset", 'R'},
    {"Close", 'C'},
}};

// The whole caption must match, case included: "Open" gives 'O', "open" gives the null character,
// which both callers test for.
QChar AccessKey(const QString& caption) {
    for (const auto& [text, key] : kAccessKeys) {
        if (caption == QLatin1String(text)) {
            return QChar(key);
        }
    }
    return {};
}

// The focus frame's width in pixels: clearly more than the style's dotted line.
constexpr int kFocusFrame = 2;

// Null when the window has no WindowKeys child; the constructor makes the window its parent, so a
// direct search finds it.
WindowKeys* KeysOf(const QWidget* widget) {
    return widget->window()->findChild<WindowKeys*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

QString KeyButton::MarkedCaption(const QString& caption) {
    const QChar key = AccessKey(caption);
    const auto at = key.isNull() ? -1 : caption.indexOf(key);
    if (at < 0) {
        return caption;
    }
    QString marked = caption;
    marked.insert(at, '&');
    return marked;
}

void KeyButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Returning without the base class leaves the event accepted, so the press does not go on
        // to the parent widget.
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void KeyButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const WindowKeys* keys = KeysOf(this);
    if (keys != nullptr && keys->altHeld() && isEnabled()) {
        // Only this paint's option gets the '&'. The button's own text stays plain, or AccessKey
        // would no longer match it.
        option.text = MarkedCaption(text());
    }
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
        pen.setWidth(kFocusFrame);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles the rectangle's edge, so one pixel of inset keeps both of its pixels
        // inside the button.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

WindowKeys::WindowKeys(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
}

void WindowKeys::AddAccessKeys(QToolButton* button, const std::vector<QString>& captions) {
    for (const QString& caption : captions) {
        const QChar key = AccessKey(caption);
        if (key.isNull()) {
            continue;
        }
        auto* shortcut = new QShortcut(QKeySequence(QString("Alt+") + key.toUpper()), window_);
        // The button is the connection's context, so the captured pointer is not used after the
        // button is gone.
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled()) {
                button->click();
            }
        });
    }
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease ||
        type == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == window_) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Alt alone, or Alt still held while another key goes down and up.
            SetAltHeld(key->key() == Qt::Key_Alt ? type != QEvent::KeyRelease
                                                 : (key->modifiers() & Qt::AltModifier) != 0);
        }
    } else if ((type == QEvent::WindowDeactivate || type == QEvent::Hide) && watched == window_) {
        SetAltHeld(false);  // the release may go to another window
    }
    // Nothing is swallowed here: the filter only watches, and the key still reaches its widget.
    return QObject::eventFilter(watched, event);
}

void WindowKeys::SetAltHeld(bool held) {
    // Held keys repeat, so an unchanged state must not repaint the buttons each time.
    if (held == altHeld_) {
        return;
    }
    altHeld_ = held;
    for (auto* button : window_->findChildren<KeyButton*>()) {
        button->update();
    }
}

}  // namespace korbalind::app
