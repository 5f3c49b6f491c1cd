#include <windows.h>
// windows.h first: the shell's headers build on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <QDir>
#include <QTemporaryFile>
#include <array>

#include "app/second_name.h"

namespace korbalind::app {
namespace {

QString KnownFolder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    QString folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) {
        folder = QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path)));
    }
    ::CoTaskMemFree(path);
    return folder;
}

bool IsWithin(const QString& path, const QString& folder) {
    return !folder.isEmpty() && (path.compare(folder, Qt::CaseInsensitive) == 0 ||
                                 path.startsWith(folder + "/", Qt::CaseInsensitive));
}

// Tried rather than worked out from the folder's access list: a file made and removed
// at once is the one answer every file system and share gives alike.
bool UserMayWrite(const QString& folder) {
    QTemporaryFile probe(folder + "/.korbalind-XXXXXX");
    return probe.open();
}

}  // namespace

bool MakesSecondName(const QString& exeDir) {
    // Program Files is the installer's: a start with administrator rights would leave a
    // file there that the uninstaller does not know and never removes.
    const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(exeDir));
    const std::array installed{FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows};
    for (const KNOWNFOLDERID& id : installed) {
        if (IsWithin(folder, KnownFolder(id))) {
            return false;
        }
    }
    return UserMayWrite(folder);
}

QString ExecutableSuffix() {
    return ".exe";
}

}  // namespace korbalind::app
