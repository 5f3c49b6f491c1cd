#include <windows.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/wide_text.h"
#include "core/win32_error.h"

namespace korbalind {
namespace {

HANDLE Native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr): a stored HANDLE
}

std::intptr_t Widened(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// Positional I/O: the offset travels in the OVERLAPPED record, the file has no cursor
// that two readers could share.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// As on POSIX, a file open here can be opened again (the upload completes its file
// through a second handle) and renamed over its target once written.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Names drawn before CreateUniqueFile gives up on a folder full of look-alikes.
constexpr int kUniqueNameAttempts = 100;

// Bounds one ReadFile/WriteFile call, whose count is 32 bits wide.
constexpr std::size_t kLargestCall = 1U << 30;

DWORD CallSize(std::size_t left) {
    return static_cast<DWORD>(left < kLargestCall ? left : kLargestCall);
}

// Antivirus, the indexer and OneDrive open a new or changed file for a moment; a rename
// or open they block is tried again for about this long.
constexpr auto kSharingRetryFor = std::chrono::seconds(2);
constexpr auto kSharingRetryPause = std::chrono::milliseconds(50);

bool SharingRefused(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Runs attempt until it succeeds, fails for another reason, or the retry time is over;
// the last error is the attempt's own.
template <typename Attempt>
bool RetriedWhileShared(Attempt attempt) {
    const auto until = std::chrono::steady_clock::now() + kSharingRetryFor;
    for (;;) {
        if (attempt()) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if (!SharingRefused(error) || std::chrono::steady_clock::now() >= until) {
            ::SetLastError(error);
            return false;
        }
        std::this_thread::sleep_for(kSharingRetryPause);
    }
}

}  // namespace

std::string LastFileErrorText() {
    return Win32ErrorText(::GetLastError());
}

Result<File> File::OpenWith(const std::string& path, Mode mode) {
    const DWORD access = mode == Mode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = mode == Mode::CreateNew ? CREATE_NEW : OPEN_EXISTING;
    const char* what = mode == Mode::Read        ? "open"
                       : mode == Mode::ReadWrite ? "open for writing"
                                                 : "create";
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Error{path + " is a folder, not a file"};
    }
    const HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), access, kShareAll, nullptr,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Error{std::string("cannot ") + what + " " + path + ": " + LastFileErrorText()};
    }
    // A pipe or a device (COM1, NUL) given as a file is refused, as on POSIX.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return Error{path + " is not a regular file (a pipe or device)"};
    }
    return File(Widened(handle), path);
}

std::size_t File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (is_open() && done < out.size()) {
        OVERLAPPED at = At(offset + done);
        DWORD n = 0;
        if (!::ReadFile(Native(handle_), out.data() + done, CallSize(out.size() - done), &n, &at) ||
            n == 0) {
            break;  // ERROR_HANDLE_EOF past the end, like a short read
        }
        done += n;
    }
    return done;
}

bool File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (is_open() && done < bytes.size()) {
        OVERLAPPED at = At(offset + done);
        DWORD n = 0;
        if (!::WriteFile(Native(handle_), bytes.data() + done, CallSize(bytes.size() - done), &n,
                         &at) ||
            n == 0) {
            return false;
        }
        done += n;
    }
    return done == bytes.size();
}

Result<std::uint64_t> File::Size() const {
    LARGE_INTEGER size{};
    if (!is_open() || !::GetFileSizeEx(Native(handle_), &size)) {
        return Error{"cannot determine the size of " + path_ + ": " + LastFileErrorText()};
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::Sync() {
    return is_open() && ::FlushFileBuffers(Native(handle_)) != 0;
}

void File::Close() {
    if (is_open()) {
        ::CloseHandle(Native(handle_));
        handle_ = kNoHandle;
    }
}

Result<std::uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) {
        return Error{"cannot determine the size of " + path + ": " + LastFileErrorText()};
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Result<File> CreateUniqueFile(const std::string& dir, const std::string& stem,
                              const std::string& suffix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const std::string namePrefix = dir + "\\" + stem;
    // CREATE_NEW fails on an existing name, so a name another program took is retried.
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        std::string unique(6, 'x');
        for (char& c : unique) {
            c = kLetters[pick(random)];
        }
        std::string path = namePrefix;
        path += unique;
        path += suffix;
        const HANDLE handle =
            ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return File(Widened(handle), path);
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    return Error{"cannot create a file in " + dir + ": " + LastFileErrorText()};
}

MoveOutcome MoveFileKeepingTarget(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target appeared meanwhile.
    const std::wstring source = WideFromUtf8(from);
    const std::wstring target = WideFromUtf8(to);
    if (RetriedWhileShared([&] {
            return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        })) {
        return MoveOutcome::Moved;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveOutcome::TargetExists
                                                                       : MoveOutcome::Failed;
}

std::size_t NameLimit(const std::string&) {
    return MAX_PATH - 5;  // NTFS and FAT take 255 characters
}

void FileIdentity::Release() {
    if (holder_ != -1) {
        ::CloseHandle(Native(holder_));
        holder_ = -1;
    }
}

FileIdentity::Kind FileIdentity::KindAt(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Kind::Nothing;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Kind::SymbolicLink;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Other : Kind::RegularFile;
}

namespace {

// The name itself, a link or junction not followed; access as asked, never a sharing
// mode that would stop another program.
HANDLE OpenNameItself(const std::string& path, DWORD access, DWORD share) {
    return ::CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool RegularFileFacts(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
               0 &&
           ::GetFileType(handle) == FILE_TYPE_DISK;
}

// Renames the open file to `to` (never replacing a file there).
bool RenameOnce(HANDLE handle, const std::string& to) {
    const std::wstring name = WideFromUtf8(to);
    if (name.empty()) {
        return false;
    }
    // FILE_RENAME_INFO ends in the name's first character; the rest follows it.
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
    std::copy(name.begin(), name.end(), info->FileName);
    return ::SetFileInformationByHandle(handle, FileRenameInfo, info,
                                        static_cast<DWORD>(buffer.size())) != 0;
}

bool RenameByHandle(HANDLE handle, const std::string& to) {
    return RetriedWhileShared([&] { return RenameOnce(handle, to); });
}

bool MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Puts the user's file, renamed aside through handle, back under its own name; keeps the
// error that made the replacement fail for the caller's text.
void PutBack(HANDLE handle, const std::string& to) {
    const DWORD error = ::GetLastError();
    (void)MarkForDeletion(handle, false);
    (void)RenameByHandle(handle, to);
    ::SetLastError(error);
}

}  // namespace

Result<FileIdentity> FileIdentity::Of(const std::string& path) {
    const HANDLE handle = OpenNameItself(path, FILE_READ_ATTRIBUTES, kShareAll);
    if (handle == INVALID_HANDLE_VALUE) {
        return Error{"cannot look at " + path + ": " + LastFileErrorText()};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!RegularFileFacts(handle, info)) {
        ::CloseHandle(handle);
        return Error{path + " is not a regular file"};
    }
    // Not kept open: an open handle would stop others from deleting or replacing the file
    // (its name stays taken while a deletion is pending), and NTFS file indexes carry a
    // sequence number, so an index is not handed on to a new file anyway.
    ::CloseHandle(handle);
    FileIdentity identity;
    identity.volume_ = info.dwVolumeSerialNumber;
    identity.indexHigh_ = info.nFileIndexHigh;
    identity.indexLow_ = info.nFileIndexLow;
    return identity;
}

bool FileIdentity::IsAt(const std::string& path) const {
    const HANDLE handle = OpenNameItself(path, FILE_READ_ATTRIBUTES, kShareAll);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = RegularFileFacts(handle, info) && info.dwVolumeSerialNumber == volume_ &&
                      info.nFileIndexHigh == indexHigh_ && info.nFileIndexLow == indexLow_;
    ::CloseHandle(handle);
    return same;
}

Result<FileStamp> StampOf(const std::string& path) {
    const HANDLE handle =
        ::CreateFileW(WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Error{"cannot look at " + path + ": " + LastFileErrorText()};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) {
        return Error{"cannot look at " + path + ": " + LastFileErrorText()};
    }
    const auto high = [](DWORD h, DWORD l) { return (static_cast<std::uint64_t>(h) << 32) | l; };
    return FileStamp{info.dwVolumeSerialNumber, high(info.nFileIndexHigh, info.nFileIndexLow),
                     high(info.nFileSizeHigh, info.nFileSizeLow),
                     static_cast<std::int64_t>(high(info.ftLastWriteTime.dwHighDateTime,
                                                    info.ftLastWriteTime.dwLowDateTime))};
}

MoveOutcome MoveFileReplacingOnly(const std::string& from, const std::string& to,
                                  const FileIdentity& agreed) {
    // Held without FILE_SHARE_DELETE, the file at `to` can be neither renamed nor deleted
    // by anyone else while it is looked at and marked for deletion.
    HANDLE target = INVALID_HANDLE_VALUE;
    (void)RetriedWhileShared([&] {
        target =
            OpenNameItself(to, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
        return target != INVALID_HANDLE_VALUE;
    });
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return MoveFileKeepingTarget(from, to);  // the agreed file is gone
        }
        return MoveOutcome::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = RegularFileFacts(target, info) && agreed.IsAt(to);
    if (!same) {
        ::CloseHandle(target);
        return MoveOutcome::TargetExists;
    }
    // Marked read-only since the user's leave: it is not deleted behind that mark.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::CloseHandle(target);
        ::SetLastError(ERROR_FILE_READ_ONLY);
        return MoveOutcome::Failed;
    }
    // The agreed file may be open elsewhere, so deleting it would keep its name until
    // then: it is renamed aside through this handle and marked for deletion, both undone
    // while the handle is open if the new file cannot take its name. Only the last step,
    // the handle's close, deletes it.
    if (!RenameByHandle(target, from + "~")) {
        ::CloseHandle(target);
        return MoveOutcome::Failed;
    }
    if (!MarkForDeletion(target, true)) {
        PutBack(target, to);
        ::CloseHandle(target);
        return MoveOutcome::Failed;
    }
    const MoveOutcome moved = MoveFileKeepingTarget(from, to);
    if (moved != MoveOutcome::Moved) {
        PutBack(target, to);
    }
    ::CloseHandle(target);
    return moved;
}

bool SyncFolder(const std::string&) {
    return true;  // every move above is made with MOVEFILE_WRITE_THROUGH
}

bool MarkedReadOnly(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void RemoveFile(const std::string& path) {
    ::DeleteFileW(WideFromUtf8(path).c_str());
}

}  // namespace korbalind
