#include "core/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <vector>

namespace korbalind {
namespace {

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

TempFile::TempFile(File file, std::string tempPath, std::string target)
    : file_(std::move(file)), tempPath_(std::move(tempPath)), target_(std::move(target)) {}

TempFile::~TempFile() {
    Discard();
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)),
      tempPath_(std::move(other.tempPath_)),
      target_(std::move(other.target_)) {
    other.tempPath_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Discard();
        file_ = std::move(other.file_);
        tempPath_ = std::move(other.tempPath_);
        target_ = std::move(other.target_);
        other.tempPath_.clear();
    }
    return *this;
}

Result<TempFile> TempFile::CreateBeside(const std::string& target) {
    const auto [dir, name] = SplitPath(target);
    if (name.empty()) {
        return Error{"'" + target + "' names a folder, not a file"};
    }
    std::string pattern = dir + "/." + name + ".XXXXXX.part";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        return Error{"cannot create a file in " + dir + ": " + ErrnoText()};
    }
    ::fchmod(fd, 0644);  // mkstemp makes it private; an image is an ordinary file
    ::close(fd);
    std::string tempPath(buffer.data());
    auto file = File::OpenReadWrite(tempPath);
    if (!file) {
        ::unlink(tempPath.c_str());
        return Error{file.error()};
    }
    return TempFile(std::move(file.value()), tempPath, target);
}

Status TempFile::Commit(bool replace) {
    if (tempPath_.empty()) {
        return Error{"nothing to save"};
    }
    if (!file_.Sync()) {
        return Error{CannotWrite(tempPath_)};
    }
    file_.Close();
    if (replace) {
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return Error{target_ + " is not a regular file; it was kept"};
        }
        if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
            return Error{"cannot move the new file to " + target_ + ": " + ErrnoText()};
        }
    } else {
        // link() refuses an existing target, so a file that appeared meanwhile survives.
        if (::link(tempPath_.c_str(), target_.c_str()) != 0) {
            return Error{errno == EEXIST ? target_ + " appeared meanwhile; it was kept"
                                         : "cannot save " + target_ + ": " + ErrnoText()};
        }
        ::unlink(tempPath_.c_str());
    }
    tempPath_.clear();
    return Ok();
}

void TempFile::Discard() {
    file_.Close();
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

Result<std::string> TempFile::KeepBeside(const std::string& suffix) {
    file_.Close();
    if (tempPath_.empty()) {
        return Error{"nothing to keep"};
    }
    constexpr int kNames = 100;
    for (int n = 0; n < kNames; ++n) {
        // Appended rather than "." + std::to_string(n): GCC 12 at -O3 warns (-Wrestrict)
        // about its own std::string code for that form.
        std::string name = target_ + suffix;
        if (n > 0) {
            name.append(".").append(std::to_string(n));
        }
        // link() never replaces a file: an earlier partial or a user's file stays.
        if (::link(tempPath_.c_str(), name.c_str()) == 0) {
            ::unlink(tempPath_.c_str());
            tempPath_.clear();
            return name;
        }
        if (errno != EEXIST) {
            return Release("cannot keep what arrived as " + name + ": " + ErrnoText());
        }
    }
    return Release("cannot keep what arrived: " + target_ + suffix + " and " +
                   std::to_string(kNames - 1) + " numbered names are taken");
}

Error TempFile::Release(const std::string& why) {
    // What arrived is never deleted: it stays under its temporary name.
    Error error{why + " (it stays in " + tempPath_ + ")"};
    tempPath_.clear();
    return error;
}

Status WriteWholeFile(const std::string& path, const std::string_view bytes, bool replace) {
    auto temp = TempFile::CreateBeside(path);
    if (!temp) {
        return Error{temp.error()};
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!temp.value().file().WriteAt(0, std::span<const std::uint8_t>(data, bytes.size()))) {
        return Error{CannotWrite(temp.value().path())};
    }
    return temp.value().Commit(replace);
}

}  // namespace korbalind
