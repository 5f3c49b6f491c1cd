// Helpers shared by the tests: scratch folders and file contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs_path.h"

namespace korbalind::test {

// A fresh folder under the system's temporary folder (or under BASE), removed with the
// object.
class ScratchDir {
  public:
    ScratchDir();
    explicit ScratchDir(const std::filesystem::path& base);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The name inside the folder, as UTF-8 as the program takes names.
    [[nodiscard]] std::string Path(const std::string& name) const {
        return Utf8Path(dir_ / FsPath(name));
    }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

// The folder the tests' runs keep their job log in (XDG_DATA_HOME) when they name none:
// under the build folder. Only test_util.cpp is compiled with its path, so that a second
// clone in another folder compiles nothing else anew (the compiler cache keys the
// command line).
[[nodiscard]] const char* TestDataHome();

// Both take a UTF-8 name.
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace korbalind::test
