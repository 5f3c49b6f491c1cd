/*
 * Builds and walks section streams. On the building side DownloadFileBuilder appends finished
 * sections to stream_ and puts the header in front in Finish, once count and size are known. On
 * the reading side ScanSectionStream carries one position p from section to section and stops at
 * the first one that does not fit; ReadRecordBytes later fetches a record through the layout found
 * there.
 */
#include "dld/section.h"

#include <algorithm>

#include "dld/crc32.h"

namespace korbalind::dld {

std::uint32_t RecordDataLength(const SectionRecord& record) {
    return LoadLe24(std::span<const std::uint8_t>(record).subspan<rec::kDataLength, 3>());
}

std::uint32_t RecordStoredChecksum(const SectionRecord& record) {
    return LoadLe32(std::span<const std::uint8_t>(record).subspan<rec::kChecksum, 4>());
}

std::uint32_t RecordComputedChecksum(const SectionRecord& record) {
    return Crc32(std::span<const std::uint8_t>(record).subspan(rec::kChecksummedFrom,
                                                               rec::kChecksummedLength));
}

bool RecordChecksumValid(const SectionRecord& record) {
    return RecordStoredChecksum(record) == RecordComputedChecksum(record);
}

std::uint8_t SizeInThousands(std::uint32_t dataLength) {
    // Widened to 64 bits so that adding 8 cannot wrap. D = 992 gives 1000 bytes and the result 1;
    // D = 993 gives 1001 bytes and 2; 256000 bytes give 256, which is stored as 0.
    const std::uint64_t bytes = static_cast<std::uint64_t>(dataLength) + 8;
    return static_cast<std::uint8_t>((bytes + 999) / 1000);
}

void PrepareRecordForStore(SectionRecord& record) {
    // Byte 21 is the last one the checksum covers, so it has to be set before the checksum is
    // computed. The checksum's own bytes, 22 to 25, lie outside that range.
    record[rec::kSizeInThousands] = SizeInThousands(RecordDataLength(record));
    StoreLe32(std::span<std::uint8_t>(record).subspan<rec::kChecksum, 4>(),
              RecordComputedChecksum(record));
}

SectionRecord MakeSectionRecord(std::uint32_t dataLength, std::uint32_t flashAddress) {
    SectionRecord record{};
    record[0] = kSectionRecordMarker;
    record[rec::kBodyLength] = kSectionRecordSize - 2;
    StoreLe32(std::span<std::uint8_t>(record).subspan<2, 4>(), flashAddress);
    StoreLe24(std::span<std::uint8_t>(record).subspan<rec::kDataLength, 3>(), dataLength);
    // Must come last: it derives byte 21 from the data length, and its checksum covers the address
    // too. Bytes not set above stay zero.
    PrepareRecordForStore(record);
    return record;
}

std::vector<std::uint8_t> MakeSectionData(std::span<const std::uint8_t> payload) {
    // The length field counts the payload only, so 1000 payload bytes make a 1004-byte block. It
    // has 24 bits, which limits a payload to 16777215 bytes.
    std::vector<std::uint8_t> block(kSectionDataHeadSize + payload.size());
    block[0] = kSectionDataMarker;
    StoreLe24(std::span<std::uint8_t>(block).subspan<1, 3>(),
              static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), block.begin() + kSectionDataHeadSize);
    return block;
}

namespace {

std::string SectionProblem(std::size_t index, std::uint64_t offset, const std::string& what) {
    return "section " + std::to_string(index) + " at offset " + std::to_string(offset) + ": " +
           what;
}

}  // namespace

StreamScan ScanSectionStream(const ByteSource& file, std::uint64_t fileSize,
                             std::uint8_t sectionCount) {
    StreamScan scan;
    std::uint64_t p = kHeaderSize;
    // A sectionCount of 0 skips the loop and counts as complete, with end at 79. index is wider
    // than sectionCount, so it can pass 255 and end the loop.
    for (std::size_t index = 1; index <= sectionCount; ++index) {
        std::array<std::uint8_t, 2> head{};
        if (p + head.size() > fileSize || file.ReadAt(p, head) != head.size()) {
            scan.problem = SectionProblem(index, p, "missing, the file ends before it");
            break;
        }
        if (head[0] != kSectionRecordMarker) {
            scan.problem = SectionProblem(index, p, "no section header (0x22) where one is due");
            break;
        }
        SectionLayout section;
        section.recordOffset = p;
        // The sum is cut to one byte: a length byte of 24 gives 26, while 254 and 255 wrap to 0
        // and 1 and are refused below.
        section.recordLength = static_cast<std::uint8_t>(head[1] + 2);
        if (section.recordLength < 2) {
            scan.problem = SectionProblem(index, p, "section header length byte out of range");
            break;
        }
        if (p + section.recordLength > fileSize) {
            scan.problem = SectionProblem(index, p, "section header runs past the end of the file");
            break;
        }
        p += section.recordLength;
        std::array<std::uint8_t, kSectionDataHeadSize> dataHead{};
        // A record that ends the file is a section without data, and so is one followed by a byte
        // other than 0x33. p then stays put, and the next record is expected there.
        const std::size_t got = p < fileSize ? file.ReadAt(p, dataHead) : 0;
        if (got >= 1 && dataHead[0] == kSectionDataMarker) {
            if (got < dataHead.size()) {
                scan.problem =
                    SectionProblem(index, p, "data block head cut off by the end of the file");
                break;
            }
            const std::uint32_t n =
                LoadLe24(std::span<const std::uint8_t>(dataHead).subspan<1, 3>());
            section.hasData = true;
            section.dataOffset = p;
            section.dataBlockBytes = n + static_cast<std::uint32_t>(kSectionDataHeadSize);
            if (p + section.dataBlockBytes > fileSize) {
                scan.problem =
                    SectionProblem(index, p,
                                   "data block of " + std::to_string(section.dataBlockBytes) +
                                       " bytes runs past the end of the file (" +
                                       std::to_string(fileSize - p) + " bytes left)");
                break;
            }
            p += section.dataBlockBytes;
        }
        // Only a section that passed every check is listed, so its offsets and lengths lie within
        // fileSize.
        scan.sections.push_back(section);
    }
    scan.end = p;
    return scan;
}

std::vector<std::uint8_t> ReadRecordBytes(const ByteSource& file, const SectionLayout& section) {
    std::vector<std::uint8_t> bytes(section.recordLength);
    bytes.resize(file.ReadAt(section.recordOffset, bytes));
    return bytes;
}

void DownloadFileBuilder::AddSection(const SectionRecord& record,
                                     std::span<const std::uint8_t> dataBlock) {
    stream_.insert(stream_.end(), record.begin(), record.end());
    stream_.insert(stream_.end(), dataBlock.begin(), dataBlock.end());
    ++sections_;
}

void DownloadFileBuilder::AddPayloadSection(std::span<const std::uint8_t> payload,
                                            std::uint32_t flashAddress) {
    // An upload stores D + 8 bytes for a record announcing D, and the block's own
    // length field says n = D + 4; both agree when D = n - 4.
    const auto n = static_cast<std::uint32_t>(payload.size());
    // For n = 1000, D is 996 and D + 8 is 1004, the size of the block with its 4-byte head. Below
    // 4 payload bytes D stops at 0 instead of wrapping.
    const std::uint32_t dataLength = n >= 4 ? n - 4 : 0;
    AddSection(MakeSectionRecord(dataLength, flashAddress), MakeSectionData(payload));
}

std::vector<std::uint8_t> DownloadFileBuilder::Finish() const {
    DownloadHeader header = header_;
    // Count and size go in before the checksum is refreshed, and into a copy, so header_ stays as
    // given and more sections can follow a Finish. The count field is one byte, which allows for
    // 255 sections.
    header.bytes[hdr::kSectionCount] = static_cast<std::uint8_t>(sections_);
    header.SetTotalSize(static_cast<std::uint32_t>(kHeaderSize + stream_.size()));
    header.RefreshChecksum();
    std::vector<std::uint8_t> file(kHeaderSize + stream_.size());
    std::copy(header.bytes.begin(), header.bytes.end(), file.begin());
    std::copy(stream_.begin(), stream_.end(), file.begin() + kHeaderSize);
    return file;
}

DownloadHeader MakeSampleHeader() {
    DownloadHeader header;
    header.bytes[hdr::kMarker1] = kHeaderMarker1;
    header.bytes[hdr::kMarker2] = kHeaderMarker2;
    header.bytes[hdr::kIdent] = 1;
    header.SetText(kManufactureIdentField, "MIRVANE");
    header.SetText(kHardwareModuleField, "STi7101");
    header.SetText(kHardwareVersionField, "1.0.2");
    header.SetText(kSoftwareModuleField, "MAINAPP");
    header.SetText(kSoftwareVersionField, "4.2.18");
    const std::array<std::uint8_t, 8> stb{3, 4, 8, 0x00, 0x01, 0x02, 0x03, 0x00};
    std::copy(stb.begin(), stb.end(), header.bytes.begin() + hdr::kStbIdBytes);
    header.RefreshChecksum();
    return header;
}

}  // namespace korbalind::dld
