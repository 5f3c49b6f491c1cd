// Reads a download file's header and walks its section stream without sending
// anything: what `info` shows and what a download checks before its first byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "dld/header.h"
#include "dld/section.h"

namespace korbalind::dld {

struct SectionDetail {
    SectionLayout layout;
    // Present when the record has the receiver's 26-byte form.
    std::optional<SectionRecord> record;
};

struct FileInspection {
    DownloadHeader header;
    std::uint64_t fileSize = 0;
    std::vector<SectionDetail> sections;
    StreamScan scan;
};

// Fails when the file cannot be read or holds less than a whole header.
Result<FileInspection> InspectDownloadFile(const std::string& path);

// Why a download of this file must not start, or nothing when it may.
std::optional<std::string> DownloadRefusal(const FileInspection& inspection);

}  // namespace korbalind::dld
