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

// Creates a new file named stem + something unique (kUniqueLetters letters) + suffix in
// folder dir, open for reading and writing, readable by others as an ordinary file is.
Result<File> CreateUniqueFile(const std::string& dir, const std::string& stem,
                              const std::string& suffix);
inline constexpr std::size_t kUniqueLetters = 6;

// The longest file name, in bytes, that folder dir takes (255 where it cannot be asked).
std::size_t NameLimit(const std::string& dir);

// Which file a name led to at one moment, so that it can be recognised later: device
// and inode (volume and file index on Windows). On POSIX the file is kept open
// meanwhile, so its inode number cannot pass to a new file after it was deleted.
class FileIdentity {
  public:
    ~FileIdentity();
    FileIdentity(FileIdentity&& other) noexcept;
    FileIdentity& operator=(FileIdentity&& other) noexcept;
    FileIdentity(const FileIdentity&) = delete;
    FileIdentity& operator=(const FileIdentity&) = delete;

    enum class Kind { Nothing, RegularFile, SymbolicLink, Other };
    // What is at path itself, a symbolic link not followed.
    static Kind KindAt(const std::string& path);
    // The regular file at path (a symbolic link is not followed and is refused).
    static Result<FileIdentity> Of(const std::string& path);
    // True when path leads to this very file now (a symbolic link is not followed).
    [[nodiscard]] bool IsAt(const std::string& path) const;

  private:
    FileIdentity() = default;
    void Release();
    std::uint64_t volume_ = 0;
    std::uint64_t indexHigh_ = 0;
    std::uint64_t indexLow_ = 0;
    std::intptr_t holder_ = -1;  // what keeps the file open; platform-specific
};

// What a file looked like at one moment, to notice a later replacement or change
// without holding it open: which file (device and inode, volume and index) and its
// size and modification time. A symbolic link is followed, as opening it does.
struct FileStamp {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
Result<FileStamp> StampOf(const std::string& path);

enum class MoveOutcome { Moved, TargetExists, Failed };
// Moves a file to a new name, never replacing a file there: when to exists already
// (also one that appeared meanwhile), both stay as they are. Works where hard links are
// refused (FAT, exFAT): see file_posix.cpp.
MoveOutcome MoveFileKeepingTarget(const std::string& from, const std::string& to);
// Moves a file to `to` in place of the file `agreed` names, only while `to` still leads
// to that file: TargetExists when something else is there now (both stay); Moved also
// when nothing is there any more.
MoveOutcome MoveFileReplacingOnly(const std::string& from, const std::string& to,
                                  const FileIdentity& agreed);
void RemoveFile(const std::string& path);
// True where the system keeps a file marked read-only from being replaced or deleted
// (Windows' Read-only attribute); a POSIX rename replaces a file whatever its mode.
[[nodiscard]] bool MarkedReadOnly(const std::string& path);
// Makes the names in folder dir durable (renames and creations done so far); true where
// the system has nothing more to do for it.
bool SyncFolder(const std::string& dir);

// "cannot write PATH: " and the system's text for the last error, for a failed write.
std::string CannotWrite(const std::string& path);

}  // namespace korbalind
