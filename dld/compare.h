// Two download images side by side: which header fields differ, and for each section
// whether its bytes are equal or where they first differ. Two images are the same
// firmware when their sections hold the same bytes, whatever their headers say.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dld/header.h"
#include "dld/inspect.h"

namespace korbalind::dld {

// One header field in both images, in its display form.
struct HeaderFieldPair {
    std::string name;  // "software version", as info names it
    std::string a;
    std::string b;
    [[nodiscard]] bool differs() const { return a != b; }
};

// Every header field of the layout in file order, the bytes nobody interprets included,
// so that no difference in the 79 bytes goes unnamed.
std::vector<HeaderFieldPair> HeaderFieldPairs(const DownloadHeader& a, const DownloadHeader& b);

// Where two sections first differ.
struct SectionDifference {
    std::uint64_t offsetInSection = 0;  // from the section header's first byte
    bool inHeader = false;              // within the section header record, else in its data
    std::uint64_t fileOffsetA = 0;
    std::uint64_t fileOffsetB = 0;
};

struct SectionPair {
    std::size_t index = 0;                // 1 for the first section
    std::optional<std::uint64_t> bytesA;  // section header and data; none: not in A
    std::optional<std::uint64_t> bytesB;
    std::optional<SectionDifference> difference;  // present when both hold it and differ
    [[nodiscard]] bool equal() const { return bytesA && bytesB && !difference; }
};

struct ImageComparison {
    std::vector<HeaderFieldPair> header;
    std::vector<SectionPair> sections;
    std::string problemA;  // the section stream's problem, empty when complete
    std::string problemB;
    bool tailsEqual = false;  // both cut off alike: the bytes after their last whole section
    [[nodiscard]] bool headersEqual() const;
    [[nodiscard]] bool sameFirmware() const;
    // The names of the header fields that differ, in file order.
    [[nodiscard]] std::vector<std::string> headerDifferences() const;
};

// Compares two images held whole in memory with their inspections.
ImageComparison CompareImages(std::span<const std::uint8_t> a, const FileInspection& inA,
                              std::span<const std::uint8_t> b, const FileInspection& inB);

// The bytes of one section: its record and its data block, as laid out in the file.
std::span<const std::uint8_t> SectionBytes(std::span<const std::uint8_t> image,
                                           const SectionLayout& section);

}  // namespace korbalind::dld
