#include "core/temp_file.h"

#include <filesystem>
#include <span>

namespace korbalind {
namespace {

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string dir = p.parent_path().string();
    return {dir.empty() ? "." : dir, p.filename().string()};
}

// True when something other than a regular file (a folder, a link, a device) has the name.
bool HoldsOtherThanAFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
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
    auto file = CreateUniqueFile(dir, "." + name + ".", ".part");
    if (!file) {
        return Error{file.error()};
    }
    std::string tempPath = file.value().path();
    return TempFile(std::move(file.value()), std::move(tempPath), target);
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
        if (HoldsOtherThanAFile(target_)) {
            return Error{target_ + " is not a regular file; it was kept"};
        }
        if (!MoveFileReplacing(tempPath_, target_)) {
            return Error{"cannot move the new file to " + target_ + ": " + LastFileErrorText()};
        }
    } else {
        switch (MoveFileKeepingTarget(tempPath_, target_)) {
            case MoveOutcome::Moved:
                break;
            case MoveOutcome::TargetExists:
                return Error{target_ + " appeared meanwhile; it was kept"};
            case MoveOutcome::Failed:
                return Error{"cannot save " + target_ + ": " + LastFileErrorText()};
        }
    }
    tempPath_.clear();
    return Ok();
}

void TempFile::Discard() {
    file_.Close();
    if (!tempPath_.empty()) {
        RemoveFile(tempPath_);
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
        // Never replacing a file: an earlier partial or a user's file stays.
        const MoveOutcome moved = MoveFileKeepingTarget(tempPath_, name);
        if (moved == MoveOutcome::Moved) {
            tempPath_.clear();
            return name;
        }
        if (moved == MoveOutcome::Failed) {
            return Release("cannot keep what arrived as " + name + ": " + LastFileErrorText());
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
