// The program's second name: at every start of a first instance the program file in its
// folder is copied beside itself as MIRVANE_STi710X, replacing an earlier copy. Failure
// changes nothing and says nothing.
#pragma once

#include <QString>

namespace korbalind::app {

// What differs by system (second_name_posix.cpp, second_name_win32.cpp):

// Whether the copy is made in that folder: never in an installed program's folder, whose
// files belong to the package manager or the installer and are removed by it alone.
bool MakesSecondName(const QString& exeDir);
// ".exe" where programs carry it, else empty.
QString ExecutableSuffix();

// The copy's source and target in a folder.
QString ProgramFile(const QString& exeDir);
QString SecondNameFile(const QString& exeDir);

// Makes the copy in exeDir when MakesSecondName allows it.
void CopyUnderSecondName(const QString& exeDir);

}  // namespace korbalind::app
