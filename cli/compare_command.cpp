#include "cli/compare_command.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/json_text.h"
#include "core/file.h"
#include "core/terminal_text.h"

namespace korbalind::cli {
namespace {

using dld::HeaderFieldPair;
using dld::ImageComparison;
using dld::SectionPair;
using Json = nlohmann::ordered_json;

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

void HeaderLines(std::ostringstream& out, const ImageComparison& c, bool all) {
    std::vector<std::array<std::string, 3>> rows;
    for (const HeaderFieldPair& field : c.header) {
        if (all || field.differs()) {
            // With every field shown, a mark tells the differing ones.
            const std::string mark = !all ? "" : field.differs() ? "* " : "  ";
            rows.push_back(
                {mark + field.name, EscapeForTerminal(field.a), EscapeForTerminal(field.b)});
        }
    }
    const auto differing = c.headerDifferences().size();
    out << "header: "
        << (differing == 0 ? std::string("equal") : std::to_string(differing) + " field(s) differ")
        << '\n';
    if (rows.empty()) {
        return;
    }
    rows.insert(rows.begin(), {all ? "  field" : "field", "A", "B"});
    std::size_t nameWidth = 0;
    std::size_t aWidth = 0;
    for (const auto& row : rows) {
        nameWidth = std::max(nameWidth, row[0].size());
        aWidth = std::max(aWidth, row[1].size());
    }
    for (const auto& row : rows) {
        out << "  " << Padded(row[0], nameWidth) << "  " << Padded(row[1], aWidth) << "  " << row[2]
            << '\n';
    }
}

std::string SectionLine(const SectionPair& s) {
    std::ostringstream out;
    out << "section " << s.index << ": ";
    if (!s.bytesA || !s.bytesB) {
        out << "only in " << (s.bytesA ? "A" : "B") << ", " << (s.bytesA ? *s.bytesA : *s.bytesB)
            << " bytes";
    } else if (!s.difference) {
        out << "equal, " << *s.bytesA << " bytes";
    } else {
        const auto& d = *s.difference;
        out << "differs at byte " << d.offsetInSection << " of the section (in its "
            << (d.inHeader ? "section header" : "data") << "; file offset " << d.fileOffsetA;
        if (d.fileOffsetB != d.fileOffsetA) {
            out << " in A, " << d.fileOffsetB << " in B";
        }
        out << "), " << *s.bytesA << " | " << *s.bytesB << " bytes";
    }
    return out.str();
}

std::string Verdict(const CompareInput& in) {
    const ImageComparison& c = in.comparison;
    const auto differing = c.headerDifferences();
    if (c.sameFirmware()) {
        return differing.empty() ? "same firmware; the headers are equal too"
                                 : "same firmware; the headers differ in " + Joined(differing);
    }
    const auto firstDiffering =
        std::ranges::find_if(c.sections, [](const SectionPair& s) { return !s.equal(); });
    std::string why;
    const auto countA = std::ranges::count_if(c.sections, [](auto& s) { return bool(s.bytesA); });
    const auto countB = std::ranges::count_if(c.sections, [](auto& s) { return bool(s.bytesB); });
    if (countA != countB) {
        why = "A has " + std::to_string(countA) + " section(s), B " + std::to_string(countB);
    } else if (firstDiffering != c.sections.end()) {
        why = "section " + std::to_string(firstDiffering->index) + " differs first";
    } else {
        why = "the section streams are incomplete in different ways";
    }
    return "different firmware: " + why;
}

}  // namespace

std::string CompareText(const CompareInput& in) {
    const ImageComparison& c = in.comparison;
    std::ostringstream out;
    out << "A: " << EscapeForTerminal(in.pathA) << " (" << in.sizeA << " bytes)\n"
        << "B: " << EscapeForTerminal(in.pathB) << " (" << in.sizeB << " bytes)\n";
    HeaderLines(out, c, in.all);
    for (const SectionPair& s : c.sections) {
        out << SectionLine(s) << '\n';
    }
    if (!c.problemA.empty()) {
        out << "stream A: incomplete: " << EscapeForTerminal(c.problemA) << '\n';
    }
    if (!c.problemB.empty()) {
        out << "stream B: incomplete: " << EscapeForTerminal(c.problemB) << '\n';
    }
    out << EscapeForTerminal(Verdict(in)) << '\n';
    return out.str();
}

std::string CompareJson(const CompareInput& in) {
    const ImageComparison& c = in.comparison;
    Json header = Json::array();
    for (const HeaderFieldPair& field : c.header) {
        if (in.all || field.differs()) {
            header.push_back({{"field", field.name},
                              {"a", ByteText(field.a)},
                              {"b", ByteText(field.b)},
                              {"differs", field.differs()}});
        }
    }
    Json sections = Json::array();
    for (const SectionPair& s : c.sections) {
        Json o{{"index", s.index},
               {"equal", s.equal()},
               {"a_bytes", s.bytesA ? Json(*s.bytesA) : Json()},
               {"b_bytes", s.bytesB ? Json(*s.bytesB) : Json()}};
        if (s.difference) {
            o["first_difference"] = {{"offset_in_section", s.difference->offsetInSection},
                                     {"in_section_header", s.difference->inHeader},
                                     {"file_offset_a", s.difference->fileOffsetA},
                                     {"file_offset_b", s.difference->fileOffsetB}};
        }
        sections.push_back(std::move(o));
    }
    Json a;
    PutPath(a, "file", in.pathA);
    a["size"] = in.sizeA;
    a["stream_problem"] = ByteText(c.problemA);
    Json b;
    PutPath(b, "file", in.pathB);
    b["size"] = in.sizeB;
    b["stream_problem"] = ByteText(c.problemB);
    const Json o{{"a", std::move(a)},
                 {"b", std::move(b)},
                 {"same_firmware", c.sameFirmware()},
                 {"headers_equal", c.headersEqual()},
                 {"header_differences", c.headerDifferences()},
                 {"header", std::move(header)},
                 {"sections", std::move(sections)},
                 {"verdict", Verdict(in)}};
    return o.dump(-1, ' ', /*ensure_ascii=*/true);
}

int RunCompare(const std::string& pathA, const std::string& pathB, bool all, bool json) {
    struct Loaded {
        MemoryBytes bytes;
        dld::FileInspection inspection;
    };
    const auto load = [](const std::string& path) -> Result<Loaded> {
        auto bytes = ReadWholeFile(path, dld::kMaxDownloadFileBytes);
        if (!bytes) {
            return Error{bytes.error()};
        }
        auto inspection = dld::InspectDownloadImage(bytes.value(), path);
        if (!inspection) {
            return Error{inspection.error()};
        }
        // Bytes of some other kind have no firmware to be the same as: two copies of one
        // photograph are no "same firmware".
        if (!inspection.value().header.HasMarker1()) {
            return Error{path +
                         ": the header does not begin with 0x11; this is not a download file"};
        }
        return Loaded{std::move(bytes.value()), std::move(inspection.value())};
    };
    auto a = load(pathA);
    auto b = load(pathB);
    for (const auto* loaded : {&a, &b}) {
        if (!*loaded) {
            std::cerr << "korbalind-cli: " << EscapeForTerminal(loaded->error()) << '\n';
        }
    }
    if (!a || !b) {
        return 2;
    }
    const auto comparison = dld::CompareImages(a.value().bytes.bytes(), a.value().inspection,
                                               b.value().bytes.bytes(), b.value().inspection);
    const CompareInput input{pathA,      a.value().inspection.fileSize,
                             pathB,      b.value().inspection.fileSize,
                             comparison, all};
    std::cout << (json ? CompareJson(input) + '\n' : CompareText(input));
    return comparison.sameFirmware() ? 0 : 1;
}

}  // namespace korbalind::cli
