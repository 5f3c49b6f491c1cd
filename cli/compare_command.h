#pragma once

#include <string>

#include "dld/compare.h"

namespace korbalind::cli {

// Compares two download files: header fields side by side (only those that differ
// unless all), then section by section.
// Exit codes: 0 the same firmware (headers may differ), 1 different firmware, 2 a file
// cannot be read or is too short for a header.
int RunCompare(const std::string& pathA, const std::string& pathB, bool all, bool json);

struct CompareInput {
    const std::string& pathA;
    std::uint64_t sizeA;
    const std::string& pathB;
    std::uint64_t sizeB;
    const dld::ImageComparison& comparison;
    bool all;
};
std::string CompareText(const CompareInput& in);
std::string CompareJson(const CompareInput& in);

}  // namespace korbalind::cli
