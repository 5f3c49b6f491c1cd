#include "sim/sim_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace korbalind::sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = std::chrono::milliseconds(20);
constexpr auto kGap = std::chrono::milliseconds(10);
// How long written bytes that were never seen waiting count as not yet taken: the pty
// hands them over a moment later, and a busy machine may take a while to.
constexpr auto kUnseenTaken = std::chrono::milliseconds(50);

// Wire timing must not drift by the scheduler's wake-up delay: sleep until shortly
// before the moment, then spin to it.
void SleepUntil(Clock::time_point when) {
    constexpr auto kSpin = std::chrono::microseconds(300);
    if (when - Clock::now() > kSpin) {
        std::this_thread::sleep_until(when - kSpin);
    }
    while (Clock::now() < when) {
    }
}

}  // namespace

SimWire::~SimWire() {
    HangUp();
}

Status SimWire::Create(std::uint32_t baud, const std::atomic<bool>* stop,
                       std::chrono::milliseconds usbLatency) {
    stop_ = stop;
    usbLatency_ = usbLatency;
    if (baud > 0) {
        byteTime_ = std::chrono::nanoseconds(11'000'000'000LL / baud);
    }
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        return Error{std::string("cannot create a pseudo-terminal: ") + std::strerror(errno)};
    }
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        return Error{std::string("cannot name the pseudo-terminal: ") + std::strerror(errno)};
    }
    slavePath_ = name;
    heldSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (heldSlave_ < 0) {
        return Error{std::string("cannot open ") + name + ": " + std::strerror(errno)};
    }
    // Raw from the start: a cooked tty would echo the receiver's own frames back.
    termios t{};
    ::tcgetattr(heldSlave_, &t);
    cfmakeraw(&t);
    ::tcsetattr(heldSlave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (usbLatency_.count() > 0) {
        adapter_ = std::thread([this] { RunAdapter(); });
    }
    return Ok();
}

void SimWire::RunAdapter() {
    auto tick = Clock::now();
    while (!adapterStop_) {
        tick += usbLatency_;
        std::this_thread::sleep_until(tick);
        std::lock_guard lock(adapterMutex_);
        if (!held_.empty() && master_ >= 0) {
            WriteMaster(held_);
            held_.clear();
        }
    }
}

void SimWire::StopAdapter() {
    if (adapter_.joinable()) {
        adapterStop_ = true;
        adapter_.join();
    }
    // What the adapter still held reaches the tool before the line goes down.
    if (!held_.empty() && master_ >= 0) {
        WriteMaster(held_);
    }
    held_.clear();
}

void SimWire::HangUp() {
    StopAdapter();
    for (int* fd : {&master_, &heldSlave_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void SimWire::Gap() const {
    std::this_thread::sleep_for(kGap);
}

void SimWire::WaitTaken() {
    // The pty moves written bytes to the tool's side a moment later: they count as taken
    // once they were seen waiting there and are gone, or after a pause if the tool was
    // quicker than this look.
    const auto start = Clock::now();
    bool seen = false;
    while (!stopped() && master_ >= 0 && Clock::now() - start < std::chrono::seconds(2)) {
        int unread = 0;
        bool held = false;
        {
            std::lock_guard lock(adapterMutex_);
            held = !held_.empty();
        }
        if (!held && ::ioctl(heldSlave_, FIONREAD, &unread) != 0) {
            return;
        }
        seen = seen || held || unread > 0;
        if (!held && unread == 0 && (seen || Clock::now() - start > kUnseenTaken)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

bool SimWire::Send(std::span<const std::uint8_t> bytes) {
    // Paced: each chunk is written once its bytes would have crossed the wire.
    const std::size_t chunk = byteTime_.count() > 0 ? 16 : bytes.size();
    auto due = Clock::now();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (master_ < 0 || stopped()) {
            return false;
        }
        const std::size_t n = std::min(chunk, bytes.size() - sent);
        if (byteTime_.count() > 0) {
            due += byteTime_ * static_cast<long>(n);
            SleepUntil(due);
        }
        const auto part = bytes.subspan(sent, n);
        if (adapter_.joinable()) {
            std::lock_guard lock(adapterMutex_);
            held_.insert(held_.end(), part.begin(), part.end());
        } else if (!WriteMaster(part)) {
            return false;
        }
        sent += n;
    }
    return true;
}

bool SimWire::WriteMaster(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (stopped()) {
            return false;
        }
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(kSlice.count()));
    }
    return true;
}

bool SimWire::Fill(std::chrono::milliseconds timeout) {
    if (master_ < 0) {
        return false;
    }
    if (bytesFromTool_ >= readLimit_) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || (p.revents & POLLIN) == 0) {
        return false;
    }
    std::uint8_t chunk[4096];
    const auto room = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof chunk, readLimit_ - bytesFromTool_));
    const ssize_t n = ::read(master_, chunk, room);
    if (n <= 0) {
        return false;
    }
    if (rx_.empty()) {
        rxFirstAt_ = Clock::now();
    }
    rx_.insert(rx_.end(), chunk, chunk + n);
    bytesFromTool_ += static_cast<std::uint64_t>(n);
    return true;
}

void SimWire::PaceReceived(std::size_t n) {
    if (byteTime_.count() > 0) {
        // The unit is complete only once its last byte would have arrived.
        SleepUntil(rxFirstAt_ + byteTime_ * static_cast<long>(n));
        rxFirstAt_ = Clock::now();
    }
}

bool SimWire::Receive(std::size_t n, std::vector<std::uint8_t>& out,
                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (rx_.size() < n) {
        if (stopped() || master_ < 0 || Clock::now() >= deadline) {
            return false;
        }
        Fill(kSlice);
    }
    out.assign(rx_.begin(), rx_.begin() + static_cast<long>(n));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
    PaceReceived(n);
    return true;
}

int SimWire::Peek(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (rx_.empty()) {
        if (stopped() || master_ < 0 || Clock::now() >= deadline) {
            return -1;
        }
        Fill(kSlice);
    }
    return rx_.front();
}

void SimWire::Discard() {
    while (Fill(std::chrono::milliseconds(0))) {
    }
    rx_.clear();
}

void SimWire::WaitQuiet(std::chrono::milliseconds quietFor) {
    auto lastHeard = Clock::now();
    while (!stopped() && master_ >= 0 && Clock::now() - lastHeard < quietFor) {
        if (Fill(kSlice)) {
            lastHeard = Clock::now();
            rx_.clear();
        }
    }
}

}  // namespace korbalind::sim
