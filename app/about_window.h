// The About window: product name, version and platform texts and the modification history.
#pragma once

#include <QDialog>
#include <QStringList>

class QGroupBox;
class QListWidget;

namespace korbalind::app {

// The history list as the window shows it: heading, an empty line, 44 dated lines.
QStringList ModificationHistory();

class AboutWindow : public QDialog {
    Q_OBJECT
  public:
    explicit AboutWindow(QWidget* parent = nullptr);
    void FillHistory();  // at creation: heading, an empty line, the history
    void CloseWithOk();  // the OK button

    QGroupBox* GroupBox1 = nullptr;
    QListWidget* ListBox_Modif = nullptr;
};

}  // namespace korbalind::app
