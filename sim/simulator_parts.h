// What the simulated receiver's two conversations share: its timings and the noise it
// sends. Only the simulator's own files include this.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace korbalind::sim::detail {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 4> kGarbageFrame{0x05, 0x04, 0x01, 0x03};
inline constexpr std::uint8_t kNoiseByte = 0x55;
inline constexpr std::uint8_t kOddFrameEnd = 0x00;
// Longer than the tool waits for an ACK (5 s), with room for a busy machine.
inline constexpr auto kLateAckHold = 6s;
inline constexpr auto kCopyAckDelay = 300ms;
inline constexpr auto kUnitTimeout = 10s;
inline constexpr auto kAnswerTimeout = 3s;
inline constexpr int kSendTries = 12;

}  // namespace korbalind::sim::detail
