// A serial port in memory with a virtual clock, for running the tool's sequences against
// a simulated receiver in one thread. Time moves only when the tool waits or writes:
// a wait jumps to the receiver's next event or to its own end, a write lasts the
// bytes' time on the wire. The same receiver and the same calls give the same
// conversation, byte for byte and to the nanosecond.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <queue>
#include <span>
#include <string>
#include <vector>

#include "serial/port.h"
#include "serial/stop_signal.h"

namespace korbalind::sim {

using Bytes = std::vector<std::uint8_t>;

// One byte on an 8E1 line at 115200 bit/s: start, 8 data, parity, stop.
inline constexpr std::chrono::nanoseconds kByteTime{11'000'000'000 / 115'200};

// What sits at the far end of a virtual port.
class VirtualPeer {
  public:
    virtual ~VirtualPeer() = default;
    // The port was opened; the peer may schedule its first words.
    virtual void OnOpen() = 0;
    // What one write of the tool carried, once it has left the wire.
    virtual void OnReceive(std::span<const std::uint8_t> bytes) = 0;
    // A timer the peer set came due.
    virtual void OnTimer(std::uint64_t id) = 0;
};

class VirtualPort final : public serial::Port {
  public:
    VirtualPort();

    void SetPeer(VirtualPeer* peer) { peer_ = peer; }
    // The adapter between receiver and tool: what the receiver sends reaches the tool
    // at each tick of this many milliseconds (0: each write whole, when its last byte is in).
    void SetAdapterTick(std::chrono::milliseconds tick) { tick_ = tick; }
    // A session that lasts longer than this (virtual time from the open) is cut off: the
    // port closes with "simulation bound passed" as its error, so that every wait ends.
    void SetBound(std::chrono::nanoseconds bound) { bound_ = bound; }
    [[nodiscard]] bool BoundPassed() const { return boundPassed_; }

    // ---- the peer's side ----
    // Sends bytes that leave the receiver at 'at' (not before the line is free): they
    // reach the tool paced at the line's rate, in the adapter's ticks.
    void PeerSend(std::span<const std::uint8_t> bytes, Clock::time_point at);
    // When what the receiver sent so far has left it: a unit sent now starts then.
    [[nodiscard]] Clock::time_point LineFree() const { return lineFree_; }
    void PeerTimer(std::uint64_t id, Clock::time_point at);
    // The line drops at 'at': the port closes with the hang-up text.
    void PeerHangUp(Clock::time_point at);
    // The user asks the run to stop at 'at'.
    void StopAt(Clock::time_point at);
    [[nodiscard]] Clock::time_point Opened() const { return opened_; }
    [[nodiscard]] std::uint64_t BytesToPeer() const { return bytesToPeer_; }
    [[nodiscard]] std::uint64_t BytesFromPeer() const { return bytesFromPeer_; }

    // ---- the tool's side ----
    Status OpenPort(const std::string& device) override;
    void ClosePort() override;
    [[nodiscard]] bool PortOpen() const override { return open_; }
    Status PurgePort() override;
    Status WritePort(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::span<const std::uint8_t> PeekInput() const override { return pending_; }
    void ConsumeInput(std::size_t count) override;
    void WaitInput(std::size_t count, std::chrono::microseconds timeout) override;
    [[nodiscard]] const std::string& Device() const override { return device_; }
    [[nodiscard]] const std::string& LastError() const override { return lastError_; }
    [[nodiscard]] int PortHandle() const override { return open_ ? 0 : -1; }
    [[nodiscard]] Clock::time_point Now() const override { return now_; }

  private:
    enum class What : std::uint8_t { Arrival, Timer, HangUp, Stop };
    struct Event {
        Clock::time_point at;
        std::uint64_t order;  // events due at once run in the order they were made
        What what;
        std::uint64_t id;
        Bytes bytes;
        bool operator>(const Event& other) const {
            return at != other.at ? at > other.at : order > other.order;
        }
    };
    void Schedule(Event event);
    // Runs every event due by t, in order; the clock stays where it is.
    void RunUntil(Clock::time_point t);
    void Run(Event& event);
    void CheckBound();

    VirtualPeer* peer_ = nullptr;
    Clock::time_point now_;
    Clock::time_point opened_;
    Clock::time_point lineFree_;     // when the receiver's last byte has left it
    Clock::time_point lastArrival_;  // when the last of it reaches the tool
    std::chrono::milliseconds tick_{0};
    std::chrono::nanoseconds bound_ = std::chrono::hours(24);
    bool boundPassed_ = false;
    bool open_ = false;
    std::string device_ = "virtual";
    std::string lastError_;
    Bytes pending_;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
    std::uint64_t order_ = 0;
    std::uint64_t bytesToPeer_ = 0;
    std::uint64_t bytesFromPeer_ = 0;
    serial::StopSignal stop_;
};

}  // namespace korbalind::sim
