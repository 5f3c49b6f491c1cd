// The job log's place on Windows: the user's local application data, which stays on this
// computer (a roaming profile would carry a database that several computers write).
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "core/wide_text.h"
#include "jobs/job_log.h"

namespace korbalind::jobs {

std::string DefaultJobLogPath() {
    PWSTR folder = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    std::string path;
    if (SUCCEEDED(found) && folder != nullptr && *folder != L'\0') {
        path = Utf8FromWide(folder) + "\\Korbalind\\jobs.sqlite";
    }
    ::CoTaskMemFree(folder);
    return path;
}

std::string_view DefaultJobLogShown() {
    return "%LOCALAPPDATA%\\Korbalind\\jobs.sqlite";
}

std::string_view NoDefaultJobLogReason() {
    return "Windows names no local application data folder for this user";
}

}  // namespace korbalind::jobs
