#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "runner/keep_awake.h"

namespace korbalind {

// logind's inhibitor lock is a file descriptor: the hold lasts while it is open.
struct KeepAwake::Hold {
    int fd = -1;
};

namespace {

// A run must not wait long on a bus that does not answer (sd-bus's own bound is 25 s).
constexpr std::uint64_t kInhibitTimeoutUs = 2'000'000;

std::string BusError(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(-error);
}

// logind's Inhibit call, with its answer in reply.
int CallInhibit(sd_bus* bus, const std::string& why, sd_bus_error* error, sd_bus_message** reply) {
    sd_bus_message* call = nullptr;
    int result = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                                "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "Inhibit");
    if (result >= 0) {
        // "block": sleep waits until the lock is released, not merely delayed.
        result =
            sd_bus_message_append(call, "ssss", "sleep:idle", "Korbalind", why.c_str(), "block");
    }
    if (result >= 0) {
        result = sd_bus_call(bus, call, kInhibitTimeoutUs, error, reply);
    }
    sd_bus_message_unref(call);
    return result;
}

}  // namespace

KeepAwake::KeepAwake(const std::string& why) : hold_(std::make_unique<Hold>()) {
    sd_bus* bus = nullptr;
    if (const int opened = sd_bus_open_system(&bus); opened < 0) {
        note_ = BusError("no system bus, so no logind to hold off sleep", opened);
        return;
    }
    // SD_BUS_ERROR_NULL, without the C compound literal its macro spells it with.
    sd_bus_error error{nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    const int called = CallInhibit(bus, why, &error, &reply);
    if (called < 0) {
        note_ = std::string("logind did not hold off sleep: ") +
                (error.message != nullptr ? error.message : std::strerror(-called));
    } else {
        int fd = -1;
        if (const int read = sd_bus_message_read(reply, "h", &fd); read < 0) {
            note_ = BusError("logind's answer held no lock", read);
        } else {
            // The message owns its descriptor: the hold keeps a copy of its own.
            hold_->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            held_ = hold_->fd >= 0;
            if (!held_) {
                note_ = "cannot keep logind's lock";
            }
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
}

KeepAwake::~KeepAwake() {
    if (hold_ && hold_->fd >= 0) {
        ::close(hold_->fd);
    }
}

}  // namespace korbalind
