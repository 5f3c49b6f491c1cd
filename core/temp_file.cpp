/*
 * Saves a file by writing it under a temporary name in the target's folder and renaming it once
 * its data is flushed. A non-empty tempPath_ means that the object still owes that file a fate:
 * Commit, KeepBeside and Discard each settle it and clear the path, and the destructor discards
 * what is left. WriteWholeFile runs the whole sequence for bytes in memory, noting the identity of
 * an existing file first so that Commit replaces no other. LeftoversBeside finds temporary files
 * by rebuilding the same name pattern.
 */
#include "core/temp_file.h"

#include <filesystem>
#include <optional>
#include <span>

#include "core/fs_path.h"

namespace korbalind {
namespace {

constexpr std::string_view kTempSuffix = ".part";
// Room kept for the name a replacement moves the old file to (temporary name + "~").
constexpr std::size_t kAsideRoom = 1;

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::filesystem::path p = FsPath(path);
    const std::string dir = Utf8Path(p.parent_path());
    // A bare "a.bin" gets the folder ".", while "up/" gives an empty name, which the callers take
    // as a folder or as nothing to look for.
    return {dir.empty() ? "." : dir, Utf8Path(p.filename())};
}

// Cuts text to at most n bytes without splitting a UTF-8 character.
std::string CutAtCharacter(const std::string& text, std::size_t n) {
    if (text.size() <= n) {
        return text;
    }
    // text[end] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut
    // would fall inside a character. "aé" cut at 2 has 0xA9 there, so end drops to 1 and "a"
    // remains.
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return text.substr(0, end);
}

// "NAME." where it fits, so that the temporary name always fits the folder's limit:
// every name legal for the target works.
std::string TempStem(const std::string& dir, const std::string& name) {
    // The final 1 is the dot after the name. With six unique letters this is 6 + 5 + 1 + 1 = 13,
    // so a limit of 255 leaves 242 bytes for the name.
    const std::size_t fixed = kUniqueLetters + kTempSuffix.size() + kAsideRoom + 1;
    const std::size_t limit = NameLimit(dir);
    const std::size_t room = limit > fixed ? limit - fixed : 1;
    return CutAtCharacter(name, room) + ".";
}

std::string StatusText(MoveOutcome outcome, const std::string& target, bool replacing) {
    if (outcome == MoveOutcome::TargetExists) {
        return replacing ? target + " was replaced by another file meanwhile; that file was kept"
                         : target + " appeared meanwhile; it was kept";
    }
    // Reads the system's last error, so call this straight after the failed move, before another
    // system call can overwrite it.
    return "cannot save " + target + ": " + LastFileErrorText();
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
    // A moved-from string may keep its text; cleared, it stops the other object's destructor from
    // deleting the file that now belongs here.
    other.tempPath_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    // Without this test a self-move would discard the object's own file.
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
    auto file = CreateUniqueFile(dir, TempStem(dir, name), std::string(kTempSuffix));
    if (!file) {
        return Error{file.error()};
    }
    // Copied out before the File holding it is moved from on the next line.
    std::string tempPath = file.value().path();
    return TempFile(std::move(file.value()), std::move(tempPath), target);
}

Status TempFile::Commit(const FileIdentity* replaceable) {
    if (tempPath_.empty()) {
        return Error{"nothing to save"};
    }
    if (!file_.Sync()) {
        return Error{CannotWrite(tempPath_)};
    }
    file_.Close();
    const MoveOutcome moved = replaceable != nullptr
                                  ? MoveFileReplacingOnly(tempPath_, target_, *replaceable)
                                  : MoveFileKeepingTarget(tempPath_, target_);
    if (moved != MoveOutcome::Moved) {
        // tempPath_ stays set here, so the caller can still use KeepBeside; otherwise the
        // destructor removes the file.
        return Error{StatusText(moved, target_, replaceable != nullptr)};
    }
    // The file now bears its target name. A failed folder flush below returns an error but does
    // not undo the move.
    tempPath_.clear();
    // Success is reported only once the new name itself is on disk.
    if (!SyncFolder(SplitPath(target_).first)) {
        return Error{"saved " + target_ +
                     ", but its folder could not be flushed to disk: " + LastFileErrorText()};
    }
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
    if (tempPath_.empty()) {
        file_.Close();
        return Error{"nothing to keep"};
    }
    // What is reported as kept must be on disk, data and name alike (a failed commit
    // has flushed and closed it already).
    const bool synced = !file_.is_open() || file_.Sync();
    file_.Close();
    if (!synced) {
        return Release("cannot flush what arrived to disk: " + LastFileErrorText());
    }
    constexpr int kNames = 100;
    // Tries TARGET + suffix, then ".1" to ".99". Only a taken name leads to the next one; another
    // failure ends the search at once.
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
            (void)SyncFolder(SplitPath(name).first);
            return name;
        }
        if (moved == MoveOutcome::Failed) {
            return Release("cannot keep what arrived as " + name + ": " + LastFileErrorText());
        }
    }
    return Release("cannot keep what arrived: " + target_ + suffix + " and " +
                   std::to_string(kNames - 1) + " numbered names are taken");
}

// The callers build `why`, with its system error text, before the folder flush here can change
// that error. The message must also be composed before tempPath_ is cleared, and the clearing is
// what keeps the destructor from deleting the file.
Error TempFile::Release(const std::string& why) {
    // What arrived is never deleted: it stays under its temporary name.
    (void)SyncFolder(SplitPath(tempPath_).first);
    Error error{why + " (it stays in " + tempPath_ + ")"};
    tempPath_.clear();
    return error;
}

std::vector<std::string> LeftoversBeside(const std::string& target) {
    const auto [dir, name] = SplitPath(target);
    std::vector<std::string> found;
    if (name.empty()) {
        return found;
    }
    // Cut by the same rule as in CreateBeside, so the leftovers of a long, shortened name are
    // matched too.
    const std::string stem = TempStem(dir, name);
    std::error_code ec;
    // A folder that cannot be opened gives an end iterator through ec, and so an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(dir), ec)) {
        const std::string candidate = Utf8Path(entry.path().filename());
        std::string_view rest(candidate);
        if (!rest.starts_with(stem)) {
            continue;
        }
        rest.remove_prefix(stem.size());
        if (rest.ends_with("~")) {
            rest.remove_suffix(1);  // an earlier file moved aside by a replacement
        }
        // For target "a.bin", "a.bin.k3x9q2.part" leaves "k3x9q2.part", 6 + 5 characters, and
        // matches. The letters themselves are not checked.
        if (rest.size() == kUniqueLetters + kTempSuffix.size() && rest.ends_with(kTempSuffix)) {
            found.push_back(Utf8Path(entry.path()));
        }
    }
    return found;
}

Status WriteWholeFile(const std::string& path, const std::string_view bytes, bool replace) {
    std::optional<FileIdentity> replaceable;
    switch (FileIdentity::KindAt(path)) {
        case FileIdentity::Kind::Nothing:
            break;
        case FileIdentity::Kind::SymbolicLink:
            return Error{path + " is a symbolic link; name the file itself"};
        case FileIdentity::Kind::Other:
            return Error{path + " is not a regular file; it was kept"};
        case FileIdentity::Kind::RegularFile:
            if (!replace) {
                return Error{path + " exists; it was kept"};
            }
            // Taken before anything is written, so that Commit compares the target with the file
            // found now, not with one put there during the write.
            if (auto identity = FileIdentity::Of(path)) {
                replaceable.emplace(std::move(identity.value()));
            } else {
                return Error{identity.error()};
            }
            break;
    }
    auto temp = TempFile::CreateBeside(path);
    if (!temp) {
        return Error{temp.error()};
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!temp.value().file().WriteAt(0, std::span<const std::uint8_t>(data, bytes.size()))) {
        // Returning here destroys temp, which removes the partly written file.
        return Error{CannotWrite(temp.value().path())};
    }
    // With null, a file that appeared at path since the check above is kept and the commit fails.
    return temp.value().Commit(replaceable ? &*replaceable : nullptr);
}

}  // namespace korbalind
