// A file written under a temporary name beside its target and moved to the target only
// when complete, so a failed run never damages or replaces an existing file.
#pragma once

#include <string>
#include <vector>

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

    // Creates "NAME.XXXXXX.part" in the target's folder: visible, so that a run killed
    // outright still leaves something a technician finds beside the target. NAME is cut
    // short where the whole would pass the folder's name limit.
    static Result<TempFile> CreateBeside(const std::string& target);

    File& file() { return file_; }
    [[nodiscard]] const std::string& path() const { return tempPath_; }
    [[nodiscard]] const std::string& target() const { return target_; }

    // Flushes, closes and moves the file to its target, then flushes the folder, so the
    // new name is on disk before this returns. With no `replaceable` an existing target
    // (also one that appeared meanwhile) is kept and the commit fails; with one, the
    // target is replaced only while it is still that very file.
    Status Commit(const FileIdentity* replaceable);
    // Removes the temporary file.
    void Discard();
    // Flushes and closes the file and gives it the first free name of TARGET + suffix,
    // then TARGET + suffix + ".1", ".2", ... (never replacing a file), for a technician
    // who wants what arrived; returns that name once it is on disk.
    Result<std::string> KeepBeside(const std::string& suffix);

  private:
    TempFile(File file, std::string tempPath, std::string target);
    // Gives up the temporary file without deleting it.
    Error Release(const std::string& why);
    File file_;
    std::string tempPath_;
    std::string target_;
};

// Temporary files of earlier runs for target that are still there: a run killed before
// it could tidy up (SIGKILL, a power cut) leaves one.
std::vector<std::string> LeftoversBeside(const std::string& target);

// Writes bytes to path through a TempFile. With replace, a regular file at path when
// this is called may be replaced (only that one); a symbolic link is never followed.
Status WriteWholeFile(const std::string& path, std::string_view bytes, bool replace);

}  // namespace korbalind
