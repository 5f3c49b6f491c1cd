// The details view: the bands this edition hides from start-up on (the header panel
// and the information log) and the pass band, shown together on the technician's
// request. Closed by default; the choice is remembered for the next start.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

class QAction;
class QWidget;

namespace korbalind::app {

class DetailsView : public QObject {
    Q_OBJECT
  public:
    // bands: what the view shows and hides. resized: called with the new state after
    // the bands changed, so the window can take their height.
    DetailsView(QWidget* window, std::vector<QWidget*> bands, std::function<void(bool)> resized);

    // The context menu's entry, with its keyboard shortcut (also active without the menu).
    QAction* action() const { return action_; }
    bool shown() const;
    // As the technician's choice: shown or hidden, and remembered.
    void SetShown(bool shown);
    // Opens the view with something the technician must read, once per program start
    // and only when it is closed; it does not change the remembered choice.
    void OpenOnce();
    // The remembered choice, applied at start.
    void Restore();

  private:
    void Apply(bool shown);

    std::vector<QWidget*> bands_;
    std::function<void(bool)> resized_;
    QAction* action_ = nullptr;
    bool openedOnce_ = false;
};

}  // namespace korbalind::app
