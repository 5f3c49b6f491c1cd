/*
 * Builds an upload file in memory: the header with a new type code and section count, then each
 * block with its record prepared for storing.
 */
#include "sim/upload_file.h"

#include <algorithm>

#include "dld/header.h"
#include "dld/section.h"
#include "upload/flash_blocks.h"

namespace korbalind::sim {

std::vector<std::uint8_t> UploadFileOf(std::span<const std::uint8_t> header,
                                       const std::vector<std::vector<std::uint8_t>>& blocks,
                                       std::uint8_t count) {
    dld::DownloadHeader stored;
    std::copy_n(header.begin(), std::min(header.size(), stored.bytes.size()), stored.bytes.begin());
    stored.bytes[dld::hdr::kTypeCode] = upload::UploadTypeCode(count);
    stored.bytes[dld::hdr::kSectionCount] = count;
    std::vector<std::uint8_t> file(stored.bytes.begin(), stored.bytes.end());
    for (const auto& block : blocks) {
        dld::SectionRecord record{};
        // Each block must hold at least a whole record.
        std::copy_n(block.begin(), record.size(), record.begin());
        dld::PrepareRecordForStore(record);
        file.insert(file.end(), record.begin(), record.end());
        file.insert(file.end(), block.begin() + dld::kSectionRecordSize, block.end());
    }
    // The size is known only now and includes the header. The checksum follows the last header
    // change, and the finished header then replaces the early copy in front.
    stored.SetTotalSize(static_cast<std::uint32_t>(file.size()));
    stored.RefreshChecksum();
    std::copy(stored.bytes.begin(), stored.bytes.end(), file.begin());
    return file;
}

}  // namespace korbalind::sim
