// The simulated receiver's end of the cable: the master side of a pseudo-terminal,
// with optional pacing that holds every byte for its time on a real 8E1 wire, and an
// optional USB adapter between the receiver and the tool, which collects what the
// receiver sends and hands it over only at each tick of its latency timer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace korbalind::sim {

class SimWire {
  public:
    SimWire() = default;
    ~SimWire();
    SimWire(const SimWire&) = delete;
    SimWire& operator=(const SimWire&) = delete;

    // Creates the pseudo-terminal pair; the tool opens DevicePath().
    // usbLatency: 0 for a direct line, else the adapter's latency timer.
    Status Create(std::uint32_t baud, const std::atomic<bool>* stop,
                  std::chrono::milliseconds usbLatency = std::chrono::milliseconds(0));
    [[nodiscard]] const std::string& DevicePath() const { return slavePath_; }

    // Sends bytes, paced when a baud rate is set. False when stopped or hung up.
    bool Send(std::span<const std::uint8_t> bytes);
    // Takes exactly n bytes from the stream, waiting up to timeout for them to arrive.
    bool Receive(std::size_t n, std::vector<std::uint8_t>& out, std::chrono::milliseconds timeout);
    // The next byte without taking it; -1 when none came within timeout.
    int Peek(std::chrono::milliseconds timeout);
    // Discards everything received so far.
    void Discard();
    // From now on reads nothing more once this many bytes came from the tool, as a
    // receiver that stopped reading: the tool's writes then fill the line and stick.
    void StopReadingAfter(std::uint64_t bytes) { readLimit_ = bytes; }
    // Waits until the tool has sent nothing for quietFor (or stop).
    void WaitQuiet(std::chrono::milliseconds quietFor);
    // A pause between two units sent without an answer between them: the time a
    // receiver takes to do its part before it sends the next.
    void Gap() const;
    // Waits until the tool has read everything sent so far (bounded), so that the next
    // unit reaches it apart from the last however busy the machine is.
    void WaitTaken();
    // Closes both ends: the tool sees the cable pulled.
    void HangUp();

    [[nodiscard]] bool hungUp() const { return master_ < 0; }
    [[nodiscard]] bool stopped() const { return stop_ != nullptr && stop_->load(); }
    [[nodiscard]] std::uint64_t bytesFromTool() const { return bytesFromTool_; }

  private:
    // Writes to the master, waiting while the pty is full; false when it failed.
    bool WriteMaster(std::span<const std::uint8_t> bytes);
    // The adapter: every tick, what the receiver sent since the last one goes out.
    void RunAdapter();
    void StopAdapter();
    // Moves what the master holds into rx_, waiting up to timeout for something.
    bool Fill(std::chrono::milliseconds timeout);
    void PaceReceived(std::size_t n);

    int master_ = -1;
    int heldSlave_ = -1;  // keeps the tty alive between two runs of the tool
    std::string slavePath_;
    std::chrono::nanoseconds byteTime_{0};
    const std::atomic<bool>* stop_ = nullptr;
    std::deque<std::uint8_t> rx_;
    std::chrono::steady_clock::time_point rxFirstAt_{};
    std::atomic<std::uint64_t> bytesFromTool_{0};
    std::uint64_t readLimit_ = std::numeric_limits<std::uint64_t>::max();
    std::chrono::milliseconds usbLatency_{0};
    std::mutex adapterMutex_;  // guards held_ and the master's writes while the adapter runs
    std::vector<std::uint8_t> held_;
    std::atomic<bool> adapterStop_{false};
    std::thread adapter_;
};

}  // namespace korbalind::sim
