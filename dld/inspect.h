// Reads a download file's header and walks its section stream without sending
// anything: what `info` shows and what a download checks before its first byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_source.h"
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

// Fails when the file cannot be read or holds less than a whole header. name says
// which file in messages.
Result<FileInspection> InspectDownloadImage(const ByteSource& bytes, const std::string& name);
Result<FileInspection> InspectDownloadFile(const std::string& path);

// The largest download file a run reads into memory: far beyond any flash image.
inline constexpr std::uint64_t kMaxDownloadFileBytes = 64ULL << 20;

// Whether a download of this file may start; the error says why it must not.
Status CheckDownloadable(const FileInspection& inspection);

}  // namespace korbalind::dld
