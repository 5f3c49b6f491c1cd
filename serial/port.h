// The one path to the receiver: a serial port opened at 115200 bit/s, 8 data bits,
// even parity, 1 stop bit, no flow control. Platform layers implement this seam.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "core/result.h"
#include "serial/stop_signal.h"

namespace korbalind::serial {

// Largest unit moved by one WritePort or ReadPort call.
inline constexpr std::size_t kMaxTransfer = 2048;

class Port {
  public:
    virtual ~Port() = default;

    // Closes any open port, then opens and configures the device. A failure says what
    // went wrong and what to check (missing device, busy, permission, settings).
    virtual Status OpenPort(const std::string& device) = 0;
    // Closes the port; every wait on it ends at its next turn.
    virtual void ClosePort() = 0;
    // True from a successful open until ClosePort or until the device vanished.
    [[nodiscard]] virtual bool PortOpen() const = 0;
    // Discards every byte received and not yet read; an error says why it could not.
    virtual Status PurgePort() = 0;
    // Purges stale input, then sends all bytes and waits (bounded) until they have left
    // the output queue. An error says why not: refused (longer than one write, the port
    // closed, the run stopped), or the line failed, which LastError then also keeps.
    virtual Status WritePort(std::span<const std::uint8_t> bytes) = 0;
    // Every byte received and not yet taken, oldest first, as the last WaitInput left
    // it: no I/O, so what a caller frames is exactly what one collection brought. A line
    // that went down still shows what arrived before it did. Valid until the next call.
    [[nodiscard]] virtual std::span<const std::uint8_t> PeekInput() const = 0;
    // Takes the first count bytes of the input away (all of it when count is larger).
    virtual void ConsumeInput(std::size_t count) = 0;
    // Takes a unit only when exactly out.size() bytes are waiting. Fewer: an error, and
    // they stay. More: an error, and all are discarded. (The link frames
    // units itself, from PeekInput; this is the plain exact-count read.)
    Status ReadPort(std::span<std::uint8_t> out);
    // Collects what the driver holds, then blocks until at least count bytes are
    // waiting, the timeout passes, the device vanishes or a stop is requested; never
    // longer than the timeout. A timeout of 0 only collects.
    virtual void WaitInput(std::size_t count, std::chrono::microseconds timeout) = 0;

    // The time every wait on this port counts in. A real port runs on the steady clock;
    // a simulated one on a virtual clock that its WaitInput moves on to the receiver's
    // next event or to the wait's end, so that a whole conversation with every time
    // limit runs at once, in one thread, the same each time. Nothing that talks to a
    // receiver reads another clock or sleeps any other way.
    using Clock = std::chrono::steady_clock;
    [[nodiscard]] virtual Clock::time_point Now() const { return Clock::now(); }

    // The device of the open (or last opened) port.
    [[nodiscard]] virtual const std::string& Device() const = 0;
    // Why the port closed by itself (device vanished, write stuck); empty otherwise.
    [[nodiscard]] virtual const std::string& LastError() const = 0;
    // The platform handle, or -1 when none is open.
    [[nodiscard]] virtual int PortHandle() const = 0;

    // Called with the new state whenever the port opens or closes (the port lamp).
    void SetStateListener(std::function<void(bool open)> listener) {
        stateListener_ = std::move(listener);
    }

    // Called with advice the user should see once per device, such as a USB adapter
    // that keeps its latency timer high. The port itself has no window.
    void SetWarningListener(std::function<void(const std::string&)> listener) {
        warningListener_ = std::move(listener);
    }

    // The run's stop: once requested, waits and writes on this port end at once.
    void SetStopSignal(const StopSignal* stop) { stop_ = stop; }
    [[nodiscard]] bool StopRequested() const { return stop_ != nullptr && stop_->Requested(); }
    // The stop this port watches, for a port that passes its calls on to another.
    [[nodiscard]] const StopSignal* WatchedStop() const { return stop_; }

    enum class Direction { Sent, Received };
    // Sees every byte written and every byte that arrives, taken or not (--trace).
    void SetTraceSink(std::function<void(Direction, std::span<const std::uint8_t>)> sink) {
        traceSink_ = std::move(sink);
    }
    // Sees what the line reports beside the bytes, such as parity errors (--trace).
    void SetTraceNoteSink(std::function<void(const std::string&)> sink) {
        noteSink_ = std::move(sink);
    }

  protected:
    // Why a write of size bytes is refused before anything is sent, if it is: longer
    // than one write, the port closed, the run stopped.
    [[nodiscard]] Status RefusedWrite(std::size_t size) const;
    // The one message for a line that went down, however the loss showed (cause: the
    // system's own words, may be empty).
    static std::string HangUpText(const std::string& device, const std::string& cause);
    void NotifyState(bool open) const {
        if (stateListener_) {
            stateListener_(open);
        }
    }
    void WarnOnce(const std::string& device, const std::string& text) {
        if (warningListener_ && warned_.insert(device).second) {
            warningListener_(text);
        }
    }
    void Trace(Direction direction, std::span<const std::uint8_t> bytes) const {
        if (traceSink_ && !bytes.empty()) {
            traceSink_(direction, bytes);
        }
    }

    void TraceNote(const std::string& text) const {
        if (noteSink_) {
            noteSink_(text);
        }
    }

    [[nodiscard]] const StopSignal* Stop() const { return stop_; }

  private:
    const StopSignal* stop_ = nullptr;
    std::function<void(bool)> stateListener_;
    std::function<void(const std::string&)> warningListener_;
    std::set<std::string> warned_;
    std::function<void(Direction, std::span<const std::uint8_t>)> traceSink_;
    std::function<void(const std::string&)> noteSink_;
};

}  // namespace korbalind::serial
