// Fuzz target: a download file of any content is inspected, shown and edited
// without reading or writing outside a buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dld/header.h"
#include "dld/header_edit.h"
#include "dld/inspect.h"

namespace {

// The parsers read files by position; a memory file keeps the fuzzer off the disk.
std::string MemoryFile(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("fuzz-dld", 0);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return {};
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind::dld;
    const std::string path = MemoryFile(data, size);
    if (path.empty()) {
        return 0;
    }
    if (auto inspection = InspectDownloadFile(path)) {
        (void)CheckDownloadable(inspection.value());
        for (const auto& section : inspection.value().sections) {
            if (section.record) {
                auto record = *section.record;
                PrepareRecordForStore(record);
            }
        }
    }
    HeaderState state;
    if (LoadHeader(path, state)) {
        (void)HwVersionName(state.header);
        (void)HwVersionDetail(state.header);
        const std::string text(reinterpret_cast<const char*>(data), size < 20 ? size : 20);
        for (std::uint8_t code = 0; code <= 9; ++code) {
            (void)EditHeaderField(state, code, text);
        }
    }
    return 0;
}
