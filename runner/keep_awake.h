// Keeps the computer from sleeping while it lives: serial traffic is no user activity, so
// a laptop's sleep timer or an unattended station's power plan would end a long transfer.
// One file per system: Windows' execution state, logind's "sleep" inhibitor on Linux.
#pragma once

#include <memory>
#include <string>

namespace korbalind {

class KeepAwake {
  public:
    // why: shown by the system beside the hold (`systemd-inhibit --list`).
    explicit KeepAwake(const std::string& why);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    [[nodiscard]] bool Held() const { return held_; }
    // Why the system was not held (no logind on this machine, ...); empty when held.
    [[nodiscard]] const std::string& Note() const { return note_; }

  private:
    struct Hold;
    std::unique_ptr<Hold> hold_;
    bool held_ = false;
    std::string note_;
};

}  // namespace korbalind
