#include "app/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace korbalind::app {

QString AskForFile(QWidget* parent, bool save, const QString& startAt) {
    QFileDialog dialog(parent, save ? "Save Upload File" : "Open Download File");
    dialog.setDefaultSuffix("dld");
    dialog.setNameFilters(save ? QStringList{"Settings Files(*.dld)", "All File(*.*)"}
                               : QStringList{"Settings Files(*.dld)"});
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QFileInfo start(startAt);
    if (start.isDir()) {
        dialog.setDirectory(start.absoluteFilePath());
    } else if (!startAt.isEmpty()) {
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        return dialog.selectedFiles().first();
    }
    return {};
}

}  // namespace korbalind::app
