/*
 * Asks the shell for the local application data folder and converts its path to UTF-8; a failed
 * call and an empty conversion give the same error.
 */
#include <windows.h>
// windows.h first: the shell's headers build on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "core/user_folders.h"
#include "core/wide_text.h"

namespace korbalind {
namespace {

struct TaskMemFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

Result<std::string> UserDataFolder() {
    wchar_t* found = nullptr;
    const HRESULT result =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &found);
    // Takes ownership before the result is tested, because the shell's buffer must be released
    // with CoTaskMemFree on the error path too. For a null pointer unique_ptr does not run the
    // deleter.
    const std::unique_ptr<wchar_t, TaskMemFree> folder(found);
    if (FAILED(result) || folder == nullptr) {
        return Error{"Windows names no local application data folder for this user"};
    }
    std::string path = Utf8FromWide(folder.get());
    if (path.empty()) {
        return Error{"Windows names no local application data folder for this user"};
    }
    return path;
}

}  // namespace korbalind
