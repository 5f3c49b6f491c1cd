// A file in memory for fuzz targets whose code under test opens files by path: the
// fuzzer stays off the disk. One per target and name, emptied and refilled each run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korbalind::fuzz {

// The path of a memory file holding bytes; empty if it cannot be made.
inline std::string MemoryFile(const char* name, std::span<const std::uint8_t> bytes) {
    const int fd = ::memfd_create(name, 0);
    static thread_local int kept = -1;
    if (kept >= 0) {
        ::close(kept);
    }
    kept = fd;
    if (fd < 0 ||
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return {};
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace korbalind::fuzz
