#include "cli/trace_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/fs_path.h"

namespace korbalind::cli {

void TraceWriter::Begin(File file) {
    const std::lock_guard lock(mutex_);
    file_ = std::move(file);
    start_ = std::chrono::steady_clock::now();
}

void TraceWriter::Write(serial::Port::Direction direction, std::span<const std::uint8_t> bytes) {
    std::string line = direction == serial::Port::Direction::Sent ? ">" : "<";
    for (const std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(b));
        line += hex;
    }
    Append(line);
}

std::string TraceWriter::Failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
}

void TraceWriter::Append(const std::string& body) {
    const std::lock_guard lock(mutex_);
    if (!file_.is_open() || !failure_.empty()) {
        return;  // after a failed write nothing more, so that no line is missing inside
    }
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%11.6f ", t);
    const std::string line = stamp + body + '\n';
    const auto* data = reinterpret_cast<const std::uint8_t*>(line.data());
    if (file_.WriteAt(offset_, {data, line.size()})) {
        offset_ += line.size();
    } else {
        failure_ = CannotWrite(file_.path());
    }
}

namespace {

// True when both names lead to one file, or would once created.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const std::filesystem::path pathA = FsPath(a);
    const std::filesystem::path pathB = FsPath(b);
    if (std::filesystem::equivalent(pathA, pathB, ec)) {
        return true;
    }
    // Absolute first: a relative name that does not exist yet stays relative otherwise,
    // and "./out.dld" would not meet "out.dld".
    const auto canonicalA =
        std::filesystem::weakly_canonical(std::filesystem::absolute(pathA, ec), ec);
    if (ec) {
        return false;
    }
    const auto canonicalB =
        std::filesystem::weakly_canonical(std::filesystem::absolute(pathB, ec), ec);
    return !ec && canonicalA == canonicalB;
}

// True when both names lie in one folder and differ only in the case of ASCII letters:
// a USB stick (FAT, exFAT) takes them for one file, and its FUSE drivers even give the
// two spellings different inode numbers, so no identity check can see it.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    std::error_code ec;
    const auto pathA =
        std::filesystem::weakly_canonical(std::filesystem::absolute(FsPath(a), ec), ec);
    const auto pathB =
        std::filesystem::weakly_canonical(std::filesystem::absolute(FsPath(b), ec), ec);
    if (ec || pathA.parent_path() != pathB.parent_path()) {
        return false;
    }
    const std::string nameA = Utf8Path(pathA.filename());
    const std::string nameB = Utf8Path(pathB.filename());
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::ranges::equal(nameA, nameB, {}, lower, lower);
}

}  // namespace

// The trace file is checked with the other files, before the port is opened: it never
// names the image or the upload file, and an existing file is replaced only with --force.
std::optional<std::string> TraceRefusal(const TransferOptions& options) {
    if (NamesHiddenStream(options.trace)) {
        return "the trace file " + options.trace + kHiddenStreamRefusal;
    }
    if (SameFile(options.trace, options.file)) {
        return "--trace " + options.trace + " names " + options.file +
               " itself; choose another file for the trace";
    }
    if (SameNameIgnoringCase(options.trace, options.file)) {
        return "--trace " + options.trace + " and " + options.file +
               " differ only in case, and a USB stick takes them for one file; choose "
               "another file for the trace";
    }
    switch (FileIdentity::KindAt(options.trace)) {
        case FileIdentity::Kind::Nothing:
            return std::nullopt;
        case FileIdentity::Kind::SymbolicLink:
            return "the trace file " + options.trace + " is a symbolic link; name the file itself";
        case FileIdentity::Kind::Other:
            return "the trace file " + options.trace + " is not a regular file";
        case FileIdentity::Kind::RegularFile:
            break;
    }
    if (!options.force) {
        return "the trace file " + options.trace +
               " exists; it was kept (use --force to replace it)";
    }
    // Windows: --force does not take away a mark somebody set to keep the file (and the
    // replacement would fail with no better word than "File exists").
    if (MarkedReadOnly(options.trace)) {
        return "the trace file " + options.trace +
               " is marked read-only; clear Read-only in its Properties or choose another name";
    }
    return std::nullopt;
}

// Creates the trace file once the run's checks have passed: never through a symbolic
// link, never into a file that appeared after the check.
Status BeginTrace(const TransferOptions& options, TraceWriter& trace) {
    if (options.force && FileIdentity::KindAt(options.trace) == FileIdentity::Kind::RegularFile) {
        RemoveFile(options.trace);  // the user agreed to replace it
    }
    auto file = File::CreateNew(options.trace);
    if (!file) {
        return Error{"cannot create the trace file: " + file.error()};
    }
    // A folder that ignores case (a USB stick) makes "TRACE.DLD" and "trace.dld" one file:
    // only now that the trace exists can that be seen.
    std::error_code ec;
    if (std::filesystem::equivalent(FsPath(options.trace), FsPath(options.file), ec)) {
        file.value().Close();
        RemoveFile(options.trace);
        return Error{"--trace " + options.trace + " names " + options.file +
                     " itself; choose another file for the trace"};
    }
    trace.Begin(std::move(file.value()));
    return Ok();
}

}  // namespace korbalind::cli
