// The window's two file dialogs: "Open Download File" for a download, "Save Upload File"
// for an upload's target. Neither asks before overwriting: Start does.
#pragma once

#include <QString>

class QWidget;

namespace korbalind::app {

// The confirmed file, or empty when the user cancelled. startAt: the file (or folder)
// the dialog opens at.
QString AskForFile(QWidget* parent, bool save, const QString& startAt);

}  // namespace korbalind::app
