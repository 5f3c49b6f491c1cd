#include "dld/compare.h"

#include <algorithm>
#include <cstdio>

namespace korbalind::dld {
namespace {

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", static_cast<unsigned>(b));
        text += hex;
    }
    return text;
}

std::span<const std::uint8_t> Field(const DownloadHeader& h, std::size_t offset,
                                    std::size_t width) {
    return std::span<const std::uint8_t>(h.bytes).subspan(offset, width);
}

// A text field is shown up to its first zero byte; where two fields read the same but
// differ behind it, both show their bytes too.
HeaderFieldPair TextPair(const char* name, TextField field, const DownloadHeader& a,
                         const DownloadHeader& b) {
    HeaderFieldPair pair{name, a.Text(field), b.Text(field)};
    const auto bytesA = Field(a, field.offset, field.width);
    const auto bytesB = Field(b, field.offset, field.width);
    if (pair.a == pair.b && !std::ranges::equal(bytesA, bytesB)) {
        pair.a += " (bytes " + HexBytes(bytesA) + ")";
        pair.b += " (bytes " + HexBytes(bytesB) + ")";
    }
    return pair;
}

HeaderFieldPair BytesPair(const char* name, std::size_t offset, std::size_t width,
                          const DownloadHeader& a, const DownloadHeader& b) {
    return {name, HexBytes(Field(a, offset, width)), HexBytes(Field(b, offset, width))};
}

std::string ChecksumText(const DownloadHeader& h) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X (%s)", static_cast<unsigned>(h.StoredChecksum()),
                  h.ChecksumValid() ? "valid" : "invalid");
    return text;
}

std::uint64_t SectionLength(const SectionLayout& s) {
    return s.recordLength + (s.hasData ? s.dataBlockBytes : 0);
}

}  // namespace

std::vector<HeaderFieldPair> HeaderFieldPairs(const DownloadHeader& a, const DownloadHeader& b) {
    const auto number = [](auto value) { return std::to_string(value); };
    return {
        BytesPair("markers", hdr::kMarker1, 2, a, b),
        BytesPair("header byte 2", 2, 1, a, b),
        {"ident flag", number(static_cast<int>(static_cast<std::int8_t>(a.bytes[hdr::kIdent]))),
         number(static_cast<int>(static_cast<std::int8_t>(b.bytes[hdr::kIdent])))},
        TextPair("manufacture ident", kManufactureIdentField, a, b),
        TextPair("hardware module", kHardwareModuleField, a, b),
        TextPair("hardware version", kHardwareVersionField, a, b),
        TextPair("software module", kSoftwareModuleField, a, b),
        TextPair("software version", kSoftwareVersionField, a, b),
        {"STB ID", StbIdText(a.StbIdBytes()), StbIdText(b.StbIdBytes())},
        {"STB SN", StbSnText(a.StbIdBytes()), StbSnText(b.StbIdBytes())},
        BytesPair("header byte 58", 58, 1, a, b),
        {"type code", number(a.TypeCode()), number(b.TypeCode())},
        {"section count", number(a.SectionCount()), number(b.SectionCount())},
        {"total size", number(a.TotalSize()), number(b.TotalSize())},
        BytesPair("header bytes 64 to 74", 64, 11, a, b),
        {"header CRC", ChecksumText(a), ChecksumText(b)},
    };
}

std::span<const std::uint8_t> SectionBytes(std::span<const std::uint8_t> image,
                                           const SectionLayout& section) {
    const std::uint64_t begin = std::min<std::uint64_t>(section.recordOffset, image.size());
    const std::uint64_t length =
        std::min<std::uint64_t>(SectionLength(section), image.size() - begin);
    return image.subspan(begin, length);
}

ImageComparison CompareImages(std::span<const std::uint8_t> a, const FileInspection& inA,
                              std::span<const std::uint8_t> b, const FileInspection& inB) {
    ImageComparison result;
    result.header = HeaderFieldPairs(inA.header, inB.header);
    result.problemA = inA.scan.problem;
    result.problemB = inB.scan.problem;
    const auto& sa = inA.scan.sections;
    const auto& sb = inB.scan.sections;
    for (std::size_t i = 0; i < std::max(sa.size(), sb.size()); ++i) {
        SectionPair pair;
        pair.index = i + 1;
        if (i < sa.size()) {
            pair.bytesA = SectionLength(sa[i]);
        }
        if (i < sb.size()) {
            pair.bytesB = SectionLength(sb[i]);
        }
        if (pair.bytesA && pair.bytesB) {
            const auto bytesA = SectionBytes(a, sa[i]);
            const auto bytesB = SectionBytes(b, sb[i]);
            const auto [itA, itB] = std::ranges::mismatch(bytesA, bytesB);
            if (itA != bytesA.end() || itB != bytesB.end()) {
                const auto at = static_cast<std::uint64_t>(itA - bytesA.begin());
                pair.difference =
                    SectionDifference{at, at < std::min(sa[i].recordLength, sb[i].recordLength),
                                      sa[i].recordOffset + at, sb[i].recordOffset + at};
            }
        }
        result.sections.push_back(pair);
    }
    // Two streams cut off at the same place are the same only when what follows their
    // last whole section is the same too.
    if (!result.problemA.empty() && result.problemA == result.problemB) {
        const auto tailA = a.subspan(std::min<std::uint64_t>(inA.scan.end, a.size()));
        const auto tailB = b.subspan(std::min<std::uint64_t>(inB.scan.end, b.size()));
        result.tailsEqual = std::ranges::equal(tailA, tailB);
    }
    return result;
}

bool ImageComparison::headersEqual() const {
    return std::ranges::none_of(header, [](const HeaderFieldPair& f) { return f.differs(); });
}

bool ImageComparison::sameFirmware() const {
    const bool streamsAgree = problemA == problemB && (problemA.empty() || tailsEqual);
    return streamsAgree &&
           std::ranges::all_of(sections, [](const SectionPair& s) { return s.equal(); });
}

std::vector<std::string> ImageComparison::headerDifferences() const {
    std::vector<std::string> names;
    for (const auto& field : header) {
        if (field.differs()) {
            names.push_back(field.name);
        }
    }
    return names;
}

}  // namespace korbalind::dld
