// RAII file handle with positional reads and writes: download files are read and
// written by offset, never through a shared cursor.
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
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static Result<File> OpenRead(const std::string& path);
    static Result<File> OpenReadWrite(const std::string& path);
    // Creates a new file; fails when one exists already.
    static Result<File> CreateNew(const std::string& path);

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Reads up to out.size() bytes at offset; returns how many were read (short at end of file).
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    // Writes all bytes at offset; false when the write failed.
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<std::uint64_t> Size() const override;
    bool Sync();
    void Close();

  private:
    File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    static Result<File> OpenWith(const std::string& path, int flags, const char* what);

    int fd_ = -1;
    std::string path_;
};

// The whole content of the regular file at path, when it holds at most maxBytes.
Result<MemoryBytes> ReadWholeFile(const std::string& path, std::uint64_t maxBytes);

// The length of the file at path.
Result<std::uint64_t> FileSize(const std::string& path);

// "No such file or directory" style text for the last errno.
std::string ErrnoText();

// "cannot write PATH: " and the last errno's text, for a failed write.
std::string CannotWrite(const std::string& path);

}  // namespace korbalind
