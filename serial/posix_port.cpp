#include "serial/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "serial/port_advice.h"
#include "serial/system_port.h"
#include "serial/termios_settings.h"

namespace korbalind::serial {
namespace {

// Wire time of one 8E1 byte at 115200 bit/s, rounded up.
constexpr std::chrono::nanoseconds kByteWireTime(95'500);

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

bool HungUp(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string ErrnoCause(const char* call, int error) {
    return std::string(call) + ": " + std::strerror(error);
}

// Blocks on the device for events and on the stop descriptor, until the deadline.
// Returns poll's count (0: the deadline passed, -1: interrupted or failed).
int PollUntil(pollfd& device, int stopFd, std::chrono::steady_clock::time_point deadline,
              bool& stopped) {
    const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                               deadline - std::chrono::steady_clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
    // A negative descriptor is ignored by poll: without a stop signal only the device counts.
    std::array<pollfd, 2> fds{device, pollfd{stopFd, POLLIN, 0}};
    const int ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
    device.revents = fds[0].revents;
    stopped = ready > 0 && (fds[1].revents & POLLIN) != 0;
    return ready;
}

}  // namespace

std::unique_ptr<Port> MakeSystemPort() {
    return std::make_unique<PosixPort>();
}

PosixPort::~PosixPort() {
    ClosePort();
}

Status PosixPort::OpenDevice(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Error{OpenFailure(device, errno)};
    }
    // A regular file or a FIFO must not meet a terminal ioctl: say what it is first.
    if (!::isatty(fd)) {
        ::close(fd);
        return Error{device + " is not a serial port"};
    }
    if (auto owned = TakeOwnership(fd, device); !owned) {
        ::close(fd);
        return owned;
    }
    fd_ = fd;
    return Configure(device);
}

void PosixPort::DeviceOpened() {
    if (const auto slow = LatencyWarning(Device())) {
        WarnOnce(Device(), *slow);
    }
}

Status PosixPort::TakeOwnership(int fd, const std::string& device) {
    // flock closes the race between two programs opening at once; TIOCEXCL keeps
    // ordinary users out while the port is ours. Root passes TIOCEXCL, so a port that
    // another program holds exclusively is refused here by asking the tty.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return Error{OpenFailure(device, errno == EWOULDBLOCK ? EBUSY : errno)};
    }
    int held = 0;
    if (::ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0) {
        return Error{OpenFailure(device, EBUSY)};
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return Error{OpenFailure(device, errno)};
    }
    exclusive_ = true;
    return Ok();
}

Status PosixPort::Configure(const std::string& device) {
    termios current{};
    if (::tcgetattr(fd_, &current) != 0) {
        return Error{"cannot read the settings of " + device + ": " + std::strerror(errno)};
    }
    const termios wanted = MakeLineSettings(current);
    // glibc reports EINVAL when parity did not hold, which a pty never keeps: judge by
    // what the driver reports back instead.
    (void)::tcsetattr(fd_, TCSANOW, &wanted);
    termios actual{};
    if (::tcgetattr(fd_, &actual) != 0 || !LineSettingsHeld(wanted, actual, IsPty(fd_))) {
        return Error{"the driver of " + device +
                     " refused 115200 bit/s, 8 data bits, even parity, 1 stop bit"};
    }
    RequestLowLatency(fd_);
    countersKept_ = ::ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
    ::tcflush(fd_, TCIOFLUSH);
    return Ok();
}

void PosixPort::CloseDevice() {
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
    countersKept_ = false;
}

bool PosixPort::PurgeHeldInput() {
    // Only input: write() returns while the bytes still wait in the driver.
    return fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) == 0;
}

void PosixPort::CountDriverErrors() {
    serial_icounter_struct now{};
    if (!countersKept_ || ::ioctl(fd_, TIOCGICOUNT, &now) != 0) {
        return;
    }
    const auto since = [](int later, int earlier) {
        return static_cast<std::uint32_t>(std::max(later - earlier, 0));
    };
    CountLineErrors(
        {since(now.parity, counters_.parity), since(now.frame, counters_.frame),
         since(now.overrun + now.buf_overrun, counters_.overrun + counters_.buf_overrun)});
    counters_ = now;
}

PosixPort::IoResult PosixPort::ReadHeld(std::vector<std::uint8_t>& into) {
    // A read on a line that went down may return 0 as an empty one does: poll tells.
    pollfd device{fd_, POLLIN, 0};
    if (::poll(&device, 1, 0) < 0 && errno != EINTR) {
        return {Io::Gone, 0, ErrnoCause("poll", errno)};
    }
    std::size_t got = 0;
    while ((device.revents & POLLIN) != 0) {
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return {Io::Gone, got, ErrnoCause("read", errno)};
        }
        if (n <= 0) {
            break;
        }
        into.insert(into.end(), chunk, chunk + n);
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < sizeof chunk) {
            break;  // the driver had no more
        }
    }
    if (got > 0) {
        CountDriverErrors();
    }
    if (HungUp(device.revents)) {
        return {Io::Gone, got, {}};
    }
    return {Io::Done, got, {}};
}

PosixPort::IoResult PosixPort::AwaitInput(Clock::time_point deadline) {
    pollfd device{fd_, POLLIN, 0};
    bool stopped = false;
    const int ready = PollUntil(device, static_cast<int>(StopHandle()), deadline, stopped);
    if (stopped) {
        return {Io::Stopped, 0, {}};
    }
    if (ready == 0) {
        return {Io::TimedOut, 0, {}};
    }
    if (ready < 0 && errno != EINTR) {
        return {Io::Failed, 0, ErrnoCause("poll", errno)};
    }
    // Input, a hang-up or a signal: the collect that follows tells which.
    return {Io::Done, 0, {}};
}

PosixPort::IoResult PosixPort::WriteSome(std::span<const std::uint8_t> bytes,
                                         Clock::time_point deadline) {
    for (;;) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            return {Io::Done, static_cast<std::size_t>(n), {}};
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return {Io::Gone, 0, ErrnoCause("write", errno)};
        }
        // The output queue is full (the receiver stopped reading, or flow is held):
        // wait for room, the deadline or a stop.
        pollfd device{fd_, POLLOUT, 0};
        bool stopped = false;
        const int ready = PollUntil(device, static_cast<int>(StopHandle()), deadline, stopped);
        if (stopped) {
            return {Io::Stopped, 0, {}};
        }
        if (ready == 0) {
            return {Io::TimedOut, 0, {}};
        }
        if (HungUp(device.revents)) {
            return {Io::Gone, 0, {}};
        }
    }
}

PosixPort::IoResult PosixPort::DrainOutput(Clock::time_point deadline) {
    // write() returns while the bytes still wait in the driver; the unit is sent only
    // when the output queue is empty, as a completed write is on other platforms. Each
    // wait lasts the wire time of what is still queued (a pty queues nothing).
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return {Io::Done, 0, {}};
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return {Io::TimedOut, 0, {}};
        }
        const auto until = std::min(deadline, now + kByteWireTime * queued);
        pollfd none{-1, 0, 0};
        bool stopped = false;
        (void)PollUntil(none, static_cast<int>(StopHandle()), until, stopped);
        if (stopped) {
            return {Io::Stopped, 0, {}};
        }
    }
}

}  // namespace korbalind::serial
