#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/file.h"

namespace korbalind {
namespace {

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

std::string LastFileErrorText() {
    return std::strerror(errno);
}

Result<File> File::OpenWith(const std::string& path, Mode mode) {
    const int flags = mode == Mode::Read        ? O_RDONLY
                      : mode == Mode::ReadWrite ? O_RDWR
                                                : O_RDWR | O_CREAT | O_EXCL;
    const char* what = mode == Mode::Read        ? "open"
                       : mode == Mode::ReadWrite ? "open for writing"
                                                 : "create";
    // Non-blocking, so that opening a FIFO returns at once and can be refused.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return Error{std::string("cannot ") + what + " " + path + ": " + LastFileErrorText()};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const std::string error = LastFileErrorText();
        ::close(fd);
        return Error{std::string("cannot ") + what + " " + path + ": " + error};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{path + (S_ISDIR(st.st_mode) ? " is a folder, not a file"
                                                 : " is not a regular file (a FIFO, device "
                                                   "or socket)")};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return File(fd, path);
}

std::size_t File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (is_open() && done < out.size()) {
        const ssize_t n = ::pread(Fd(handle_), out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (is_open() && done < bytes.size()) {
        const ssize_t n = ::pwrite(Fd(handle_), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
}

Result<std::uint64_t> File::Size() const {
    struct stat st {};
    if (!is_open() || ::fstat(Fd(handle_), &st) != 0) {
        return Error{"cannot determine the size of " + path_ + ": " + LastFileErrorText()};
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::Sync() {
    return is_open() && ::fsync(Fd(handle_)) == 0;
}

void File::Close() {
    if (is_open()) {
        ::close(Fd(handle_));
        handle_ = kNoHandle;
    }
}

Result<std::uint64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Error{"cannot determine the size of " + path + ": " + LastFileErrorText()};
    }
    return static_cast<std::uint64_t>(st.st_size);
}

Result<File> CreateUniqueFile(const std::string& dir, const std::string& stem,
                              const std::string& suffix) {
    const std::string pattern = dir + "/" + stem + "XXXXXX" + suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return Error{"cannot create a file in " + dir + ": " + LastFileErrorText()};
    }
    ::fchmod(fd, 0644);  // mkstemp makes it private; an image is an ordinary file
    return File(fd, std::string(buffer.data()));
}

std::size_t NameLimit(const std::string& dir) {
    constexpr std::size_t kUsualLimit = 255;
    const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kUsualLimit;
}

void FileIdentity::Release() {
    if (holder_ >= 0) {
        ::close(Fd(holder_));
        holder_ = -1;
    }
}

FileIdentity::Kind FileIdentity::KindAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return Kind::Nothing;
    }
    return S_ISREG(st.st_mode)   ? Kind::RegularFile
           : S_ISLNK(st.st_mode) ? Kind::SymbolicLink
                                 : Kind::Other;
}

Result<FileIdentity> FileIdentity::Of(const std::string& path) {
    // O_PATH needs no read permission and opens nothing a FIFO could block on; with
    // O_NOFOLLOW a link is opened as itself, and refused below.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return Error{"cannot look at " + path + ": " + LastFileErrorText()};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{path + " is not a regular file"};
    }
    FileIdentity identity;
    identity.volume_ = static_cast<std::uint64_t>(st.st_dev);
    identity.indexLow_ = static_cast<std::uint64_t>(st.st_ino);
    identity.holder_ = fd;
    return identity;
}

bool FileIdentity::IsAt(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_dev) == volume_ &&
           static_cast<std::uint64_t>(st.st_ino) == indexLow_;
}

Result<FileStamp> StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Error{"cannot look at " + path + ": " + LastFileErrorText()};
    }
    constexpr std::int64_t kNsPerSecond = 1000000000;
    return FileStamp{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec};
}

namespace {

// The file system cannot do this kind of rename or link at all (FAT and exFAT refuse
// hard links with EPERM; the exFAT FUSE driver refuses rename flags with EINVAL).
bool NotSupportedHere(int error) {
    // EOPNOTSUPP is ENOTSUP on Linux.
    return error == EPERM || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EMLINK;
}

MoveOutcome OutcomeOf(int error) {
    return error == EEXIST || error == ENOTEMPTY ? MoveOutcome::TargetExists : MoveOutcome::Failed;
}

// Where neither a link nor a no-replace rename works: the name is reserved with an
// exclusive create, which every file system honours, and the file renamed over that
// reservation, which is ours.
MoveOutcome MoveOverReservation(const std::string& from, const std::string& to) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return OutcomeOf(errno);
    }
    struct stat reserved {};
    const bool known = ::fstat(fd, &reserved) == 0;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return MoveOutcome::Moved;
    }
    const int error = errno;
    struct stat now {};
    if (known && ::lstat(to.c_str(), &now) == 0 && now.st_dev == reserved.st_dev &&
        now.st_ino == reserved.st_ino) {
        ::unlink(to.c_str());  // only our own empty reservation
    }
    errno = error;
    return MoveOutcome::Failed;
}

}  // namespace

MoveOutcome MoveFileKeepingTarget(const std::string& from, const std::string& to) {
    // link() refuses an existing target, so a file that appeared meanwhile survives.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return MoveOutcome::Moved;
    }
    if (!NotSupportedHere(errno)) {
        return OutcomeOf(errno);
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveOutcome::Moved;
    }
    if (!NotSupportedHere(errno)) {
        return OutcomeOf(errno);
    }
    return MoveOverReservation(from, to);
}

namespace {

// Without an atomic exchange: the file at `to` is first moved to `aside` (beside it),
// looked at there, and put back when it is not the agreed one.
MoveOutcome ReplaceByMovingAside(const std::string& from, const std::string& to,
                                 const FileIdentity& agreed) {
    const std::string aside = from + "~";
    switch (MoveFileKeepingTarget(to, aside)) {
        case MoveOutcome::Moved:
            break;
        case MoveOutcome::TargetExists:
            return MoveOutcome::Failed;
        case MoveOutcome::Failed:
            return errno == ENOENT ? MoveFileKeepingTarget(from, to) : MoveOutcome::Failed;
    }
    if (!agreed.IsAt(aside)) {
        // Another file took the name meanwhile: it goes back; if yet another one came in
        // between, it stays visible beside the target under the aside name.
        return MoveFileKeepingTarget(aside, to) == MoveOutcome::Moved ? MoveOutcome::TargetExists
                                                                      : MoveOutcome::Failed;
    }
    const MoveOutcome moved = MoveFileKeepingTarget(from, to);
    if (moved == MoveOutcome::Moved) {
        ::unlink(aside.c_str());
    }
    return moved;
}

}  // namespace

MoveOutcome MoveFileReplacingOnly(const std::string& from, const std::string& to,
                                  const FileIdentity& agreed) {
    // The exchange is atomic: nothing at `to` is ever lost, whatever runs meanwhile.
    // Afterwards `from` names what was at `to`, which is either the agreed file (deleted
    // now, as agreed) or another one, which is exchanged back.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        if (agreed.IsAt(from)) {
            ::unlink(from.c_str());
            return MoveOutcome::Moved;
        }
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            return MoveOutcome::TargetExists;
        }
        return MoveOutcome::Failed;
    }
    if (errno == ENOENT) {
        return MoveFileKeepingTarget(from, to);  // the agreed file is gone: nothing to lose
    }
    if (!NotSupportedHere(errno)) {
        return MoveOutcome::Failed;
    }
    return ReplaceByMovingAside(from, to, agreed);
}

bool SyncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP ||
                        errno == ENOSYS;
    ::close(fd);
    return synced;
}

bool MarkedReadOnly(const std::string&) {
    return false;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace korbalind
