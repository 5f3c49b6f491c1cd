/*
 * Turns a byte source or a path into one inspection, and judges that result in a separate step.
 * The header is read first because its section count bounds the stream scan, and each section
 * found is then copied together with its record when the form allows. A broken stream does not
 * fail the inspection: the problem stays in scan, and CheckDownloadable refuses it later.
 */
#include "dld/inspect.h"

#include <algorithm>

#include "core/file.h"

namespace korbalind::dld {

Result<FileInspection> InspectDownloadImage(const ByteSource& bytes, const std::string& name) {
    auto size = bytes.Size();
    if (!size) {
        return Error{size.error()};
    }
    FileInspection inspection;
    inspection.fileSize = size.value();
    if (bytes.ReadAt(0, inspection.header.bytes) < kHeaderSize) {
        return Error{name + ": too short for a download file (" +
                     std::to_string(inspection.fileSize) + " bytes, a header alone is 79)"};
    }
    inspection.scan =
        ScanSectionStream(bytes, inspection.fileSize, inspection.header.SectionCount());
    for (const SectionLayout& layout : inspection.scan.sections) {
        SectionDetail detail{layout, std::nullopt};
        // A body length of 24 gives 24 + 2 = 26 and fits the fixed array; any other length keeps
        // only its layout.
        if (layout.recordLength == kSectionRecordSize) {
            SectionRecord record{};
            bytes.ReadAt(layout.recordOffset, record);
            detail.record = record;
        }
        inspection.sections.push_back(detail);
    }
    return inspection;
}

Result<FileInspection> InspectDownloadFile(const std::string& path) {
    auto file = File::OpenRead(path);
    if (!file) {
        return Error{file.error()};
    }
    return InspectDownloadImage(file.value(), path);
}

Status CheckDownloadable(const FileInspection& inspection) {
    if (!inspection.header.HasMarker1()) {
        return Error{"the header does not begin with 0x11; this is not a download file"};
    }
    if (!inspection.scan.complete()) {
        return Error{"the section stream is incomplete: " + inspection.scan.problem};
    }
    return Ok();
}

}  // namespace korbalind::dld
