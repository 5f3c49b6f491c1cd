// The About window: product name, version and platform texts and the modification history.
#pragma once

#include <QDialog>
#include <QStringList>

class QGroupBox;
class QListWidget;

namespace korbalind::app {

// The history list as the window shows it: heading, an empty line, 44 dated lines.
QStringList ModificationHistory();

class FormAbout : public QDialog {
    Q_OBJECT
  public:
    explicit FormAbout(QWidget* parent = nullptr);
    void FormCreate();
    void BitBtn1Click();

    QGroupBox* GroupBox1 = nullptr;
    QListWidget* ListBox_Modif = nullptr;
};

}  // namespace korbalind::app
