// Fuzz target: header fields written into a download file of any content. The first
// byte picks the field, the second the length of the text that follows; the rest is the
// file. Whatever they hold, only the header's 79 bytes at the start of the file change,
// and a header that carries its markers ends with a checksum that matches.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/file.h"
#include "dld/header.h"
#include "dld/header_edit.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind;
    if (size < 2) {
        return 0;
    }
    const std::uint8_t code = data[0] % 12;  // the nine fields and a few that are none
    const std::size_t textLength = std::min<std::size_t>(data[1], size - 2);
    const std::string text(reinterpret_cast<const char*>(data + 2), textLength);
    const std::span<const std::uint8_t> before(data + 2 + textLength, size - 2 - textLength);
    const std::string path = fuzz::MemoryFile("fuzz-header-file", before);
    if (path.empty()) {
        return 0;
    }
    dld::HeaderState state;
    const bool edited = dld::EditHeaderFieldInFile(state, code, text, path).ok();
    (void)dld::UpdateTotalSize(state, path);
    auto after = ReadWholeFile(path, 1U << 24);
    if (!after) {
        return 0;
    }
    const auto& bytes = after.value().bytes();
    // Past the header nothing moved; a short file grows to the header at most.
    if (bytes.size() != std::max(before.size(), dld::kHeaderSize) &&
        bytes.size() != before.size()) {
        std::abort();
    }
    for (std::size_t i = dld::kHeaderSize; i < before.size(); ++i) {
        if (bytes[i] != before[i]) {
            std::abort();
        }
    }
    if (edited && bytes.size() >= dld::kHeaderSize) {
        dld::DownloadHeader written{};
        std::copy_n(bytes.begin(), dld::kHeaderSize, written.bytes.begin());
        if (written.HasMarkers() && !written.ChecksumValid()) {
            std::abort();
        }
    }
    return 0;
}
