// Facts a pass record needs from outside the link: the clock, the file and the adapter.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/file.h"

namespace korbalind {

struct FileFacts {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex; empty when the file cannot be read
};
FileFacts ReadFileFacts(const std::string& path);

// A download file as the window opened it: which file it was, its size and time, and
// the SHA-256 of its bytes.
struct OpenedImage {
    FileStamp stamp;
    std::string sha256;
};
// Empty when the file cannot be read.
std::optional<OpenedImage> SnapshotImage(const std::string& path);
FileFacts BytesFacts(std::span<const std::uint8_t> bytes);

// The serial number of the USB adapter behind a tty device, from sysfs under root;
// empty where none is known (a built-in port, a pseudo-terminal).
std::string AdapterSerial(const std::string& device, const std::string& sysRoot = "/sys");

}  // namespace korbalind
