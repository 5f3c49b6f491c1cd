/*
 * Finds the upload type whose flash blocks a download image holds, and compares an arriving upload
 * with such an image. MatchUploadType runs ImageTypeMismatch for each listed type and falls back
 * on the flash addresses when several fit. ImageComparer takes the place of an output file:
 * WriteAt compares its bytes with the image at the same offset, and Differs turns an unequal byte
 * into a block number and keeps the first one. same, headerDifferences and Verdict only read that
 * state, so their answer is final once the upload has ended.
 */
#include "upload/image_check.h"

#include <algorithm>

#include "dld/compare.h"
#include "dld/crc32.h"
#include "upload/flash_blocks.h"

namespace korbalind::upload {
namespace {

// Where the receiver's section header record carries the block's flash address.
constexpr std::size_t kRecordAddress = 2;

std::string Named(std::uint8_t type) {
    return std::string(UploadTypeName(type));
}

std::uint32_t RecordAddress(const dld::SectionRecord& record) {
    return dld::LoadLe32(std::span<const std::uint8_t>(record).subspan<kRecordAddress, 4>());
}

// Call this only for an image that ImageTypeMismatch has passed for the same type: the loop
// indexes the sections by block and dereferences each record without checking either.
bool AddressesMatch(const dld::FileInspection& image, std::uint8_t type) {
    const auto blocks = FlashBlockTable(type);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (RecordAddress(*image.sections[i].record) != blocks[i].address) {
            return false;
        }
    }
    return true;
}

std::string Joined(const std::vector<std::uint8_t>& types, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < types.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == types.size() ? last : ", ") + Named(types[i]);
    }
    return text;
}

}  // namespace

std::optional<std::string> ImageTypeMismatch(const dld::FileInspection& image, std::uint8_t type) {
    const auto blocks = FlashBlockTable(type);
    const std::string what = "the flash blocks of upload type " + Named(type);
    if (!image.scan.complete()) {
        return "its section stream is incomplete: " + image.scan.problem;
    }
    if (image.sections.size() != blocks.size()) {
        return std::to_string(image.sections.size()) + " section(s), where " + what + " are " +
               std::to_string(blocks.size());
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& section = image.sections[i];
        const std::string which = "section " + std::to_string(i + 1);
        if (!section.record) {
            return which + " has a " + std::to_string(section.layout.recordLength) +
                   "-byte section header, where a receiver sends 26 bytes";
        }
        // Both lengths must equal the block size: what the image holds and what its section header
        // announces. A section without data counts as 0 bytes.
        const std::uint64_t data = section.layout.hasData ? section.layout.dataBlockBytes : 0;
        const std::uint64_t announced = dld::RecordBlockBytes(*section.record);
        if (data != blocks[i].size || announced != blocks[i].size) {
            std::string said = which;
            said.append(" holds ")
                .append(std::to_string(data))
                .append(" data bytes (its header says ")
                .append(std::to_string(announced))
                .append("), where block ")
                .append(std::to_string(i + 1))
                .append(" of ")
                .append(what)
                .append(" is ")
                .append(std::to_string(blocks[i].size));
            return said;
        }
    }
    return std::nullopt;
}

Result<std::uint8_t> MatchUploadType(const dld::FileInspection& image) {
    std::vector<std::uint8_t> fitting;
    std::vector<std::string> why;
    for (std::uint8_t type = kFirstListedType; type <= kLastListedType; ++type) {
        if (auto mismatch = ImageTypeMismatch(image, type)) {
            // A type that fails adds exactly one reason, in ascending order. When none fits, why
            // therefore has one entry per type, and why[type - kFirstListedType] below is that
            // type's own reason.
            why.push_back(Named(type) + ": " + *mismatch);
        } else {
            fitting.push_back(type);
        }
    }
    if (fitting.size() == 1) {
        return fitting.front();
    }
    if (fitting.empty()) {
        if (!image.scan.complete()) {
            return Error{"its section stream is incomplete: " + image.scan.problem};
        }
        // The types with as many blocks as the image has sections say the most.
        std::string text = "its sections are the flash blocks of no upload type";
        for (std::uint8_t type = kFirstListedType; type <= kLastListedType; ++type) {
            if (UploadBlockCount(type) == image.sections.size()) {
                text += "; " + why[type - kFirstListedType];
            }
        }
        // A semicolon gets in only with a reason added above, so its absence means that no type
        // has as many blocks as the image has sections. The text then lists every type's block
        // count instead.
        if (text.find(';') == std::string::npos) {
            text += " (" + std::to_string(image.sections.size()) + " section(s); the types read";
            for (std::uint8_t type = kFirstListedType; type <= kLastListedType; ++type) {
                text += (type == kFirstListedType ? " " : ", ") + Named(type) + " " +
                        std::to_string(UploadBlockCount(type));
            }
            text += " blocks)";
        }
        return Error{text};
    }
    // Sizes alone left several types. The addresses decide only when exactly one type matches
    // them; with none or several, the error names all the types that fit by size.
    std::vector<std::uint8_t> addressed;
    std::ranges::copy_if(fitting, std::back_inserter(addressed),
                         [&image](std::uint8_t type) { return AddressesMatch(image, type); });
    if (addressed.size() == 1) {
        return addressed.front();
    }
    return Error{"its sections are the flash blocks of " + Joined(fitting, " and ") +
                 " alike, and their section headers do not tell which; name the type"};
}

ImageComparer::ImageComparer(MemoryBytes image, dld::FileInspection inspection)
    : image_(std::move(image)), inspection_(std::move(inspection)) {}

// Counts the sections that start at or before offset, which must be in ascending order. With
// records at 79 and 500, offset 499 gives 1, offset 500 gives 2, and offset 78 gives 0, which is
// no section.
std::size_t ImageComparer::BlockAt(std::uint64_t offset) const {
    const auto& sections = inspection_.scan.sections;
    const auto after =
        std::ranges::upper_bound(sections, offset, {}, &dld::SectionLayout::recordOffset);
    return static_cast<std::size_t>(after - sections.begin());  // 1 for the first section
}

// WriteAt reports at most one byte per call, the first unequal one. first_ keeps the earliest
// report, while differing_ takes each block number once, so its size is the number of differing
// blocks.
void ImageComparer::Differs(std::uint64_t offset) {
    const std::size_t block = BlockAt(offset);
    if (!first_) {
        BlockDifference d;
        d.block = block;
        d.fileOffset = offset;
        if (block >= 1) {
            const auto& section = inspection_.scan.sections[block - 1];
            d.offsetInBlock = offset - section.recordOffset;
            d.inHeader = d.offsetInBlock < section.recordLength;
        }
        first_ = d;
    }
    if (std::ranges::find(differing_, block) == differing_.end()) {
        differing_.push_back(block);
    }
}

bool ImageComparer::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset < dld::kHeaderSize) {
        // The receiver's header comes whole, at offset 0.
        dld::DownloadHeader header;
        const std::size_t n = std::min(bytes.size(), dld::kHeaderSize);
        std::copy_n(bytes.begin(), n, header.bytes.begin());
        // Kept for headerDifferences and left out of streamBytes_, so a different header alone
        // does not make same() false.
        header_ = header;
        return true;
    }
    const auto image = image_.bytes();
    const std::uint64_t end = inspection_.scan.end;
    // The part of the write that lies before the image's end. With the end at 1000, 200 bytes at
    // offset 900 leave 100 to compare, and the other 100 set beyond_. Testing offset < end first
    // keeps the unsigned subtraction from wrapping.
    const std::uint64_t inImage =
        offset < end ? std::min<std::uint64_t>(bytes.size(), end - offset) : 0;
    streamBytes_ += inImage;
    const auto expected = image.subspan(offset, inImage);
    const auto [got, want] = std::ranges::mismatch(bytes.first(inImage), expected);
    if (want != expected.end()) {
        Differs(offset + static_cast<std::uint64_t>(want - expected.begin()));
    }
    if (inImage < bytes.size() && !beyond_) {
        beyond_ = true;
        if (!first_) {
            // A block number one past the last section marks surplus bytes, and Verdict tests for
            // it. A difference found earlier stays the first.
            first_ = BlockDifference{inspection_.scan.sections.size() + 1, 0, false, end};
        }
    }
    return true;
}

bool ImageComparer::same() const {
    // An upload that broke off early shows no unequal byte either, so the count must also reach
    // the length of the image's section stream. The count is a sum over the writes and relies on
    // each offset being written once.
    return !first_ && !beyond_ && streamBytes_ == inspection_.scan.end - dld::kHeaderSize;
}

std::vector<std::string> ImageComparer::headerDifferences() const {
    std::vector<std::string> names;
    if (!header_) {
        return names;
    }
    for (const auto& field : dld::HeaderFieldPairs(inspection_.header, *header_)) {
        // The upload writes these from its own type and count, whatever the receiver sent.
        const bool written = field.name == "type code" || field.name == "section count" ||
                             field.name == "total size" || field.name == "header CRC";
        if (field.differs() && !written) {
            names.push_back(field.name);
        }
    }
    return names;
}

std::string ImageComparer::Verdict() const {
    const std::size_t blocks = inspection_.scan.sections.size();
    if (same()) {
        std::string text =
            "same: the receiver holds the image's " + std::to_string(blocks) + " block(s)";
        const auto header = headerDifferences();
        for (std::size_t i = 0; i < header.size(); ++i) {
            text += (i == 0 ? "; its header differs in " : ", ") + header[i];
        }
        return text;
    }
    // beyond_ is never set without first_, so with no difference recorded the only cause left is a
    // byte count that falls short.
    if (!first_) {
        return "differs: the receiver sent " + std::to_string(streamBytes_) + " of the image's " +
               std::to_string(inspection_.scan.end - dld::kHeaderSize) + " section bytes";
    }
    const BlockDifference& d = *first_;
    if (d.block == 0 || d.block > blocks) {
        return "differs: the receiver sent more than the image's " + std::to_string(blocks) +
               " block(s)";
    }
    return "differs: block " + std::to_string(d.block) + " first, at byte " +
           std::to_string(d.offsetInBlock) + " of the block (in its " +
           (d.inHeader ? "section header" : "data") + "; image offset " +
           std::to_string(d.fileOffset) + "); " + std::to_string(differing_.size()) + " of " +
           std::to_string(blocks) + " block(s) differ";
}

}  // namespace korbalind::upload
