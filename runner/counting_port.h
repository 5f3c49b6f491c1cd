// A port that passes everything on to the run's port and counts what the job log
// reports of a pass: NAKs either way, units sent again, and failed flash steps.
#pragma once

#include <cstdint>
#include <vector>

#include "serial/port.h"

namespace korbalind {

struct LinkCounts {
    std::uint32_t naks = 0;
    std::uint32_t resends = 0;
    std::uint32_t misses = 0;
};

class CountingPort final : public serial::Port {
  public:
    // Watches the stop its port watches, so that the link's waits see it.
    explicit CountingPort(serial::Port& inner) : inner_(inner) {
        SetStopSignal(inner.WatchedStop());
    }

    Status OpenPort(const std::string& device) override { return inner_.OpenPort(device); }
    void ClosePort() override { inner_.ClosePort(); }
    [[nodiscard]] bool PortOpen() const override { return inner_.PortOpen(); }
    Status PurgePort() override { return inner_.PurgePort(); }
    Status WritePort(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::span<const std::uint8_t> PeekInput() const override {
        return inner_.PeekInput();
    }
    void ConsumeInput(std::size_t count) override;
    void WaitInput(std::size_t count, std::chrono::microseconds timeout) override {
        inner_.WaitInput(count, timeout);
    }
    [[nodiscard]] Clock::time_point Now() const override { return inner_.Now(); }
    [[nodiscard]] const std::string& Device() const override { return inner_.Device(); }
    [[nodiscard]] const std::string& LastError() const override { return inner_.LastError(); }
    [[nodiscard]] int PortHandle() const override { return inner_.PortHandle(); }

    // The counts since the last call, which starts them again.
    LinkCounts TakeCounts();

  private:
    serial::Port& inner_;
    LinkCounts counts_;
    std::vector<std::uint8_t> lastWrite_;
};

}  // namespace korbalind
