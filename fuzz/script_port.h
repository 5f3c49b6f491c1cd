// A port whose receiver is a script of bytes: each read takes the next bytes of the
// script, writes are swallowed, and the port closes when the script runs out, so
// every wait ends. It lets a fuzzer play the receiver's side of a conversation.
#pragma once

#include <algorithm>
#include <span>
#include <string>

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
    bool PurgePort() override { return true; }
    int WritePort(std::span<const std::uint8_t> bytes) override {
        return open_ && bytes.size() <= serial::kMaxTransfer ? static_cast<int>(bytes.size()) : -1;
    }
    int ReadPort(std::span<std::uint8_t> out) override {
        if (!open_ || out.size() > serial::kMaxTransfer)
            return -1;
        if (script_.size() < out.size()) {
            open_ = false;  // the receiver has nothing more to say
            return -1;
        }
        std::copy_n(script_.begin(), out.size(), out.begin());
        script_ = script_.subspan(out.size());
        return static_cast<int>(out.size());
    }
    void WaitInput(std::size_t, std::chrono::microseconds) override {}
    [[nodiscard]] const std::string& Device() const override { return name_; }
    [[nodiscard]] const std::string& LastError() const override { return name_; }
    [[nodiscard]] int PortHandle() const override { return open_ ? 0 : -1; }

  private:
    std::span<const std::uint8_t> script_;
    bool open_ = true;
    std::string name_ = "script";
};

}  // namespace korbalind::fuzz
