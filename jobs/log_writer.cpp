#include "jobs/log_writer.h"

#include <algorithm>

#include "jobs/pass_columns.h"

namespace korbalind::jobs {
namespace {

// How long a row that the log refused waits before it is tried again.
constexpr auto kRetryPause = std::chrono::seconds(1);
// How long the run's end waits for a server's log before what it did not take is spooled.
constexpr auto kEndWait = std::chrono::seconds(5);

}  // namespace

LogWriter::LogWriter(JobStore& log, NoticeSink notice)
    : log_(log), notice_(std::move(notice)), thread_([this] { Run(); }) {}

LogWriter::~LogWriter() {
    if (thread_.joinable()) {
        (void)Finish();
    }
}

void LogWriter::Write(const PassRecord& record) {
    {
        const std::lock_guard lock(mutex_);
        std::string key = PassKey(record);
        const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                        [&](const Waiting& w) { return w.key == key; });
        if (found != waiting_.end()) {
            found->record = record;
            found->version = nextVersion_++;
        } else {
            waiting_.push_back({std::move(key), record, nextVersion_++});
        }
    }
    changed_.notify_all();
}

bool LogWriter::PortFailing(std::string_view port) const {
    const std::lock_guard lock(mutex_);
    return failing_ && std::any_of(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& w) { return w.record.port == port; });
}

bool LogWriter::Failing() const {
    const std::lock_guard lock(mutex_);
    return failing_ && !waiting_.empty();
}

std::size_t LogWriter::WaitingRows() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::string LogWriter::lastError() const {
    const std::lock_guard lock(mutex_);
    return lastError_;
}

std::size_t LogWriter::SpooledRows() const {
    const std::lock_guard lock(mutex_);
    return spooled_;
}

void LogWriter::NoteRefused() {
    for (auto& row : log_.TakeRefused()) {
        notice_(row.why + "; that pass is not recorded (its record follows at the end); the " +
                "other rows go on");
        const std::string key = PassKey(row.record);
        std::erase_if(refused_, [&](const RefusedRow& r) { return PassKey(r.record) == key; });
        refused_.push_back(std::move(row));
    }
}

void LogWriter::NoteSpool() {
    const std::size_t now = log_.SpooledCount();
    if (spooled_ == 0 && now > 0) {
        notice_(log_.spoolReason() + "; " + std::to_string(now) + " row(s) wait in the spool " +
                log_.spoolPath() + " and are sent when it answers again; ports go on");
    } else if (spooled_ > 0 && now == 0) {
        notice_("job log " + log_.location() + " answers again; every row from the spool is " +
                "written");
    }
    spooled_ = now;
}

void LogWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto due = [this] {
            return finishing_ || (!waiting_.empty() &&
                                  (!failing_ || std::chrono::steady_clock::now() >= retryAt_));
        };
        if (failing_) {
            changed_.wait_until(lock, retryAt_, due);
        } else if (spooled_ > 0) {
            // The spool is sent again when nothing new comes meanwhile.
            if (!changed_.wait_for(lock, kRetryPause, due)) {
                lock.unlock();
                log_.Resend();
                lock.lock();
                NoteSpool();
                NoteRefused();
                continue;
            }
        } else {
            (void)changed_.wait_until(lock, seenAt_, due);
        }
        if (std::chrono::steady_clock::now() >= seenAt_ && !finishing_) {
            seenAt_ = std::chrono::steady_clock::now() + kSeenEvery;
            lock.unlock();
            log_.KeepSeen();
            lock.lock();
            continue;
        }
        if (finishing_) {
            return;
        }
        if (waiting_.empty() || (failing_ && std::chrono::steady_clock::now() < retryAt_)) {
            continue;
        }
        const Waiting attempt = waiting_.front();
        lock.unlock();
        // The busy wait for another process's lock happens here, on this thread only.
        const Status written = log_.Put(attempt.record);
        lock.lock();
        NoteSpool();
        NoteRefused();
        if (written) {
            Written(attempt);
        } else {
            Failed(attempt, written.error());
        }
    }
}

void LogWriter::Written(const Waiting& attempt) {
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Waiting& w) { return w.key == attempt.key; });
    const bool wasFailing = failing_;
    if (found != waiting_.end() && found->version == attempt.version) {
        waiting_.erase(found);
    }
    if (wasFailing && waiting_.empty()) {
        failing_ = false;
        notice_("job log " + log_.location() + " takes rows again; every waiting row is written");
    }
}

void LogWriter::Failed(const Waiting& attempt, const std::string& error) {
    const bool first = !failing_;
    failing_ = true;
    lastError_ = error;
    retryAt_ = std::chrono::steady_clock::now() + kRetryPause;
    if (first && !finishing_) {
        notice_(error + "; " + std::to_string(waiting_.size()) +
                " row(s) wait and are tried again; ports start no new pass until they are "
                "written");
    }
    // The others are tried in their turn, not held up behind this one.
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Waiting& w) { return w.key == attempt.key; });
    if (found != waiting_.end()) {
        std::rotate(found, found + 1, waiting_.end());
    }
}

LogWriter::Final LogWriter::Finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    log_.EndBy(std::chrono::steady_clock::now() + kEndWait);
    // An attempt under way that waits for a lock ends now: the one try below waits once,
    // so the end of a run (a Ctrl-C too) waits for the log's busy time at most once.
    log_.CutWaitsShort(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    log_.CutWaitsShort(false);
    Final final;
    std::vector<PassRecord> left;
    for (auto& w : waiting_) {
        // One more try each while the log takes them; after a refusal the rest are spooled
        // at once instead of each waiting out the busy time.
        if (left.empty()) {
            if (auto written = log_.Put(w.record); written) {
                continue;
            } else {
                final.error = written.error();
            }
        }
        left.push_back(std::move(w.record));
    }
    waiting_.clear();
    if (!left.empty()) {
        if (auto spooled = log_.Spool(left); spooled) {
            final.spooled = std::move(left);
        } else {
            final.error += "; the spool " + log_.spoolPath() + " too: " + spooled.error();
            final.lost = std::move(left);
        }
    }
    // A server's log: what it kept in its spool meanwhile is not on record either.
    log_.Resend();
    if (log_.SpooledCount() > 0) {
        if (final.error.empty()) {
            final.error = log_.spoolReason();
        }
        for (auto& record : log_.SpooledRows()) {
            const bool listed =
                std::any_of(final.spooled.begin(), final.spooled.end(),
                            [&](const PassRecord& r) { return PassKey(r) == PassKey(record); });
            if (!listed) {
                final.spooled.push_back(std::move(record));
            }
        }
    }
    // What a later run would not find in the spool is not on record anywhere.
    if (!final.spooled.empty()) {
        auto missing = log_.MissingFromSpool(final.spooled);
        for (auto& record : missing) {
            std::erase_if(final.spooled,
                          [&](const PassRecord& r) { return PassKey(r) == PassKey(record); });
            final.lost.push_back(std::move(record));
        }
        if (!missing.empty()) {
            final.error += "; the spool " + log_.spoolPath() + " lost rows during the run";
        }
    }
    NoteRefused();
    for (auto& row : refused_) {
        if (final.error.empty()) {
            final.error = row.why;
        }
        final.lost.push_back(std::move(row.record));
    }
    refused_.clear();
    return final;
}

}  // namespace korbalind::jobs
