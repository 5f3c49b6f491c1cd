// What the file layer builds on the platform's files (file_posix.cpp, file_win32.cpp).
#include "core/file.h"

namespace korbalind {

File::~File() {
    Close();
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    // Leaves one owner of the handle, so the destructor of other closes nothing.
    other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
    // A self-move would otherwise close the handle and then keep its stale number.
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = kNoHandle;
    }
    return *this;
}

Result<File> File::OpenRead(const std::string& path) {
    return OpenWith(path, Mode::Read);
}

Result<File> File::OpenReadWrite(const std::string& path) {
    return OpenWith(path, Mode::ReadWrite);
}

Result<File> File::CreateNew(const std::string& path) {
    return OpenWith(path, Mode::CreateNew);
}

std::string CannotWrite(const std::string& path) {
    std::string text = "cannot write ";
    // The text comes from the system's last error, so call this before another system call can
    // replace it.
    text.append(path).append(": ").append(LastFileErrorText());
    return text;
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
    // Tested before the buffer is allocated, so an oversized file costs no memory; a file of
    // exactly maxBytes is accepted.
    if (size.value() > maxBytes) {
        return Error{path + " is too large (" + std::to_string(size.value()) + " bytes; at most " +
                     std::to_string(maxBytes) + ")"};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.value()));
    // A file that shrank after Size() gives a short read and fails here; one that grew is cut at
    // the earlier size. An empty file passes, as 0 equals 0.
    if (file.value().ReadAt(0, bytes) != bytes.size()) {
        return Error{"cannot read " + path + ": " + LastFileErrorText()};
    }
    return MemoryBytes(std::move(bytes));
}

// The system's handle is released by each system's Release.
FileIdentity::~FileIdentity() {
    Release();
}

FileIdentity::FileIdentity(FileIdentity&& other) noexcept
    : volume_(other.volume_),
      indexHigh_(other.indexHigh_),
      indexLow_(other.indexLow_),
      holder_(other.holder_) {
    // The numbers stay behind in other, but without the holder nothing there keeps the file open.
    other.holder_ = -1;
}

FileIdentity& FileIdentity::operator=(FileIdentity&& other) noexcept {
    if (this != &other) {
        // Must come before holder_ is overwritten, or the file held so far would stay open.
        Release();
        volume_ = other.volume_;
        indexHigh_ = other.indexHigh_;
        indexLow_ = other.indexLow_;
        holder_ = other.holder_;
        other.holder_ = -1;
    }
    return *this;
}

}  // namespace korbalind
