// The queue between the port threads and the output: a slow consumer never holds up a
// port, progress coalesces, and nothing else is ever dropped.
#include "runner/event_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace korbalind {
namespace {

RunEvent Progress(std::string_view port, std::uint64_t done) {
    RunEvent e = RunEvent::Progress(done, 1000);
    e.port = port;
    return e;
}

RunEvent Text(std::string_view port, std::string_view text) {
    RunEvent e = RunEvent::Text(text);
    e.port = port;
    return e;
}

TEST(EventQueueTest, ProgressCoalescesWhileTextsAndPassEndsAreAllKeptInOrder) {
    EventQueue queue;
    std::vector<std::string> texts;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        queue.Push(Progress("A", i));
        queue.Push(Progress("B", i));
        if (i % 100 == 0) {
            texts.push_back(std::to_string(i));
            queue.Push(Text("A", texts.back()));
        }
    }
    PassRecord record;
    record.port = "A";
    RunEvent end = RunEvent::Pass(RunEventKind::PassEnd, 1, record);
    end.port = "A";
    queue.Push(end);
    queue.Close();

    std::vector<std::string> seenTexts;
    std::map<std::string, std::vector<std::uint64_t>> progress;
    std::vector<RunEventKind> kinds;
    EventQueue::Item item;
    while (queue.Pop(item)) {
        const RunEvent e = std::get<QueuedEvent>(item).View();
        kinds.push_back(e.kind);
        if (e.kind == RunEventKind::StatusText) {
            seenTexts.emplace_back(e.text);
        } else if (e.kind == RunEventKind::Progress) {
            progress[std::string(e.port)].push_back(e.done);
        }
    }
    EXPECT_EQ(seenTexts, texts);
    EXPECT_EQ(kinds.back(), RunEventKind::PassEnd);
    for (const auto& [port, values] : progress) {
        // One waiting progress event per port between two texts at most, the latest.
        EXPECT_LE(values.size(), texts.size() + 1) << port;
        EXPECT_EQ(values.back(), 999U) << port;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << port;
    }
}

TEST(EventQueueTest, AConsumerThatDoesNotReturnHoldsUpNoProducer) {
    std::latch release(1);
    std::atomic<int> consumed{0};
    EventThread thread([&](const RunEvent&) {
        release.wait();  // a terminal nobody reads
        ++consumed;
    });
    const RunEventSink sink = thread.Sink();
    auto producer = std::async(std::launch::async, [&sink] {
        for (std::uint64_t i = 0; i < 100000; ++i) {
            sink(Progress("A", i));
            if (i % 1000 == 0) {
                sink(Text("A", "Transfering Data:  " + std::to_string(i / 1000) + "%"));
            }
        }
    });
    EXPECT_EQ(producer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    release.count_down();
    thread.Finish();
    // Every text, and far fewer progress events than were sent.
    EXPECT_GE(consumed.load(), 100);
    EXPECT_LT(consumed.load(), 1000);
}

// A consumer that stops reading (stdout a pipe nobody reads) holds at most the bound of
// lines; the rest are counted, and the consumer hears how many once it reads again.
TEST(EventQueueTest, LinesBeyondTheBoundAreDroppedCountedAndTold) {
    EventQueue queue;
    std::uint64_t told = 0;
    queue.SetDropNotice([&told](std::uint64_t count) { told += count; });
    const std::size_t sent = kMaxQueuedLines * 3;
    for (std::size_t i = 0; i < sent; ++i) {
        queue.Push(Text("A", "Dropped, not expected here: ACK 06"));
        queue.PostLine([] {});
    }
    const RunOutcome outcome;
    RunEvent end;
    end.kind = RunEventKind::RunEnd;
    end.port = "A";
    end.outcome = &outcome;
    queue.Push(end);  // never dropped
    queue.Close();
    EXPECT_EQ(queue.dropped(), 2 * sent - kMaxQueuedLines);
    EventQueue::Item item;
    std::size_t kept = 0;
    bool ended = false;
    while (queue.Pop(item)) {
        if (const auto* event = std::get_if<QueuedEvent>(&item)) {
            ended = ended || event->kind == RunEventKind::RunEnd;
            ++kept;
        } else {
            std::get<EventQueue::Task>(item)();
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_LE(kept, kMaxQueuedLines + 1);
    EXPECT_EQ(told, queue.dropped());
}

}  // namespace
}  // namespace korbalind
