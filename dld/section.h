// The section stream behind the download header: per section a record that begins
// with 0x22, then a data block that begins with 0x33.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/file.h"
#include "dld/header.h"

namespace korbalind::dld {

inline constexpr std::uint8_t kSectionRecordMarker = 0x22;
inline constexpr std::uint8_t kSectionDataMarker = 0x33;
inline constexpr std::size_t kSectionRecordSize = 26;   // the form receivers send (body length 24)
inline constexpr std::size_t kSectionDataHeadSize = 4;  // 0x33 and a 24-bit length
inline constexpr std::size_t kPacketPayloadSize = 1020;

namespace rec {
inline constexpr std::size_t kBodyLength = 1;
inline constexpr std::size_t kDataLength = 14;  // 24-bit D; the data block is D + 8 bytes
inline constexpr std::size_t kSizeInThousands = 21;
inline constexpr std::size_t kChecksum = 22;  // Crc32 over bytes 2 to 21
inline constexpr std::size_t kChecksummedFrom = 2;
inline constexpr std::size_t kChecksummedLength = 20;
}  // namespace rec

using SectionRecord = std::array<std::uint8_t, kSectionRecordSize>;

std::uint32_t RecordDataLength(const SectionRecord& record);
std::uint32_t RecordStoredChecksum(const SectionRecord& record);
std::uint32_t RecordComputedChecksum(const SectionRecord& record);
bool RecordChecksumValid(const SectionRecord& record);
// (D + 8) / 1000 rounded up, low 8 bits.
std::uint8_t SizeInThousands(std::uint32_t dataLength);
// What the upload side does before storing a received record: byte 21 becomes the
// size in thousands and the checksum is computed again.
void PrepareRecordForStore(SectionRecord& record);
// Bytes the receiver sends after a record announcing D: D + 8.
inline std::uint32_t RecordBlockBytes(const SectionRecord& record) {
    return RecordDataLength(record) + 8;
}

// A record of the receiver's form for a data length D, with its checksum.
SectionRecord MakeSectionRecord(std::uint32_t dataLength, std::uint32_t flashAddress);
// A data block: 0x33, the 24-bit payload length, the payload.
std::vector<std::uint8_t> MakeSectionData(std::span<const std::uint8_t> payload);

// Number of data packets a block of blockBytes takes: full packets, then one carrying
// fewer than 1020 bytes (an empty one when blockBytes is a multiple of 1020).
inline std::uint32_t PacketCount(std::uint64_t blockBytes) {
    return static_cast<std::uint32_t>(blockBytes / kPacketPayloadSize + 1);
}

// One section as the download side walks it.
struct SectionLayout {
    std::uint64_t recordOffset = 0;
    std::uint8_t recordLength = 0;  // L + 2, counted in one byte
    bool hasData = false;
    std::uint64_t dataOffset = 0;
    std::uint32_t dataBlockBytes = 0;  // n + 4: head and payload, all sent
};

struct StreamScan {
    std::vector<SectionLayout> sections;
    std::uint64_t end = kHeaderSize;  // first byte after the last counted section
    std::string problem;              // empty when every counted section lies whole in the file
    [[nodiscard]] bool complete() const { return problem.empty(); }
};

// Walks the stream from offset 79 for sectionCount sections, reading only record
// heads and data heads. Reports the first section that is missing or runs past the
// end of the file; never reads outside the file.
StreamScan ScanSectionStream(const ByteSource& file, std::uint64_t fileSize,
                             std::uint8_t sectionCount);

// Reads a record of recordLength bytes at offset (for sending).
std::vector<std::uint8_t> ReadRecordBytes(const ByteSource& file, const SectionLayout& section);

// Builds a whole download file in memory: header fields set, sections appended, then
// the section count, total size and checksum filled in.
class DownloadFileBuilder {
  public:
    explicit DownloadFileBuilder(const DownloadHeader& header) : header_(header) {}
    void AddSection(const SectionRecord& record, std::span<const std::uint8_t> dataBlock);
    // A section whose block holds payload, in the form an upload stores (n = D + 4).
    void AddPayloadSection(std::span<const std::uint8_t> payload, std::uint32_t flashAddress);
    [[nodiscard]] std::vector<std::uint8_t> Finish() const;

  private:
    DownloadHeader header_;
    std::vector<std::uint8_t> stream_;
    std::size_t sections_ = 0;
};

// A header with valid markers and a model identity, for samples and the simulator.
DownloadHeader MakeSampleHeader();

}  // namespace korbalind::dld
