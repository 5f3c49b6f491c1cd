/*
 * Keeps passes in a job log file on this computer while the server cannot take them, and later
 * moves them into another JobStore. Keep opens the file on first use, while Rows and SendTo find
 * nothing until it is open. The count is read again from the file after rows are written or sent,
 * and the file's device and inode are remembered so that Missing can tell when it was removed or
 * replaced. TakeInSpool runs one whole turn on a spool left behind and reports the outcome to the
 * log.
 */
#include "jobs/spool.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/fs_path.h"
#include "jobs/pass_columns.h"

namespace korbalind::jobs {

// The error code overload makes a failed lookup count as no spool instead of throwing.
bool Spool::Exists() const {
    std::error_code missing;
    return std::filesystem::exists(FsPath(path_), missing);
}

// log_ is set only once the file has opened and listed, so a failed call leaves the spool closed
// and the next call tries again.
Status Spool::Open() {
    if (log_) {
        return Ok();
    }
    auto opened = JobLog::Open(path_);
    if (!opened) {
        return Error{opened.error()};
    }
    auto rows = opened.value()->List("");
    if (!rows) {
        return Error{rows.error()};
    }
    held_ = rows.value().size();
    log_ = std::move(opened.value());
    struct stat file {};
    if (::stat(path_.c_str(), &file) == 0) {
        device_ = static_cast<std::uint64_t>(file.st_dev);
        inode_ = static_cast<std::uint64_t>(file.st_ino);
    }
    return Ok();
}

// Needs an open log_; when the listing fails, the earlier count stands.
void Spool::Recount() {
    if (auto rows = log_->List(""); rows) {
        held_ = rows.value().size();
    }
}

Status Spool::Keep(const std::vector<PassRecord>& rows) {
    if (auto opened = Open(); !opened) {
        return opened;
    }
    if (auto kept = log_->PutAll(rows); !kept) {
        return kept;
    }
    Recount();
    return Ok();
}

std::vector<PassRecord> Spool::Rows() {
    std::vector<PassRecord> records;
    if (!log_) {
        return records;
    }
    if (auto rows = log_->List(""); rows) {
        for (auto& row : rows.value()) {
            records.push_back(std::move(row.record));
        }
    }
    return records;
}

// Each row is put before it is forgotten, so an interruption can leave it in both places but not
// in neither. A refused row is forgotten too, so it cannot block those behind it, and goes back to
// the caller in refused. An unavailable log ends the turn: of five rows with the third
// unavailable, two are gone and three wait.
Spool::Sent Spool::SendTo(JobStore& log) {
    Sent sent;
    if (!log_) {
        sent.empty = true;
        return sent;
    }
    auto rows = log_->List("");
    if (!rows) {
        sent.reason = "cannot read the spool " + path_ + ": " + rows.error();
        return sent;
    }
    // The spool lists by start time, its first-written row first among equals.
    for (const auto& row : rows.value()) {
        const PutResult put = log.Put(row.record);
        if (put.kind() == PutResult::Kind::Unavailable) {
            sent.reason = put.error();
            Recount();
            return sent;
        }
        if (put.kind() == PutResult::Kind::Refused) {
            sent.refused.push_back({row.record, put.error()});
        }
        // A row that finished in the spool after it was read stays for the next turn.
        if (auto forgotten = log_->Forget(row.record); !forgotten) {
            sent.reason = forgotten.error();
            Recount();
            return sent;
        }
    }
    Recount();
    // Taken from the new count, not from the loop's end: a row that stayed behind leaves this
    // false with no reason given.
    sent.empty = held_ == 0;
    return sent;
}

// The path alone proves little: a file deleted and made again has the same name, while the open
// log still holds the old one.
bool Spool::StillThere() const {
    struct stat file {};
    return ::stat(path_.c_str(), &file) == 0 &&
           static_cast<std::uint64_t>(file.st_dev) == device_ &&
           static_cast<std::uint64_t>(file.st_ino) == inode_;
}

std::vector<PassRecord> Spool::Missing(const std::vector<PassRecord>& rows) {
    if (log_ && !StillThere()) {
        // Its file went away under the run: what the run still holds is written anew.
        auto held = log_->List("");
        // The rows are listed before this, as closing a deleted file loses its contents. Open
        // returns at once while log_ is set, so without the reset no new file would be made.
        log_.reset();
        if (held && Open()) {
            for (const auto& row : held.value()) {
                (void)log_->Put(row.record);
            }
            Recount();
        }
    }
    // Stays empty when the spool is closed, gone or unreadable, so every row is then reported
    // missing rather than assumed kept.
    std::set<std::string> there;
    if (log_ && StillThere()) {
        if (auto listed = log_->List(""); listed) {
            for (const auto& row : listed.value()) {
                there.insert(PassKey(row.record));
            }
        }
    }
    std::vector<PassRecord> missing;
    for (const auto& row : rows) {
        if (!there.contains(PassKey(row))) {
            missing.push_back(row);
        }
    }
    return missing;
}

void TakeInSpool(JobStore& log) {
    Spool spool(log.spoolPath());
    if (!spool.Exists()) {
        return;
    }
    SpoolIntake intake;
    if (auto opened = spool.Open(); !opened) {
        intake.unreadable = true;
        intake.error = "the spool " + spool.path() + " cannot be read (" + opened.error() +
                       "): no run can take it in; move it aside (it may hold passes that are "
                       "not on the server) so that a new one can be made";
    } else {
        // Read before sending, which lowers the count.
        const std::size_t waiting = spool.Count();
        Spool::Sent sent = spool.SendTo(log);
        if (sent.empty) {
            intake.imported = waiting;
        } else {
            intake.error = sent.reason;
        }
        // Passed on even when sending stopped early, since these rows have already left the spool.
        intake.refused = std::move(sent.refused);
    }
    log.SetIntake(std::move(intake));
}

}  // namespace korbalind::jobs
