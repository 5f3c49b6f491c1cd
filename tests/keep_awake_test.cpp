// Sleep held off during a run: logind's "sleep" inhibitor, seen through logind's own
// list of inhibitors. Skipped where there is no logind (a container, a build machine).
#include "runner/keep_awake.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <memory>
#include <string>

#include "core/user_interface.h"
#include "runner/station.h"
#include "serial/system_port.h"

namespace korbalind {
namespace {

// Whether logind lists a "sleep" inhibitor of ours with this reason.
bool LogindListsHold(const std::string& why) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return false;
    }
    sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without C's compound literal
    sd_bus_message* reply = nullptr;
    bool listed = false;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") >= 0) {
        const char* what = nullptr;
        const char* who = nullptr;
        const char* reason = nullptr;
        const char* mode = nullptr;
        std::uint32_t uid = 0;
        std::uint32_t pid = 0;
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &reason, &mode, &uid, &pid) >
               0) {
            listed = listed || (std::string(what).find("sleep") != std::string::npos &&
                                std::string(who) == "Korbalind" && reason == why);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return listed;
}

TEST(KeepAwakeTest, HoldsSleepOffUntilItEnds) {
    const std::string why = "keep_awake_test hold";
    {
        const KeepAwake awake(why);
        if (!awake.Held()) {
            GTEST_SKIP() << "no logind here to hold sleep off: " << awake.Note();
        }
        EXPECT_TRUE(LogindListsHold(why));
    }
    EXPECT_FALSE(LogindListsHold(why));
}

TEST(KeepAwakeTest, ARunHoldsSleepOffWhileItsPortsRun) {
    if (const KeepAwake probe("keep_awake_test probe"); !probe.Held()) {
        GTEST_SKIP() << "no logind here to hold sleep off: " << probe.Note();
    }
    StationSetup setup;
    setup.ports = {{"missing", "/nonexistent/korbalind-port"}};
    setup.request.type = UpgradeType::Download;
    bool heldDuringRun = false;
    // Made on the port's thread once the run has begun: the hold is seen from there.
    setup.makePort = [&heldDuringRun](std::size_t) {
        heldDuringRun = LogindListsHold("writing firmware into receivers over a serial line");
        return serial::MakeSystemPort();
    };
    setup.makeWindow = [](std::size_t, serial::Port&) {
        return std::make_unique<SilentUserInterface>();
    };
    (void)RunStation(setup);
    EXPECT_TRUE(heldDuringRun);
    EXPECT_FALSE(LogindListsHold("writing firmware into receivers over a serial line"));
}

}  // namespace
}  // namespace korbalind
