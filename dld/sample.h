// Sample download images made in code: for the demo, the simulator and the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "dld/header.h"

namespace korbalind::dld {

// Deterministic pseudo-random bytes (xorshift); the same seed gives the same bytes.
std::vector<std::uint8_t> SeededBytes(std::size_t count, std::uint64_t seed);

// A download file of sectionCount sections holding about payloadBytes in all, each in
// the form an upload stores, so an upload of it gives the same bytes back.
std::vector<std::uint8_t> MakeSampleImage(std::uint8_t sectionCount, std::size_t payloadBytes,
                                          std::uint64_t seed);

}  // namespace korbalind::dld
