// A port opened on one end of a pseudo-terminal, with the receiver's end in hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "serial/posix_port.h"
#include "sim/sim_wire.h"

namespace korbalind::test {

class PtyFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Create(0, nullptr));
        ASSERT_TRUE(port_.OpenPort(peer_.DevicePath()));
    }
    // Sends from the receiver's end and waits until the port has it all.
    void PeerSends(const std::vector<std::uint8_t>& bytes) {
        const std::size_t before = port_.PeekInput().size();
        ASSERT_TRUE(peer_.Send(bytes));
        // Returns as soon as they are all there, however busy the machine is.
        port_.WaitInput(before + bytes.size(), std::chrono::seconds(10));
    }

    sim::SimWire peer_;
    serial::PosixPort port_;
};

}  // namespace korbalind::test
