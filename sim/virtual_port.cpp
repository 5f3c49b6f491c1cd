#include "sim/virtual_port.h"

#include <algorithm>

namespace korbalind::sim {

VirtualPort::VirtualPort() : now_(Clock::time_point{} + std::chrono::hours(1)) {
    SetStopSignal(&stop_);
}

void VirtualPort::Schedule(Event event) {
    event.order = order_++;
    if (event.what == What::Arrival) {
        lastArrival_ = std::max(lastArrival_, event.at);
    }
    events_.push(std::move(event));
}

void VirtualPort::PeerSend(std::span<const std::uint8_t> bytes, Clock::time_point at) {
    if (bytes.empty()) {
        return;
    }
    bytesFromPeer_ += bytes.size();
    auto start = std::max(at, lineFree_);
    if (tick_.count() == 0) {
        lineFree_ = start + kByteTime * static_cast<std::int64_t>(bytes.size());
        Schedule({lineFree_, 0, What::Arrival, 0, Bytes(bytes.begin(), bytes.end())});
        return;
    }
    // The adapter hands over, at each tick, every byte whose last bit is in by then.
    const auto tick = std::chrono::duration_cast<Clock::duration>(tick_);
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto in = start + kByteTime * static_cast<std::int64_t>(i + 1);
        const auto ticks = (in.time_since_epoch() + tick - Clock::duration(1)) / tick;
        const Clock::time_point handed{tick * ticks};
        const bool last = i + 1 == bytes.size();
        const auto nextIn = start + kByteTime * static_cast<std::int64_t>(i + 2);
        if (last || nextIn > handed) {
            Schedule({handed, 0, What::Arrival, 0,
                      Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                            bytes.begin() + static_cast<std::ptrdiff_t>(i + 1))});
            from = i + 1;
        }
    }
    lineFree_ = start + kByteTime * static_cast<std::int64_t>(bytes.size());
}

void VirtualPort::PeerTimer(std::uint64_t id, Clock::time_point at) {
    Schedule({at, 0, What::Timer, id, {}});
}

void VirtualPort::PeerHangUp(Clock::time_point at) {
    // What left the receiver before still reaches the tool.
    Schedule({std::max(at, lastArrival_), 0, What::HangUp, 0, {}});
}

void VirtualPort::StopAt(Clock::time_point at) {
    Schedule({at, 0, What::Stop, 0, {}});
}

void VirtualPort::Run(Event& event) {
    switch (event.what) {
        case What::Arrival:
            if (open_) {
                pending_.insert(pending_.end(), event.bytes.begin(), event.bytes.end());
                Trace(Direction::Received, event.bytes);
            }
            break;
        case What::Timer:
            if (peer_ != nullptr) {
                peer_->OnTimer(event.id);
            }
            break;
        case What::HangUp:
            if (open_) {
                open_ = false;
                lastError_ = HangUpText(device_, "");
                NotifyState(false);
            }
            break;
        case What::Stop:
            stop_.Request();
            break;
    }
}

void VirtualPort::RunUntil(Clock::time_point t) {
    while (!events_.empty() && events_.top().at <= t) {
        Event event = events_.top();
        events_.pop();
        const auto saved = now_;
        now_ = std::max(now_, event.at);  // what the peer does now happens at its time
        Run(event);
        now_ = std::max(saved, now_);
    }
}

void VirtualPort::CheckBound() {
    if (open_ && now_ - opened_ > bound_) {
        boundPassed_ = true;
        open_ = false;
        lastError_ = "simulation bound passed";
    }
}

Status VirtualPort::OpenPort(const std::string& device) {
    device_ = device;
    open_ = true;
    lastError_.clear();
    pending_.clear();
    opened_ = now_;
    NotifyState(true);
    if (peer_ != nullptr) {
        peer_->OnOpen();
    }
    return Ok();
}

void VirtualPort::ClosePort() {
    if (open_) {
        open_ = false;
        NotifyState(false);
    }
}

Status VirtualPort::PurgePort() {
    RunUntil(now_);
    pending_.clear();
    return Ok();
}

Status VirtualPort::WritePort(std::span<const std::uint8_t> bytes) {
    (void)PurgePort();
    if (Status refused = RefusedWrite(bytes.size()); !refused) {
        return refused;
    }
    // The write returns once its bytes have left the output queue; what the receiver
    // sends meanwhile waits in the driver for the next read.
    const auto done = now_ + kByteTime * static_cast<std::int64_t>(bytes.size());
    RunUntil(done);
    now_ = std::max(now_, done);
    if (!open_) {
        return Error{"the receiver hung up during the write"};
    }
    bytesToPeer_ += bytes.size();
    Trace(Direction::Sent, bytes);
    if (peer_ != nullptr) {
        peer_->OnReceive(bytes);
    }
    CheckBound();
    return Ok();
}

void VirtualPort::ConsumeInput(std::size_t count) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(count, pending_.size())));
}

void VirtualPort::WaitInput(std::size_t count, std::chrono::microseconds timeout) {
    const auto deadline = now_ + timeout;
    RunUntil(now_);
    while (open_ && pending_.size() < count && !StopRequested()) {
        if (events_.empty() || events_.top().at > deadline) {
            now_ = std::max(now_, deadline);
            break;
        }
        now_ = std::max(now_, events_.top().at);
        RunUntil(now_);
    }
    CheckBound();
}

}  // namespace korbalind::sim
