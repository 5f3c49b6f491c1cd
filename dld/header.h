// The 79-byte download header at the start of every .dld file, held and sent in
// exactly its file layout, and its display form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace korbalind::dld {

inline constexpr std::size_t kHeaderSize = 79;

// Byte offsets of the header fields.
namespace hdr {
inline constexpr std::size_t kMarker1 = 0;  // 0x11 in a valid header
inline constexpr std::size_t kMarker2 = 1;  // 0x4C ('L') in a valid header
inline constexpr std::size_t kIdent = 3;
inline constexpr std::size_t kManufactureIdent = 4;
inline constexpr std::size_t kHardwareModule = 19;
inline constexpr std::size_t kHardwareVersion = 27;
inline constexpr std::size_t kSoftwareModule = 35;
inline constexpr std::size_t kSoftwareVersion = 43;
inline constexpr std::size_t kStbIdBytes =
    51;  // 8 bytes: chip, hw version, customer, 4 more, 1 hidden
inline constexpr std::size_t kChipIndex = 51;
inline constexpr std::size_t kHwVersionIndex = 52;
inline constexpr std::size_t kCustomerIndex = 53;
inline constexpr std::size_t kTypeCode = 59;
inline constexpr std::size_t kSectionCount = 60;
inline constexpr std::size_t kTotalSize = 61;  // 24 bits
inline constexpr std::size_t kChecksum = 75;   // Crc32 over bytes 3 to 74
inline constexpr std::size_t kChecksummedFrom = 3;
inline constexpr std::size_t kChecksummedLength = 72;
}  // namespace hdr

inline constexpr std::uint8_t kHeaderMarker1 = 0x11;
inline constexpr std::uint8_t kHeaderMarker2 = 0x4C;

struct TextField {
    std::size_t offset;
    std::size_t width;
};
inline constexpr TextField kManufactureIdentField{hdr::kManufactureIdent, 15};
inline constexpr TextField kHardwareModuleField{hdr::kHardwareModule, 8};
inline constexpr TextField kHardwareVersionField{hdr::kHardwareVersion, 8};
inline constexpr TextField kSoftwareModuleField{hdr::kSoftwareModule, 8};
inline constexpr TextField kSoftwareVersionField{hdr::kSoftwareVersion, 8};

struct DownloadHeader {
    std::array<std::uint8_t, kHeaderSize> bytes{};

    [[nodiscard]] bool HasMarker1() const { return bytes[hdr::kMarker1] == kHeaderMarker1; }
    [[nodiscard]] bool HasMarkers() const {
        return HasMarker1() && bytes[hdr::kMarker2] == kHeaderMarker2;
    }
    [[nodiscard]] std::uint32_t StoredChecksum() const;
    [[nodiscard]] std::uint32_t ComputedChecksum() const;
    [[nodiscard]] bool ChecksumValid() const { return StoredChecksum() == ComputedChecksum(); }
    void RefreshChecksum();
    [[nodiscard]] std::uint8_t SectionCount() const { return bytes[hdr::kSectionCount]; }
    [[nodiscard]] std::uint8_t TypeCode() const { return bytes[hdr::kTypeCode]; }
    [[nodiscard]] std::uint32_t TotalSize() const;
    void SetTotalSize(std::uint32_t size);  // low 24 bits
    [[nodiscard]] std::string Text(TextField field) const;
    void SetText(TextField field, std::string_view text);  // zero-filled, cut at the width
    [[nodiscard]] std::span<const std::uint8_t, 8> StbIdBytes() const {
        return std::span<const std::uint8_t>(bytes).subspan<hdr::kStbIdBytes, 8>();
    }
};

// The header's display form: a signed ident and seven texts.
struct FILE_DOWNLOAD_HEADER_SHOW_T {
    std::int8_t ident = -1;
    std::string manufactureIdent;
    std::string hardwareModule;
    std::string hardwareVersion;
    std::string softwareModule;
    std::string softwareVersion;
    std::string stbId;
    std::string stbSn;

    bool operator==(const FILE_DOWNLOAD_HEADER_SHOW_T&) const = default;
};
using HeaderShowRecord = FILE_DOWNLOAD_HEADER_SHOW_T;

// The one in-memory header of the program and its display record, owned together
// by whoever drives the window or the command line.
struct HeaderState {
    DownloadHeader header;
    HeaderShowRecord show;
};

HeaderShowRecord MakeHeaderShow(const DownloadHeader& header);

// "01 02 0A FF : 00 10 7F": bytes 0 to 6 in hex, bytes 3 and 4 joined by " : ".
std::string StbIdText(std::span<const std::uint8_t, 8> stb);
// Chip, hardware version and customer names joined by "_".
std::string StbSnText(std::span<const std::uint8_t, 8> stb);
std::string HwVersionName(const DownloadHeader& header);
std::string HwVersionDetail(const DownloadHeader& header);

// Zeroes the header and empties its display record.
void ClearHeader(HeaderState& state);

struct LoadOutcome {
    std::size_t bytesRead = 0;  // less than kHeaderSize for a short file
};
// Reads a file's header into the state. The markers and the checksum are not tested;
// a short file fills the header up to its end and keeps the rest. Fails only when the
// file cannot be read, leaving the state as it was.
Result<LoadOutcome> LoadHeader(const std::string& path, HeaderState& state);

// Reads the header strictly: the whole 79 bytes must be there.
Result<DownloadHeader> ReadHeaderFile(const std::string& path);

// Byte 60 of a download file (its section count).
Result<std::uint8_t> ReadSectionCount(const std::string& path);

}  // namespace korbalind::dld
