#include "serial/posix_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/port_advice.h"
#include "serial/system_port.h"
#include "serial/termios_settings.h"

namespace korbalind::serial {
namespace {

using Clock = std::chrono::steady_clock;

// Wire time of n bytes at 115200 bit/s with 11 bits a byte, plus a margin for the
// driver and the adapter.
std::chrono::milliseconds WireBound(std::size_t bytes) {
    return std::chrono::milliseconds(1000 + bytes * 11 * 1000 / 115200);
}

std::string OpenFailure(const std::string& device, int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return MissingDeviceText(device);
        case EACCES:
        case EPERM:
            return PermissionText(device, ReadAccessFacts(device));
        case EBUSY:
            return BusyText(device, FindOtherHolders(device));
        default:
            return "cannot open serial port " + device + ": " + std::strerror(error);
    }
}

void RequestLowLatency(int fd) {
    // USB adapters otherwise hold small answers for up to 16 ms; refusal is harmless.
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags = static_cast<int>(static_cast<unsigned>(info.flags) | ASYNC_LOW_LATENCY);
        (void)::ioctl(fd, TIOCSSERIAL, &info);
    }
}

bool IsPty(int fd) {
    char name[64] = {};
    return ::ttyname_r(fd, name, sizeof name) == 0 && std::strncmp(name, "/dev/pts/", 9) == 0;
}

}  // namespace

std::unique_ptr<Port> MakeSystemPort() {
    return std::make_unique<PosixPort>();
}

PosixPort::~PosixPort() {
    ClosePort();
}

Status PosixPort::OpenPort(const std::string& device) {
    ClosePort();
    device_ = device;
    lastError_.clear();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Error{OpenFailure(device, errno)};
    }
    // A regular file or a FIFO must not meet a terminal ioctl: say what it is first.
    if (!::isatty(fd)) {
        ::close(fd);
        return Error{device + " is not a serial port"};
    }
    if (auto owned = TakeOwnership(fd); !owned) {
        ::close(fd);
        return owned;
    }
    fd_ = fd;
    if (auto configured = Configure(); !configured) {
        ClosePort();
        return configured;
    }
    open_ = true;
    NotifyState(true);
    if (const auto slow = LatencyWarning(device)) {
        WarnOnce(device, *slow);
    }
    return Ok();
}

Status PosixPort::TakeOwnership(int fd) {
    // flock closes the race between two programs opening at once; TIOCEXCL keeps
    // ordinary users out while the port is ours. Root passes TIOCEXCL, so a port that
    // another program holds exclusively is refused here by asking the tty.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return Error{OpenFailure(device_, errno == EWOULDBLOCK ? EBUSY : errno)};
    }
    int held = 0;
    if (::ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0) {
        return Error{OpenFailure(device_, EBUSY)};
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return Error{OpenFailure(device_, errno)};
    }
    exclusive_ = true;
    return Ok();
}

Status PosixPort::Configure() {
    termios current{};
    if (::tcgetattr(fd_, &current) != 0) {
        return Error{"cannot read the settings of " + device_ + ": " + std::strerror(errno)};
    }
    const termios wanted = MakeLineSettings(current);
    // glibc reports EINVAL when parity did not hold, which a pty never keeps: judge by
    // what the driver reports back instead.
    (void)::tcsetattr(fd_, TCSANOW, &wanted);
    termios actual{};
    if (::tcgetattr(fd_, &actual) != 0 || !LineSettingsHeld(wanted, actual, IsPty(fd_))) {
        return Error{"the driver of " + device_ +
                     " refused 115200 bit/s, 8 data bits, even parity, 1 stop bit"};
    }
    RequestLowLatency(fd_);
    ::tcflush(fd_, TCIOFLUSH);
    return Ok();
}

void PosixPort::ClosePort() {
    const bool wasOpen = open_;
    open_ = false;
    pending_.clear();
    if (fd_ >= 0) {
        // Exclusive mode belongs to the tty, not to this descriptor: give back what we
        // set, and never another program's.
        if (exclusive_) {
            (void)::ioctl(fd_, TIOCNXCL);
        }
        ::close(fd_);
        fd_ = -1;
    }
    exclusive_ = false;
    if (wasOpen) {
        NotifyState(false);
    }
}

void PosixPort::Vanished(const std::string& cause) {
    // However the loss shows (hang-up on poll, EIO on read or write), one message.
    lastError_ = HangUpText(device_, cause);
    // What arrived before the line went down stays readable.
    auto arrived = std::move(pending_);
    ClosePort();
    pending_ = std::move(arrived);
}

bool PosixPort::PurgePort() {
    pending_.clear();
    return fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) == 0;
}

bool PosixPort::Collect() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) {
        return errno == EINTR;
    }
    return Take(p.revents);
}

bool PosixPort::Take(short revents) {
    const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if ((revents & POLLIN) != 0 && !ReadAvailable()) {
        return false;
    }
    if (hungUp) {
        Vanished("");
        return false;
    }
    return true;
}

bool PosixPort::ReadAvailable() {
    for (;;) {
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            Trace(Direction::Received,
                  std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
            pending_.insert(pending_.end(), chunk, chunk + n);
            if (static_cast<std::size_t>(n) < sizeof chunk) {
                return true;  // the driver had no more
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            Vanished(std::string("read: ") + std::strerror(errno));
            return false;
        }
        return true;
    }
}

void PosixPort::ConsumeInput(std::size_t count) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(count, pending_.size())));
}

void PosixPort::WaitInput(std::size_t count, std::chrono::microseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (!open_ || !Collect()) {
        return;
    }
    while (pending_.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        pollfd p{fd_, POLLIN, 0};
        // Each arrival wakes the wait, which takes what came and goes on waiting.
        if (::ppoll(&p, 1, &wait, nullptr) <= 0 || !Take(p.revents)) {
            return;
        }
    }
}

int PosixPort::WritePort(std::span<const std::uint8_t> bytes) {
    PurgePort();
    if (bytes.size() > kMaxTransfer || !open_) {
        return -1;
    }
    const auto deadline = Clock::now() + WireBound(bytes.size());
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            Trace(Direction::Sent, bytes.subspan(sent, static_cast<std::size_t>(n)));
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Vanished(std::string("write: ") + std::strerror(errno));
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            lastError_ = "serial port " + device_ + " does not take data (stuck adapter?)";
            return -1;
        }
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            Vanished("");
            return -1;
        }
    }
    return Drain(sent) ? static_cast<int>(sent) : -1;
}

bool PosixPort::Drain(std::size_t bytesWritten) {
    // write() returns while the bytes still wait in the driver; the unit is sent only
    // when the output queue is empty, as a completed write is on other platforms.
    const auto deadline = Clock::now() + WireBound(bytesWritten);
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return true;
        }
        if (Clock::now() >= deadline) {
            lastError_ = "serial port " + device_ + " does not send its data (stuck adapter?)";
            return false;
        }
        // About the wire time of what is left, at most a millisecond.
        const long waitNs = std::min<long>(1'000'000L, static_cast<long>(queued) * 95'000L);
        const timespec wait{0, waitNs};
        ::nanosleep(&wait, nullptr);
    }
}

}  // namespace korbalind::serial
