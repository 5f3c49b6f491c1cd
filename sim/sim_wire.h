// The simulated receiver's end of the cable: the master side of a pseudo-terminal,
// with optional pacing that holds every byte for its time on a real 8E1 wire.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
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
    Status Create(std::uint32_t baud, const std::atomic<bool>* stop);
    [[nodiscard]] const std::string& DevicePath() const { return slavePath_; }

    // Sends bytes, paced when a baud rate is set. False when stopped or hung up.
    bool Send(std::span<const std::uint8_t> bytes);
    // Takes exactly n bytes from the stream, waiting up to timeout for them to arrive.
    bool Receive(std::size_t n, std::vector<std::uint8_t>& out, std::chrono::milliseconds timeout);
    // The next byte without taking it; -1 when none came within timeout.
    int Peek(std::chrono::milliseconds timeout);
    // Discards everything received so far.
    void Discard();
    // Waits until the tool has sent nothing for quietFor (or stop).
    void WaitQuiet(std::chrono::milliseconds quietFor);
    // A pause between two units sent without an answer between them: the tool takes a
    // unit only when exactly its bytes are waiting, so each must arrive alone.
    void Gap() const;
    // Closes both ends: the tool sees the cable pulled.
    void HangUp();

    [[nodiscard]] bool hungUp() const { return master_ < 0; }
    [[nodiscard]] bool stopped() const { return stop_ != nullptr && stop_->load(); }
    [[nodiscard]] std::uint64_t bytesFromTool() const { return bytesFromTool_; }

  private:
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
};

}  // namespace korbalind::sim
