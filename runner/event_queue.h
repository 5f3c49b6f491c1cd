// Run events handed from the port threads to one consumer thread. A port thread only
// enqueues: it never waits for a terminal, a pipe or a disk. Progress is the one event
// that comes often, so a port's progress waiting in the queue is replaced by its newer
// one (the latest counts) and the queue holds at most one progress event per port.
// Everything else is kept in order, up to a bound: a consumer that stops reading (stdout
// a pipe nobody reads) must not make the queue grow without end. Status texts and
// information lines beyond kMaxQueuedLines are dropped and counted, pass starts and ends
// beyond kMaxQueuedItems too; a run's end and the tasks of Post are always kept (there
// are a few per run). Once the consumer catches up it is told how many it missed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "core/pass_record.h"
#include "runner/run_driver.h"
#include "runner/run_event.h"

namespace korbalind {

// A run event that owns what it shows.
struct QueuedEvent {
    RunEventKind kind = RunEventKind::StatusText;
    std::string port;
    std::string text;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint32_t pass = 0;
    PassRecord record;
    RunOutcome outcome;
    std::chrono::system_clock::time_point time{};

    static QueuedEvent From(const RunEvent& event);
    // Valid while this object lives.
    [[nodiscard]] RunEvent View() const;
};

inline constexpr std::size_t kMaxQueuedLines = 4096;
inline constexpr std::size_t kMaxQueuedItems = 65536;

class EventQueue {
  public:
    using Task = std::function<void()>;
    using Item = std::variant<QueuedEvent, Task>;
    // Told on the consumer's thread how many events and lines were dropped since the last
    // time it was told.
    using DropNotice = std::function<void(std::uint64_t)>;

    void Push(const RunEvent& event);
    // Something to run on the consumer's thread in its turn, e.g. a notice of the job log.
    void Post(Task task);
    // A line of text that may be dropped while the queue is full.
    void PostLine(Task task);
    void SetDropNotice(DropNotice notice);
    // Events and lines dropped because the consumer fell behind.
    [[nodiscard]] std::uint64_t dropped() const;
    // Waits for the next item; false once the queue is closed and empty.
    bool Pop(Item& item);
    // No more items will come; Pop returns what is left, then false.
    void Close();
    // Progress events replaced by a newer one before the consumer took them.
    [[nodiscard]] std::uint64_t coalesced() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;  // references stay valid as items come and go at the ends
    std::map<std::string, QueuedEvent*, std::less<>> waitingProgress_;  // by port
    std::uint64_t coalesced_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedUntold_ = 0;
    DropNotice dropNotice_;
    bool closed_ = false;

    // With the lock held: true when an item of this weight is to be dropped.
    bool DropsNow(bool line);
};

// One thread that hands every event of the queue, in order, to its consumer.
class EventThread {
  public:
    explicit EventThread(std::function<void(const RunEvent&)> consumer);
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // A sink for the run driver; safe on any thread, never waits for the consumer.
    [[nodiscard]] RunEventSink Sink();
    void Post(EventQueue::Task task) { queue_.Post(std::move(task)); }
    void PostLine(EventQueue::Task task) { queue_.PostLine(std::move(task)); }
    void SetDropNotice(EventQueue::DropNotice notice) { queue_.SetDropNotice(std::move(notice)); }
    // Lets the consumer take everything queued so far, then ends the thread.
    void Finish();

  private:
    EventQueue queue_;
    std::function<void(const RunEvent&)> consumer_;
    std::thread thread_;
};

}  // namespace korbalind
