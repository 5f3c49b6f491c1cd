/*
 * Replaces the program's copy in its own folder, ignoring the results.
 */
#include "app/second_name.h"

#include <QFile>

namespace korbalind::app {

QString ProgramFile(const QString& exeDir) {
    return exeDir + "/Korbalind" + ExecutableSuffix();
}

QString SecondNameFile(const QString& exeDir) {
    return exeDir + "/MIRVANE_STi710X" + ExecutableSuffix();
}

void CopyUnderSecondName(const QString& exeDir) {
    if (!MakesSecondName(exeDir)) {
        return;
    }
    const QString source = ProgramFile(exeDir);
    const QString target = SecondNameFile(exeDir);
    if (QFile::exists(source)) {
        // QFile::copy does not overwrite, so the old copy goes first, and only when a source
        // exists.
        QFile::remove(target);
        QFile::copy(source, target);
    }
}

}  // namespace korbalind::app
