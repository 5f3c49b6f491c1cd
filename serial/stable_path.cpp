#include "serial/stable_path.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace korbalind::serial {
namespace fs = std::filesystem;

std::string StablePath(const std::string& device, const fs::path& devRoot) {
    std::error_code error;
    const fs::path real = fs::canonical(device, error);
    if (error) {
        return device;
    }
    for (const char* folder : {"serial/by-path", "serial/by-id"}) {
        for (fs::directory_iterator it(devRoot / folder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code linkError;
            if (fs::canonical(it->path(), linkError) == real && !linkError) {
                return it->path().string();
            }
        }
        error.clear();
    }
    return device;
}

bool SameDevice(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return a == b;  // a COM port has one name
#else
    // The standard library will not compare device nodes; the inode (through any links)
    // and, for a device, its number will.
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
        return false;
    }
    const bool bothDevices = S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode);
    return (first.st_dev == second.st_dev && first.st_ino == second.st_ino) ||
           (bothDevices && first.st_rdev == second.st_rdev);
#endif
}

}  // namespace korbalind::serial
