// How the command line writes amounts for people: sizes in bytes, kB or MB as they
// need, rates in kB/s, durations in minutes and seconds.
#pragma once

#include <cstdint>
#include <string>

namespace korbalind::cli {

// "812 bytes", "4.17 kB", "8.39 MB": three figures that mean something, never "0.00 MB".
[[nodiscard]] std::string SizeText(std::uint64_t bytes);
// "1.05 kB of 4.17 kB": both in the unit of the whole, so the two read side by side.
[[nodiscard]] std::string SizesText(std::uint64_t done, std::uint64_t total);
// "659,540 bytes": every byte, for a file's exact size.
[[nodiscard]] std::string ExactBytes(std::uint64_t bytes);
// "9.5 kB/s".
[[nodiscard]] std::string RateText(double bytesPerSecond);
// "0m07s", "12m40s", "1h05m".
[[nodiscard]] std::string DurationText(double seconds);

}  // namespace korbalind::cli
