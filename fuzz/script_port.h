// A port whose receiver is a script of bytes: each wait is answered with the next bytes
// of the script, writes are swallowed, and the port closes when the script runs out, so
// every wait ends. It lets a fuzzer play the receiver's side of a conversation.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "serial/port.h"

namespace korbalind::fuzz {

class ScriptPort final : public serial::Port {
  public:
    explicit ScriptPort(std::span<const std::uint8_t> script) : script_(script) {}

    Status OpenPort(const std::string&) override {
        open_ = true;
        return Ok();
    }
    void ClosePort() override { open_ = false; }
    [[nodiscard]] bool PortOpen() const override { return open_; }
    Status PurgePort() override {
        pending_.clear();
        return Ok();
    }
    Status WritePort(std::span<const std::uint8_t> bytes) override {
        return RefusedWrite(bytes.size());
    }
    [[nodiscard]] std::span<const std::uint8_t> PeekInput() const override { return pending_; }
    void ConsumeInput(std::size_t count) override {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(count, pending_.size())));
    }
    // A wait for count bytes is answered with the next count bytes of the script.
    void WaitInput(std::size_t count, std::chrono::microseconds) override {
        if (!open_ || pending_.size() >= count) {
            return;
        }
        const std::size_t missing = count - pending_.size();
        if (script_.size() < missing) {
            open_ = false;  // the receiver has nothing more to say
            return;
        }
        pending_.insert(pending_.end(), script_.begin(),
                        script_.begin() + static_cast<std::ptrdiff_t>(missing));
        script_ = script_.subspan(missing);
    }
    [[nodiscard]] const std::string& Device() const override { return name_; }
    [[nodiscard]] const std::string& LastError() const override { return name_; }
    [[nodiscard]] int PortHandle() const override { return open_ ? 0 : -1; }

  private:
    std::span<const std::uint8_t> script_;
    std::vector<std::uint8_t> pending_;
    bool open_ = true;
    std::string name_ = "script";
};

}  // namespace korbalind::fuzz
