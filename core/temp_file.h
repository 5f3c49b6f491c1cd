// A file written under a temporary name beside its target and moved over it only
// when complete, so a failed run never damages or replaces an existing file.
#pragma once

#include <string>

#include "core/file.h"
#include "core/result.h"

namespace korbalind {

class TempFile {
  public:
    TempFile() = default;
    ~TempFile();  // removes the temporary file unless committed or kept
    TempFile(TempFile&&) noexcept;
    TempFile& operator=(TempFile&&) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates ".NAME.XXXXXX.part" in the target's folder.
    static Result<TempFile> CreateBeside(const std::string& target);

    File& file() { return file_; }
    [[nodiscard]] const std::string& path() const { return tempPath_; }
    [[nodiscard]] const std::string& target() const { return target_; }

    // Flushes, closes and moves the file to its target. With replace false an existing
    // target (also one that appeared meanwhile) is kept and the commit fails; with
    // replace true only a regular file is replaced.
    Status Commit(bool replace);
    // Removes the temporary file.
    void Discard();
    // Closes the file and gives it the first free name of TARGET + suffix, then
    // TARGET + suffix + ".1", ".2", ... (never replacing a file), for a technician who
    // wants what arrived; returns that name.
    Result<std::string> KeepBeside(const std::string& suffix);

  private:
    TempFile(File file, std::string tempPath, std::string target);
    // Gives up the temporary file without deleting it.
    Error Release(const std::string& why);
    File file_;
    std::string tempPath_;
    std::string target_;
};

// Writes bytes to path through a TempFile.
Status WriteWholeFile(const std::string& path, const std::string_view bytes, bool replace);

}  // namespace korbalind
