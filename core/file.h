// RAII file handle with positional reads and writes: download files are read and
// written by offset, never through a shared cursor. One implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/byte_source.h"
#include "core/result.h"

namespace korbalind {

// A regular file: anything else (a folder, a FIFO, a device) is refused at open, so a
// FIFO given as a download file can never hang the program.
class File final : public ByteSource {
  public:
    File() = default;
    ~File() override;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static Result<File> OpenRead(const std::string& path);
    static Result<File> OpenReadWrite(const std::string& path);
    // Creates a new file; fails when one exists already.
    static Result<File> CreateNew(const std::string& path);

    [[nodiscard]] bool is_open() const { return handle_ != kNoHandle; }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Reads up to out.size() bytes at offset; returns how many were read (short at end of file).
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    // Writes all bytes at offset; false when the write failed.
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<std::uint64_t> Size() const override;
    bool Sync();
    void Close();

  private:
    // A POSIX descriptor or a Win32 handle, widened to hold either.
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoHandle = -1;
    enum class Mode { Read, ReadWrite, CreateNew };

    File(NativeHandle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    static Result<File> OpenWith(const std::string& path, Mode mode);
    friend Result<File> CreateUniqueFile(const std::string& dir, const std::string& stem,
                                         const std::string& suffix);

    NativeHandle handle_ = kNoHandle;
    std::string path_;
};

// The whole content of the regular file at path, when it holds at most maxBytes.
Result<MemoryBytes> ReadWholeFile(const std::string& path, std::uint64_t maxBytes);

// The length of the file at path.
Result<std::uint64_t> FileSize(const std::string& path);

// "No such file or directory" style text for the last failed file operation.
std::string LastFileErrorText();

// Creates a new file named stem + something unique + suffix in folder dir, open for
// reading and writing, readable by others as an ordinary file is.
Result<File> CreateUniqueFile(const std::string& dir, const std::string& stem,
                              const std::string& suffix);
// Moves a file over to, replacing a file there.
bool MoveFileReplacing(const std::string& from, const std::string& to);
enum class MoveOutcome { Moved, TargetExists, Failed };
// Moves a file to a new name, never replacing a file there: when to exists already
// (also one that appeared meanwhile), both stay as they are.
MoveOutcome MoveFileKeepingTarget(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

// "cannot write PATH: " and the system's text for the last error, for a failed write.
std::string CannotWrite(const std::string& path);

}  // namespace korbalind
