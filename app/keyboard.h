// The window's keyboard: Enter presses the focused button, Alt with a caption's letter
// presses Open, Start, Reset and Close (the letter is underlined only while Alt is
// held, so the captions look as designed), and the focused button wears a frame in the
// palette's highlight colour.
#pragma once

#include <QObject>
#include <QToolButton>
#include <vector>

namespace korbalind::app {

// A flat button that takes Enter as Space and shows its focus and access key.
class KeyButton : public QToolButton {
  public:
    using QToolButton::QToolButton;

    // The caption with its access key marked ("&Open"), as drawn while Alt is held;
    // the caption itself when it has none.
    static QString MarkedCaption(const QString& caption);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// Follows the Alt key for one window and gives its buttons their Alt shortcuts.
class WindowKeys : public QObject {
    Q_OBJECT
  public:
    explicit WindowKeys(QWidget* window);

    // Alt plus the access key of the button's caption (also of its other captions,
    // e.g. "Save" for the Open button) presses it while it is visible and enabled.
    void AddAccessKeys(QToolButton* button, const std::vector<QString>& captions);
    [[nodiscard]] bool altHeld() const { return altHeld_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SetAltHeld(bool held);

    QWidget* window_;
    bool altHeld_ = false;
};

}  // namespace korbalind::app
