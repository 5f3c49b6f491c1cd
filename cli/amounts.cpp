#include "cli/amounts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korbalind::cli {
namespace {

constexpr double kKilo = 1e3;
constexpr double kMega = 1e6;

enum class Unit { Bytes, Kilo, Mega };

Unit UnitOf(std::uint64_t bytes) {
    return bytes < 1000 ? Unit::Bytes : bytes < 1000000 ? Unit::Kilo : Unit::Mega;
}

std::string In(Unit unit, std::uint64_t bytes) {
    char text[40];
    switch (unit) {
        case Unit::Bytes:
            std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
            break;
        case Unit::Kilo:
            std::snprintf(text, sizeof text, "%.2f kB", static_cast<double>(bytes) / kKilo);
            break;
        case Unit::Mega:
            std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / kMega);
            break;
    }
    return text;
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
    return In(UnitOf(bytes), bytes);
}

std::string SizesText(std::uint64_t done, std::uint64_t total) {
    const Unit unit = UnitOf(total);
    return In(unit, done) + " of " + In(unit, total);
}

std::string ExactBytes(std::uint64_t bytes) {
    const std::string digits = std::to_string(bytes);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped + (bytes == 1 ? " byte" : " bytes");
}

std::string RateText(double bytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / kKilo);
    return text;
}

std::string DurationText(double seconds) {
    const long s = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    } else {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    }
    return text;
}

}  // namespace korbalind::cli
