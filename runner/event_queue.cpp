/*
 * Carries run events and tasks from the producing threads to one consumer thread. Producers add or
 * merge items under mutex_ and signal ready_ after letting it go. The thread of EventThread takes
 * one item at a time with Pop and runs the consumer or the task with no lock held, so a slow
 * consumer does not hold up those who enqueue. Closing refuses new items but leaves the waiting
 * ones to be taken, which is how Finish drains the queue before it joins.
 */
#include "runner/event_queue.h"

namespace korbalind {

QueuedEvent QueuedEvent::From(const RunEvent& event) {
    QueuedEvent queued;
    queued.kind = event.kind;
    queued.port = event.port;
    queued.text = event.text;
    queued.done = event.done;
    queued.total = event.total;
    queued.pass = event.pass;
    queued.time = event.time == std::chrono::system_clock::time_point{}
                      ? std::chrono::system_clock::now()
                      : event.time;
    if (event.record != nullptr) {
        queued.record = *event.record;
    }
    if (event.outcome != nullptr) {
        queued.outcome = *event.outcome;
    }
    return queued;
}

RunEvent QueuedEvent::View() const {
    RunEvent event;
    event.kind = kind;
    event.port = port;
    event.text = text;
    event.done = done;
    event.total = total;
    event.pass = pass;
    event.time = time;
    // The pointer is set by kind, not by whether From had a record to copy: a pass event queued
    // without one shows a default record.
    if (kind == RunEventKind::PassStart || kind == RunEventKind::PassEnd) {
        event.record = &record;
    }
    if (kind == RunEventKind::RunEnd) {
        event.outcome = &outcome;
    }
    return event;
}

void EventQueue::Push(const RunEvent& event) {
    if (event.kind == RunEventKind::Progress) {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        // A port's waiting event is changed in place and keeps its position: with 10 of 100
        // waiting, a newer 30 of 100 leaves one item showing 30. Nobody is notified, since the
        // item was announced when it was queued.
        if (const auto waiting = waitingProgress_.find(event.port);
            waiting != waitingProgress_.end()) {
            waiting->second->done = event.done;
            waiting->second->total = event.total;
            waiting->second->time = std::chrono::system_clock::now();
            ++coalesced_;
            return;
        }
        auto& queued = std::get<QueuedEvent>(items_.emplace_back(QueuedEvent::From(event)));
        waitingProgress_.emplace(queued.port, &queued);
    } else {
        // The copy is made outside the lock: a pass record is the largest thing queued.
        Item item = QueuedEvent::From(event);
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        // DropsNow counts what it refuses, so it must not be asked about a run's end.
        if (event.kind != RunEventKind::RunEnd &&
            DropsNow(event.kind == RunEventKind::StatusText)) {
            return;
        }
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
}

// Both weights are measured against the same queue length: with 5000 items waiting, a line is
// refused while a pass start still fits.
bool EventQueue::DropsNow(bool line) {
    if (items_.size() < (line ? kMaxQueuedLines : kMaxQueuedItems)) {
        return false;
    }
    ++dropped_;
    ++droppedUntold_;
    return true;
}

void EventQueue::PostLine(Task task) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_ || DropsNow(true)) {
            return;
        }
        items_.emplace_back(std::move(task));
    }
    ready_.notify_one();
}

void EventQueue::SetDropNotice(DropNotice notice) {
    const std::lock_guard lock(mutex_);
    dropNotice_ = std::move(notice);
}

std::uint64_t EventQueue::dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

void EventQueue::Post(Task task) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        items_.emplace_back(std::move(task));
    }
    ready_.notify_one();
}

bool EventQueue::Pop(Item& item) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) {
        return false;
    }
    // Told once the consumer has caught up with half of what waits, so the notice is
    // not itself dropped into a full queue.
    if (droppedUntold_ > 0 && dropNotice_ && items_.size() < kMaxQueuedLines / 2) {
        // The notice takes the place of an item for this call and leaves the queue untouched. It
        // holds copies, since it runs after the lock is released.
        item = [notice = dropNotice_, count = droppedUntold_] { notice(count); };
        droppedUntold_ = 0;
        return true;
    }
    if (const auto* event = std::get_if<QueuedEvent>(&items_.front());
        event != nullptr && event->kind == RunEventKind::Progress) {
        // Must go before the item does: a pointer left here would let the next Push write into a
        // removed element.
        waitingProgress_.erase(event->port);
    }
    item = std::move(items_.front());
    items_.pop_front();
    return true;
}

void EventQueue::Close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::uint64_t EventQueue::coalesced() const {
    const std::lock_guard lock(mutex_);
    return coalesced_;
}

// thread_ is declared last, so the queue and the consumer exist before the loop starts using them.
EventThread::EventThread(std::function<void(const RunEvent&)> consumer)
    : consumer_(std::move(consumer)), thread_([this] {
          EventQueue::Item item;
          while (queue_.Pop(item)) {
              if (const auto* event = std::get_if<QueuedEvent>(&item)) {
                  consumer_(event->View());
              } else {
                  std::get<EventQueue::Task>(item)();
              }
          }
      }) {}

EventThread::~EventThread() {
    Finish();
}

RunEventSink EventThread::Sink() {
    return [this](const RunEvent& event) { queue_.Push(event); };
}

void EventThread::Finish() {
    queue_.Close();
    // A second call, such as the destructor's after an explicit Finish, finds nothing to join. The
    // consumer must not call this: a thread cannot join itself.
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace korbalind
