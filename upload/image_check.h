// A receiver checked against a download image: an image whose sections are the flash
// blocks of one upload type (every image an upload wrote) is compared, as an upload of
// that type arrives, with what the upload would write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/result.h"
#include "dld/inspect.h"
#include "upload/upload_sink.h"

namespace korbalind::upload {

// Why the image's sections are not the flash blocks of the type, one by one, in their
// order and sizes; nothing when they are.
std::optional<std::string> ImageTypeMismatch(const dld::FileInspection& image, std::uint8_t type);

// The one type the command line offers whose flash blocks the image's sections are. Two
// types with the same blocks (key and net) are told apart by the flash addresses the
// section headers carry; an error says why no type fits, or which ones the image cannot
// tell apart.
Result<std::uint8_t> MatchUploadType(const dld::FileInspection& image);

struct BlockDifference {
    std::size_t block = 0;            // 1 for the first
    std::uint64_t offsetInBlock = 0;  // from its section header's first byte
    bool inHeader = false;            // in the 26-byte section header, else in the data
    std::uint64_t fileOffset = 0;     // in the image
};

// Takes what the upload writes and compares it with the image, byte for byte, as it
// comes; keeps nothing but the verdict. The header is told apart: the receiver's own
// may differ from the image's without the firmware differing.
class ImageComparer final : public UploadSink {
  public:
    ImageComparer(MemoryBytes image, dld::FileInspection inspection);
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::string WriteFailure() const override { return {}; }

    // Every section of the image arrived, and each byte of it equal.
    [[nodiscard]] bool same() const;
    [[nodiscard]] const std::optional<BlockDifference>& firstDifference() const { return first_; }
    [[nodiscard]] std::size_t differingBlocks() const { return differing_.size(); }
    // The header fields in which the receiver's header differs from the image's, besides
    // the type code, section count, total size and checksum, which an upload writes
    // afresh.
    [[nodiscard]] std::vector<std::string> headerDifferences() const;
    // "same: ..." or "differs: ...", for the status line and the record.
    [[nodiscard]] std::string Verdict() const;

  private:
    [[nodiscard]] std::size_t BlockAt(std::uint64_t offset) const;
    void Differs(std::uint64_t offset);

    MemoryBytes image_;
    dld::FileInspection inspection_;
    std::optional<dld::DownloadHeader> header_;
    std::uint64_t streamBytes_ = 0;  // received of the image's section stream
    bool beyond_ = false;            // bytes past the image's last section arrived
    std::optional<BlockDifference> first_;
    std::vector<std::size_t> differing_;
};

}  // namespace korbalind::upload
