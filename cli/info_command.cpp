#include "cli/info_command.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/json_text.h"
#include "core/terminal_text.h"
#include "dld/inspect.h"

namespace korbalind::cli {
namespace {

using dld::FileInspection;
using dld::SectionDetail;

// Pads to eight digits, so 0x1A2B prints as 0x00001A2B; with the terminating null that takes 11 of
// the 16 characters.
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string CrcVerdict(const dld::DownloadHeader& header) {
    return header.ChecksumValid() ? "valid" : "invalid";
}

std::string StreamVerdict(const FileInspection& in) {
    if (!in.scan.complete()) {
        return "incomplete: " + in.scan.problem;
    }
    // Both numbers are given because the sections may stop short of the file's end: offset 900 of
    // 1000 shows 100 bytes after the last section.
    return "complete, " + std::to_string(in.scan.sections.size()) + " sections end at offset " +
           std::to_string(in.scan.end) + " of " + std::to_string(in.fileSize);
}

std::string SectionLine(std::size_t index, const SectionDetail& s) {
    std::ostringstream out;
    out << "section " << index << ": offset " << s.layout.recordOffset << ", header "
        << static_cast<unsigned>(s.layout.recordLength) << " bytes";
    // The record is optional, and its fields may be read only when it is there; the layout values
    // are printed either way. The cast to unsigned matters because a stream writes a byte-sized
    // integer as a character.
    if (s.record) {
        out << ", data length " << dld::RecordDataLength(*s.record) << ", size in thousands "
            << static_cast<unsigned>((*s.record)[dld::rec::kSizeInThousands]) << ", header CRC "
            << (dld::RecordChecksumValid(*s.record) ? "valid" : "invalid");
    }
    if (s.layout.hasData) {
        out << ", data block " << s.layout.dataBlockBytes << " bytes";
    } else {
        out << ", no data block";
    }
    return out.str();
}

// Header texts come from a file and names from anywhere: a line break or an escape
// sequence in one must neither break the one-field-per-line layout nor reach the terminal.
std::string TextOf(const std::string& path, const FileInspection& in) {
    const auto& h = in.header;
    // The texts come from the prepared show, while codes, sizes and checksums are read from the
    // header itself.
    const auto show = dld::MakeHeaderShow(h);
    std::ostringstream out;
    out << "file: " << EscapeForTerminal(path) << '\n'
        << "size: " << in.fileSize << '\n'
        << "markers: " << (h.HasMarkers() ? "valid" : "missing") << '\n'
        << "ident flag: " << static_cast<int>(show.ident) << '\n'
        << "manufacture ident: " << EscapeForTerminal(show.manufactureIdent) << '\n'
        << "hardware module: " << EscapeForTerminal(show.hardwareModule) << '\n'
        << "hardware version: " << EscapeForTerminal(show.hardwareVersion) << '\n'
        << "software module: " << EscapeForTerminal(show.softwareModule) << '\n'
        << "software version: " << EscapeForTerminal(show.softwareVersion) << '\n'
        << "STB ID: " << EscapeForTerminal(show.stbId) << '\n'
        << "STB SN: " << EscapeForTerminal(show.stbSn) << '\n'
        << "type code: " << static_cast<unsigned>(h.TypeCode()) << '\n'
        << "section count: " << static_cast<unsigned>(h.SectionCount()) << '\n'
        << "total size: " << h.TotalSize() << '\n'
        << "header CRC: " << CrcVerdict(h) << " (" << Hex32(h.StoredChecksum()) << ")\n";
    for (std::size_t i = 0; i < in.sections.size(); ++i) {
        out << SectionLine(i + 1, in.sections[i]) << '\n';
    }
    // The verdict is escaped as a whole because it can contain the scan's problem text.
    out << "stream: " << EscapeForTerminal(StreamVerdict(in)) << '\n';
    return out.str();
}

using Json = nlohmann::ordered_json;  // keeps the fields in the order written

Json SectionJson(std::size_t index, const SectionDetail& s) {
    Json o{{"index", index},
           {"offset", s.layout.recordOffset},
           {"header_bytes", s.layout.recordLength}};
    // Without a record these three keys are left out rather than set to null, so a reader must
    // test for them. The keys outside this block are present for each section.
    if (s.record) {
        o["data_length"] = dld::RecordDataLength(*s.record);
        o["size_in_thousands"] = (*s.record)[dld::rec::kSizeInThousands];
        o["header_crc_valid"] = dld::RecordChecksumValid(*s.record);
    }
    o["has_data"] = s.layout.hasData;
    o["data_block_bytes"] = s.layout.dataBlockBytes;
    return o;
}

}  // namespace

// The text already ends with a line break and the JSON does not, which is why RunInfo adds one to
// the JSON alone.
std::string InfoText(const std::string& path, const FileInspection& in) {
    return TextOf(path, in);
}

std::string InfoJson(const std::string& path, const FileInspection& in) {
    const auto& h = in.header;
    const auto show = dld::MakeHeaderShow(h);
    Json sections = Json::array();
    for (std::size_t i = 0; i < in.sections.size(); ++i) {
        sections.push_back(SectionJson(i + 1, in.sections[i]));
    }
    Json o;
    // The path goes in before the update, which appends its new keys after it, so the file comes
    // first in the output.
    PutPath(o, "file", path);
    o.update(Json{
        {"size", in.fileSize},
        {"markers_valid", h.HasMarkers()},
        {"ident_flag", show.ident},
        {"manufacture_ident", ByteText(show.manufactureIdent)},
        {"hardware_module", ByteText(show.hardwareModule)},
        {"hardware_version", ByteText(show.hardwareVersion)},
        {"software_module", ByteText(show.softwareModule)},
        {"software_version", ByteText(show.softwareVersion)},
        {"stb_id", ByteText(show.stbId)},
        {"stb_sn", ByteText(show.stbSn)},
        {"type_code", h.TypeCode()},
        {"section_count", h.SectionCount()},
        {"total_size", h.TotalSize()},
        {"header_crc_valid", h.ChecksumValid()},
        {"header_crc", h.StoredChecksum()},
        {"sections", std::move(sections)},
        {"stream_complete", in.scan.complete()},
        {"stream_problem", ByteText(in.scan.problem)},
        {"stream_end", in.scan.end},
    });
    return o.dump(-1, ' ', /*ensure_ascii=*/true);
}

int RunInfo(const std::string& path, bool json) {
    auto inspection = dld::InspectDownloadFile(path);
    if (!inspection) {
        std::cerr << "korbalind-cli: " << EscapeForTerminal(inspection.error()) << '\n';
        return 2;
    }
    const FileInspection& in = inspection.value();
    if (json) {
        std::cout << InfoJson(path, in) << '\n';
    } else {
        std::cout << InfoText(path, in);
    }
    std::cout.flush();
    if (const Status sendable = dld::CheckDownloadable(in); !sendable) {
        std::cerr << "korbalind-cli: " << EscapeForTerminal(path + ": " + sendable.error()) << '\n';
        return 2;
    }
    return 0;
}

}  // namespace korbalind::cli
