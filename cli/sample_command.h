#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korbalind::cli {

// Writes a sample download file. Exit codes: 0 written, 2 not written (OUT exists
// without force, or cannot be written).
int RunSample(const std::string& out, std::uint8_t sections, std::size_t bytes, std::uint64_t seed,
              bool force);

}  // namespace korbalind::cli
