/*
 * Builds a run's text id from the current UTC second and a random number, which tells apart runs
 * begun within the same second.
 */
#include "core/process_facts.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace korbalind {

std::string NewRunId() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    ::gmtime_s(&utc, &now);
#else
    ::gmtime_r(&now, &utc);
#endif
    std::array<char, 40> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    std::random_device random;
    // The time takes 16 characters and this suffix 9, so both fit the 40 with their closing zero.
    std::snprintf(text.data() + length, text.size() - length, "-%08x",
                  static_cast<unsigned>(random()));
    return text.data();
}

}  // namespace korbalind
