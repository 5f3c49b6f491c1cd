#include <windows.h>
// windows.h first: the shell's headers build on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "core/user_folders.h"

namespace korbalind {
namespace {

struct TaskMemFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

std::string Utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminator WideCharToMultiByte counted
    return utf8;
}

}  // namespace

Result<std::string> UserDataFolder() {
    wchar_t* found = nullptr;
    const HRESULT result =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &found);
    const std::unique_ptr<wchar_t, TaskMemFree> folder(found);
    if (FAILED(result) || folder == nullptr) {
        return Error{"Windows names no local application data folder for this user"};
    }
    std::string path = Utf8(folder.get());
    if (path.empty()) {
        return Error{"Windows names no local application data folder for this user"};
    }
    return path;
}

}  // namespace korbalind
