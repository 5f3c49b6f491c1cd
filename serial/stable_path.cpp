#include "serial/stable_path.h"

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
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    return !error && same;
}

}  // namespace korbalind::serial
