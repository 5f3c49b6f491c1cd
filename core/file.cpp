#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korbalind {

std::string ErrnoText() {
    return std::strerror(errno);
}

std::string CannotWrite(const std::string& path) {
    return "cannot write " + path + ": " + ErrnoText();
}

File::~File() {
    Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

Result<File> File::OpenWith(const std::string& path, int flags, const char* what) {
    // Non-blocking, so that opening a FIFO returns at once and can be refused.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return Error{std::string("cannot ") + what + " " + path + ": " + ErrnoText()};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const std::string error = ErrnoText();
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

Result<File> File::OpenRead(const std::string& path) {
    return OpenWith(path, O_RDONLY, "open");
}

Result<File> File::OpenReadWrite(const std::string& path) {
    return OpenWith(path, O_RDWR, "open for writing");
}

Result<File> File::CreateNew(const std::string& path) {
    return OpenWith(path, O_RDWR | O_CREAT | O_EXCL, "create");
}

std::size_t File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (fd_ >= 0 && done < out.size()) {
        const ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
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
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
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
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return Error{"cannot determine the size of " + path_ + ": " + ErrnoText()};
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::Sync() {
    return fd_ >= 0 && ::fsync(fd_) == 0;
}

Result<MemoryBytes> ReadWholeFile(const std::string& path, std::uint64_t maxBytes) {
    auto file = File::OpenRead(path);
    if (!file) {
        return Error{file.error()};
    }
    const auto size = file.value().Size();
    if (!size) {
        return Error{size.error()};
    }
    if (size.value() > maxBytes) {
        return Error{path + " is too large (" + std::to_string(size.value()) + " bytes; at most " +
                     std::to_string(maxBytes) + ")"};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.value()));
    if (file.value().ReadAt(0, bytes) != bytes.size()) {
        return Error{"cannot read " + path + ": " + ErrnoText()};
    }
    return MemoryBytes(std::move(bytes));
}

Result<std::uint64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Error{"cannot determine the size of " + path + ": " + ErrnoText()};
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void File::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace korbalind
