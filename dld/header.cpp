/*
 * Reads and changes header fields inside the 79 raw bytes, derives display texts from them and
 * loads them from files. The accessors cut their ranges out of the array by the hdr offsets, and
 * MakeHeaderShow builds the display record from the result. SetText and SetTotalSize leave the
 * stored checksum alone, so RefreshChecksum has to run after the last change. LoadHeader accepts a
 * partial header, while ReadHeaderFile and ReadSectionCount fail if the bytes they need are not
 * there.
 */
#include "dld/header.h"

#include <algorithm>
#include <cstdio>

#include "core/file.h"
#include "dld/crc32.h"
#include "dld/tables.h"

namespace korbalind::dld {

std::uint32_t DownloadHeader::StoredChecksum() const {
    return LoadLe32(std::span<const std::uint8_t>(bytes).subspan<hdr::kChecksum, 4>());
}

// Covers bytes 3 to 74. The checksum itself sits at 75 to 78, outside that range, so storing it
// does not change the next result.
std::uint32_t DownloadHeader::ComputedChecksum() const {
    return Crc32(std::span<const std::uint8_t>(bytes).subspan(hdr::kChecksummedFrom,
                                                              hdr::kChecksummedLength));
}

void DownloadHeader::RefreshChecksum() {
    StoreLe32(std::span<std::uint8_t>(bytes).subspan<hdr::kChecksum, 4>(), ComputedChecksum());
}

std::uint32_t DownloadHeader::TotalSize() const {
    return LoadLe24(std::span<const std::uint8_t>(bytes).subspan<hdr::kTotalSize, 3>());
}

void DownloadHeader::SetTotalSize(std::uint32_t size) {
    StoreLe24(std::span<std::uint8_t>(bytes).subspan<hdr::kTotalSize, 3>(), size);
}

std::string DownloadHeader::Text(TextField field) const {
    const auto* begin = bytes.data() + field.offset;
    // A text that fills its field has no terminating zero, so the search is bounded by the width
    // and then returns the full field.
    const auto* end = std::find(begin, begin + field.width, std::uint8_t{0});
    return {begin, end};
}

void DownloadHeader::SetText(TextField field, std::string_view text) {
    auto* begin = bytes.data() + field.offset;
    // Clears the whole field first; otherwise "AB" written over "WXYZ" would read back as "ABYZ".
    std::fill(begin, begin + field.width, std::uint8_t{0});
    const std::size_t n = std::min(text.size(), field.width);
    std::copy_n(text.begin(), n, begin);
}

HeaderShowRecord MakeHeaderShow(const DownloadHeader& header) {
    HeaderShowRecord show;
    // The byte is shown signed, so 0xFF appears as -1.
    show.ident = static_cast<std::int8_t>(header.bytes[hdr::kIdent]);
    show.manufactureIdent = header.Text(kManufactureIdentField);
    show.hardwareModule = header.Text(kHardwareModuleField);
    show.hardwareVersion = header.Text(kHardwareVersionField);
    show.softwareModule = header.Text(kSoftwareModuleField);
    show.softwareVersion = header.Text(kSoftwareVersionField);
    show.stbId = StbIdText(header.StbIdBytes());
    show.stbSn = StbSnText(header.StbIdBytes());
    return show;
}

std::string StbIdText(std::span<const std::uint8_t, 8> stb) {
    std::string text;
    for (std::size_t i = 0; i < 7; ++i) {
        if (i == 4) {
            text += " : ";
        } else if (i > 0) {
            text += ' ';
        }
        // Two digits and the terminator; a byte never needs more.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(stb[i]));
        text += hex;
    }
    return text;
}

std::string StbSnText(std::span<const std::uint8_t, 8> stb) {
    // These three bytes are header offsets 51 to 53, the chip, hardware version and customer
    // indexes.
    std::string text(ChipName(stb[0]));
    text += '_';
    text += HwVersionSlotName(stb[1]);
    text += '_';
    text += CustomerName(stb[2]);
    return text;
}

std::string HwVersionName(const DownloadHeader& header) {
    return std::string(HwVersionSlotName(header.bytes[hdr::kHwVersionIndex]));
}

std::string HwVersionDetail(const DownloadHeader& header) {
    return std::string(HwVersionSlotDescription(header.bytes[hdr::kHwVersionIndex]));
}

void ClearHeader(HeaderState& state) {
    state.header = DownloadHeader{};
    // A fresh record has ident -1, whereas MakeHeaderShow would give 0 for the zeroed header.
    state.show = HeaderShowRecord{};
}

Result<LoadOutcome> LoadHeader(const std::string& path, HeaderState& state) {
    auto file = File::OpenRead(path);
    if (!file) {
        return Error{file.error()};
    }
    // Reading into a separate buffer limits the change to the n bytes copied below: a 10-byte file
    // replaces bytes 0 to 9 and keeps 10 to 78.
    std::array<std::uint8_t, kHeaderSize> buffer{};
    const std::size_t n = file.value().ReadAt(0, buffer);
    std::copy_n(buffer.begin(), n, state.header.bytes.begin());
    // Built from the merged header, so after a short read it also shows the bytes that were kept.
    state.show = MakeHeaderShow(state.header);
    return LoadOutcome{n};
}

Result<DownloadHeader> ReadHeaderFile(const std::string& path) {
    auto file = File::OpenRead(path);
    if (!file) {
        return Error{file.error()};
    }
    DownloadHeader header;
    const std::size_t n = file.value().ReadAt(0, header.bytes);
    if (n < kHeaderSize) {
        return Error{path + ": too short for a download header (" + std::to_string(n) +
                     " of 79 bytes)"};
    }
    return header;
}

Result<std::uint8_t> ReadSectionCount(const std::string& path) {
    auto file = File::OpenRead(path);
    if (!file) {
        return Error{file.error()};
    }
    std::array<std::uint8_t, 1> count{};
    // Reads just the byte at offset 60, so a file of 61 bytes is long enough.
    if (file.value().ReadAt(hdr::kSectionCount, count) != 1) {
        return Error{path + ": too short to hold a section count"};
    }
    return count[0];
}

}  // namespace korbalind::dld
