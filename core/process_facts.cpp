#include "core/process_facts.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <random>

#include "core/utc_time.h"

namespace korbalind {

std::string NewRunId() {
    std::random_device random;
    std::array<char, 16> suffix{};
    std::snprintf(suffix.data(), suffix.size(), "-%08x", static_cast<unsigned>(random()));
    return UtcCompactStamp(std::chrono::system_clock::now()) + suffix.data();
}

}  // namespace korbalind
