#include <fcntl.h>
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

bool MoveFileReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

MoveOutcome MoveFileKeepingTarget(const std::string& from, const std::string& to) {
    // link() refuses an existing target, so a file that appeared meanwhile survives.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? MoveOutcome::TargetExists : MoveOutcome::Failed;
    }
    ::unlink(from.c_str());
    return MoveOutcome::Moved;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace korbalind
