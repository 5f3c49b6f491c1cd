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
    : log_(log),
      notice_(std::move(notice)),
      spoolsAtOnce_(log.SpoolsAtOnce()),
      spool_(log.spoolPath()),
      thread_([this] { Run(); }) {}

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

void LogWriter::NoteRefused(RefusedRow row) {
    notice_(row.why + "; that pass is not recorded (its record follows at the end); the " +
            "other rows go on");
    const std::string key = PassKey(row.record);
    std::erase_if(refused_, [&](const RefusedRow& r) { return PassKey(r.record) == key; });
    refused_.push_back(std::move(row));
}

void LogWriter::NoteSpool() {
    const std::size_t now = spool_.Count();
    if (spooled_ == 0 && now > 0) {
        notice_(spoolReason_ + "; " + std::to_string(now) + " row(s) wait in the spool " +
                log_.spoolPath() + " and are sent when it answers again; ports go on");
    } else if (spooled_ > 0 && now == 0) {
        notice_("job log " + log_.location() + " answers again; every row from the spool is " +
                "written");
    }
    spooled_ = now;
}

Spool::Sent LogWriter::SendSpool() {
    spoolSentAt_ = std::chrono::steady_clock::now();
    Spool::Sent sent = spool_.SendTo(log_);
    if (sent.empty) {
        spoolReason_.clear();
    } else {
        spoolReason_ = sent.reason;
    }
    return sent;
}

void LogWriter::AfterSend(Spool::Sent sent) {
    NoteSpool();
    for (auto& row : sent.refused) {
        NoteRefused(std::move(row));
    }
}

PutResult LogWriter::Take(const PassRecord& record) {
    if (!spoolsAtOnce_) {
        return log_.Put(record);
    }
    // Behind rows that wait, a row waits too: the log gets every pass's rows in order.
    if (spool_.Count() == 0) {
        PutResult put = log_.Put(record);
        if (put.kind() != PutResult::Kind::Unavailable) {
            return put;
        }
        spoolReason_ = put.error();
    }
    if (auto kept = spool_.Keep({record}); !kept) {
        return PutResult::Unavailable(spoolReason_ + "; the spool " + spool_.path() +
                                      " does not take the row either: " + kept.error());
    }
    return PutResult::Written();
}

void LogWriter::Run() {
    std::unique_lock lock(mutex_);
    for (auto& row : log_.TakeRefusedAtOpening()) {
        NoteRefused(std::move(row));
    }
    if (spoolsAtOnce_ && spool_.Exists() && spool_.Open()) {
        // What the opening could not send waits in the spool; the new rows wait behind it.
        spoolReason_ = log_.spoolError();
        NoteSpool();
    }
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
                Spool::Sent sent = SendSpool();
                lock.lock();
                AfterSend(std::move(sent));
                continue;
            }
        } else {
            (void)changed_.wait_until(lock, seenAt_, due);
        }
        if (std::chrono::steady_clock::now() >= seenAt_ && !finishing_) {
            seenAt_ = std::chrono::steady_clock::now() + kSeenEvery;
            if (spooled_ == 0) {  // the spool's turn notes the run again when it is sent
                lock.unlock();
                log_.KeepSeen();
                lock.lock();
            }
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
        PutResult taken = Take(attempt.record);
        Spool::Sent sent;
        const bool sendSpool = taken && spool_.Count() > 0 &&
                               std::chrono::steady_clock::now() >= spoolSentAt_ + kRetryPause;
        if (sendSpool) {
            sent = SendSpool();
        }
        lock.lock();
        AfterSend(std::move(sent));
        switch (taken.kind()) {
            case PutResult::Kind::Written:
                Written(attempt);
                break;
            case PutResult::Kind::Refused:
                // Sent again it would be refused again, and hold up every row behind it.
                NoteRefused({attempt.record, taken.error()});
                Written(attempt);
                break;
            case PutResult::Kind::Unavailable:
                Failed(attempt, taken.error());
                break;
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
    // An attempt under way that waits for a lock or a server ends by then, and so does
    // every try below: the end of a run (a Ctrl-C too) waits for the log at most so long.
    log_.EndBy(std::chrono::steady_clock::now() + kEndWait);
    if (thread_.joinable()) {
        thread_.join();
    }
    Final final;
    std::vector<PassRecord> left;
    for (auto& w : waiting_) {
        // One more try each while the log takes them; after a refusal the rest are spooled
        // at once instead of each waiting out the busy time.
        if (left.empty()) {
            PutResult taken = Take(w.record);
            if (taken.kind() == PutResult::Kind::Refused) {
                NoteRefused({w.record, taken.error()});
            }
            if (taken.kind() != PutResult::Kind::Unavailable) {
                continue;
            }
            final.error = taken.error();
        }
        left.push_back(std::move(w.record));
    }
    waiting_.clear();
    if (!left.empty()) {
        if (auto spooled = spool_.Keep(left); spooled) {
            final.spooled = std::move(left);
        } else {
            final.error += "; the spool " + spool_.path() + " too: " + spooled.error();
            final.lost = std::move(left);
        }
    }
    if (spoolsAtOnce_) {
        FinishSpool(final);
    }
    spool_.Close();
    for (auto& row : refused_) {
        if (final.error.empty()) {
            final.error = row.why;
        }
        final.lost.push_back(std::move(row.record));
    }
    refused_.clear();
    return final;
}

void LogWriter::FinishSpool(Final& final) {
    // What waits in a server's spool is not on record either, unless this last try sends it.
    if (spool_.Count() > 0) {
        Spool::Sent sent = SendSpool();
        for (auto& row : sent.refused) {
            NoteRefused(std::move(row));
        }
    }
    if (spool_.Count() > 0) {
        if (final.error.empty()) {
            final.error = spoolReason_;
        }
        for (auto& record : spool_.Rows()) {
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
        auto missing = spool_.Missing(final.spooled);
        for (auto& record : missing) {
            std::erase_if(final.spooled,
                          [&](const PassRecord& r) { return PassKey(r) == PassKey(record); });
            final.lost.push_back(std::move(record));
        }
        if (!missing.empty()) {
            final.error += "; the spool " + spool_.path() + " lost rows during the run";
        }
    }
}

}  // namespace korbalind::jobs
