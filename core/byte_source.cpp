/*
 * Serves positional reads from a buffer in memory, cutting each read short where the data ends.
 */
#include "core/byte_source.h"

#include <algorithm>

namespace korbalind {

std::size_t MemoryBytes::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    const std::span<const std::uint8_t> all = bytes();
    // Must precede the subtraction below, which would wrap for an offset past the end.
    if (offset >= all.size()) {
        return 0;
    }
    const auto from = all.begin() + static_cast<std::ptrdiff_t>(offset);
    const std::size_t count = std::min<std::size_t>(out.size(), all.size() - offset);
    std::copy_n(from, count, out.begin());
    return count;
}

}  // namespace korbalind
