#include <windows.h>
// windows.h first: the shell's headers build on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <QDir>
#include <array>
#include <string>

#include "app/second_name.h"

namespace korbalind::app {
namespace {

// Longer than any path Windows' long-path support allows.
constexpr std::size_t kMaxFinalPath = 32768;

// The folder as Windows names it in the end: a short 8.3 name (C:\PROG~FBU), a link or a
// junction spell Program Files otherwise, and a path's text alone would not know it.
// The folder as given when it cannot be opened.
QString FinalFolder(const QString& folder) {
    const QString native = QDir::toNativeSeparators(folder);
    const HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), 0,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return folder;
    }
    std::wstring named(kMaxFinalPath, L'\0');
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, named.data(), static_cast<DWORD>(named.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(handle);
    if (length == 0 || length >= named.size()) {
        return folder;
    }
    QString path = QString::fromWCharArray(named.data(), static_cast<int>(length));
    if (path.startsWith(R"(\\?\UNC\)")) {
        path = R"(\\)" + path.mid(8);
    } else if (path.startsWith(R"(\\?\)")) {
        path = path.mid(4);
    }
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString KnownFolder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    QString folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) {
        folder =
            FinalFolder(QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path))));
    }
    ::CoTaskMemFree(path);
    return folder;
}

bool IsWithin(const QString& path, const QString& folder) {
    return !folder.isEmpty() && (path.compare(folder, Qt::CaseInsensitive) == 0 ||
                                 path.startsWith(folder + "/", Qt::CaseInsensitive));
}

// Tried rather than worked out from the folder's access list: a file made and removed
// at once is the one answer every file system and share gives alike. The name holds the
// process id, so two starts at once do not take each other's answer.
bool UserMayWrite(const QString& folder) {
    const QString probe = QDir::toNativeSeparators(folder + "/.korbalind-write-check-" +
                                                   QString::number(::GetCurrentProcessId()));
    const HANDLE file =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(probe.utf16()), GENERIC_WRITE, 0, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(file);  // removes it
    return true;
}

}  // namespace

bool MakesSecondName(const QString& exeDir) {
    // Program Files is the installer's: a start with administrator rights would leave a
    // file there that the uninstaller does not know and never removes.
    const QString folder = FinalFolder(QDir::cleanPath(QDir::fromNativeSeparators(exeDir)));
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
