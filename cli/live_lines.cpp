#include "cli/live_lines.h"

#include <algorithm>
#include <cstdio>

#include "cli/amounts.h"
#include "core/terminal_text.h"

namespace korbalind::cli {
namespace {

constexpr TerminalSize kAssumedSize{80, 24};  // when the terminal does not say
constexpr std::size_t kStatusWidth = 28;      // the longest status texts
constexpr std::size_t kMinNameWidth = 12;     // shorter, two device paths look alike
constexpr std::size_t kMinStatusWidth = 10;
constexpr std::size_t kMinCellNameWidth = 8;
constexpr std::size_t kCellGap = 2;
constexpr std::size_t kStateWidth = 4;  // " 45%", "wait", "FAIL"
constexpr std::string_view kEllipsis = "...";

// Expects the first byte of a character. A stray continuation byte counts as a sequence of one, so
// a scan still moves forward.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// Each character beyond ASCII counts as two columns. That is too much for narrow ones such as
// accented letters, but it errs towards a line that ends early and not one that wraps.
std::size_t CodePointWidth(unsigned char lead) {
    return lead < 0x80 ? 1 : 2;
}

// The longest start of text within width columns, cut between characters.
std::string_view Prefix(std::string_view text, std::size_t width) {
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // A character that does not fit whole is left out: an ASCII letter followed by an accented
        // one, cut to 2 columns, gives just the letter, since both would count as 3.
        if (used + CodePointWidth(lead) > width) {
            break;
        }
        used += CodePointWidth(lead);
        // The limit keeps at inside text when the last sequence is incomplete.
        at += std::min(SequenceLength(lead), text.size() - at);
    }
    return text.substr(0, at);
}

// The longest end of text within width columns.
std::string_view Suffix(std::string_view text, std::size_t width) {
    std::size_t at = text.size();
    std::size_t used = 0;
    while (at > 0) {
        std::size_t start = at - 1;
        // Steps back over continuation bytes to the byte that starts the character, so the cut
        // does not split it.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) {
            --start;
        }
        const std::size_t w = CodePointWidth(static_cast<unsigned char>(text[start]));
        if (used + w > width) {
            break;
        }
        used += w;
        at = start;
    }
    return text.substr(at);
}

// Pads by display columns, not bytes, so names with multi-byte characters line up by the same
// measure that shortens them.
std::string Padded(std::string text, std::size_t width) {
    const std::size_t used = DisplayWidth(text);
    if (used < width) {
        text.append(width - used, ' ');
    }
    return text;
}

enum class TailForm { Full, Short };

// Time left and passes, the part of a port's line that is never shortened. The status
// text beside it carries the receiver's own percentage; a second one, of the bytes, would
// disagree with it. The rate is the job log's (korbalind-cli jobs); time left is what a
// line waits for.
std::string Tail(const PortView& port, TailForm form) {
    const std::string left =
        port.secondsLeft >= 0 ? DurationText(port.secondsLeft) : std::string("--");
    char text[96];
    switch (form) {
        case TailForm::Full:
            std::snprintf(text, sizeof text, " %6s left  ok %u  failed %u", left.c_str(),
                          port.succeeded, port.failed);
            break;
        case TailForm::Short:
            std::snprintf(text, sizeof text, " %s %u/%u", left.c_str(), port.succeeded,
                          port.failed);
            break;
    }
    return text;
}

struct Texts {
    std::vector<std::string> names;
    std::vector<NameCore> cores;
    std::vector<std::string> statuses;
    std::size_t nameWidth = 0;
    std::size_t statusWidth = 0;
};

Texts Escaped(const std::vector<PortView>& ports) {
    Texts texts;
    for (const auto& port : ports) {
        texts.names.push_back(EscapeForTerminal(port.name));
        texts.statuses.push_back(EscapeForTerminal(port.status));
        texts.nameWidth = std::max(texts.nameWidth, DisplayWidth(texts.names.back()));
        texts.statusWidth = std::max(texts.statusWidth, DisplayWidth(texts.statuses.back()));
    }
    // The cores are byte offsets into the escaped names, so they are valid only for these strings
    // and not for the ports' own names.
    texts.cores = DistinctParts(texts.names);
    return texts;
}

std::vector<std::string> LinePerPort(const std::vector<PortView>& ports, std::size_t width) {
    const Texts texts = Escaped(ports);
    const std::size_t wantName = std::min(texts.nameWidth, kMinNameWidth);
    const std::size_t wantStatus = std::min(texts.statusWidth, kMinStatusWidth);
    TailForm form = TailForm::Short;
    std::size_t tailWidth = 0;
    for (const TailForm candidate : {TailForm::Full, TailForm::Short}) {
        form = candidate;
        tailWidth = 0;
        for (const auto& port : ports) {
            tailWidth = std::max(tailWidth, DisplayWidth(Tail(port, form)));
        }
        if (width >= tailWidth + 2 + wantName + wantStatus) {
            break;
        }
    }
    // What the tail leaves goes to the status text first (up to its usual width), then
    // to the name; on a terminal too narrow even for that, the status goes.
    const std::size_t left = width > tailWidth + 2 ? width - tailWidth - 2 : 0;
    std::size_t statusWidth = std::min(texts.statusWidth, kStatusWidth);
    std::size_t nameWidth = std::min(texts.nameWidth, left > statusWidth ? left - statusWidth : 0);
    if (nameWidth < wantName) {
        nameWidth = std::min(wantName, left);
        statusWidth = left - nameWidth >= wantStatus ? left - nameWidth : 0;
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::string line =
            Padded(ShortenMiddle(texts.names[i], nameWidth, texts.cores[i]), nameWidth);
        if (statusWidth > 0) {
            line += "  " + Padded(std::string(Prefix(texts.statuses[i], statusWidth)), statusWidth);
        }
        line += Tail(ports[i], form);
        lines.emplace_back(Prefix(line, width));
    }
    return lines;
}

// Each text is exactly kStateWidth columns wide, which the grid's column arithmetic relies on; the
// clamp keeps an odd percentage from breaking it.
std::string State(const PortView& port) {
    char text[16];
    switch (port.phase) {
        case PortPhase::Flashing:
            std::snprintf(text, sizeof text, "%3d%%", std::clamp(port.percent, 0, 100));
            return text;
        case PortPhase::Succeeded:
            return "  ok";
        case PortPhase::Failed:
            return "FAIL";
        case PortPhase::Ended:
            return " end";
        case PortPhase::Waiting:
            break;
    }
    return "wait";
}

// The pass counts are added up in 64 bits, so many large counts do not wrap.
std::string Totals(const std::vector<PortView>& ports) {
    std::size_t flashing = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    for (const auto& port : ports) {
        flashing += port.phase == PortPhase::Flashing ? 1 : 0;
        succeeded += port.succeeded;
        failed += port.failed;
    }
    return std::to_string(ports.size()) + " ports, " + std::to_string(flashing) +
           " flashing; passes ok " + std::to_string(succeeded) + ", failed " +
           std::to_string(failed);
}

// More ports than rows: a line of totals, then each port as a short cell, as many to a
// line as the width takes; what does not fit is counted on the last cell.
std::vector<std::string> Grid(const std::vector<PortView>& ports, TerminalSize size,
                              std::size_t width) {
    std::vector<std::string> lines{std::string(Prefix(Totals(ports), width))};
    // One row goes to the totals and one stays free.
    const std::size_t gridRows = size.rows > 2 ? static_cast<std::size_t>(size.rows - 2) : 0;
    if (gridRows == 0) {
        return lines;
    }
    const Texts texts = Escaped(ports);
    const auto perLine = [width](std::size_t nameWidth) {
        // The last cell needs no gap after it, so one gap is added to the width before dividing:
        // 79 columns with 8-column names give 81 / 15 = 5 cells. At least one cell keeps the
        // divisions below valid.
        return std::max<std::size_t>(1,
                                     (width + kCellGap) / (nameWidth + 1 + kStateWidth + kCellGap));
    };
    const std::size_t narrowest = std::min(texts.nameWidth, kMinCellNameWidth);
    std::size_t nameWidth = narrowest;
    // Looks for the widest names with which all ports fit. For 40 ports, 10 grid rows and 79
    // columns, 14-column names allow 3 cells a line and need 14 lines, while 13-column names allow
    // 4 and need 10, so 13 is taken. If no width fits, the narrowest stays.
    for (std::size_t w = texts.nameWidth; w > narrowest; --w) {
        if ((ports.size() + perLine(w) - 1) / perLine(w) <= gridRows) {
            nameWidth = w;
            break;
        }
    }
    const std::size_t columns = perLine(nameWidth);
    const std::size_t capacity = gridRows * columns;
    // When not all ports fit, one cell is given up for the count: 60 ports in 50 cells show 49 and
    // "+11 more".
    const std::size_t shown = ports.size() <= capacity ? ports.size() : capacity - 1;
    std::string line;
    // Runs one step past the shown ports, so that the count gets its cell.
    for (std::size_t i = 0; i <= shown && i < ports.size(); ++i) {
        std::string cell;
        if (i == shown) {
            cell.append("+").append(std::to_string(ports.size() - shown)).append(" more");
        } else {
            cell = Padded(ShortenMiddle(texts.names[i], nameWidth, texts.cores[i]), nameWidth) +
                   " " + State(ports[i]);
        }
        line += (line.empty() ? "" : std::string(kCellGap, ' ')) + cell;
        if ((i + 1) % columns == 0 || i + 1 == ports.size() || i == shown) {
            lines.emplace_back(Prefix(line, width));
            line.clear();
        }
    }
    return lines;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes add nothing, as their character was counted at its first byte.
        if ((byte & 0xC0U) != 0x80U) {
            width += CodePointWidth(byte);
        }
    }
    return width;
}

namespace {

bool Separator(char c) {
    return std::string_view("/-.:_ ").find(c) != std::string_view::npos;
}

std::string CutMiddle(std::string_view text, std::size_t width) {
    if (DisplayWidth(text) <= width) {
        return std::string(text);
    }
    // Under 5 columns the ellipsis would leave fewer than two for the text, so only the start is
    // kept.
    if (width < kEllipsis.size() + 2) {
        return std::string(Prefix(text, width));
    }
    const std::size_t keep = width - kEllipsis.size();
    // At width 12, 9 columns are kept, 3 in front and 6 behind: "/dev/serial/port7" becomes
    // "/de.../port7".
    const std::size_t head = keep / 3;  // the end of a device path tells more
    return std::string(Prefix(text, head)).append(kEllipsis).append(Suffix(text, keep - head));
}

}  // namespace

std::vector<NameCore> DistinctParts(const std::vector<std::string>& names) {
    std::vector<NameCore> cores(names.size());
    // A single name has nothing to be told apart from, so it keeps the default core.
    if (names.size() < 2) {
        return cores;
    }
    std::size_t shortest = names[0].size();
    for (const auto& name : names) {
        shortest = std::min(shortest, name.size());
    }
    std::size_t prefix = 0;
    while (prefix < shortest && std::all_of(names.begin(), names.end(), [&](const auto& n) {
               return n[prefix] == names[0][prefix];
           })) {
        ++prefix;
    }
    // Backs up to just after a separator so that the core begins with a whole part: "/dev/ttyUSB0"
    // and "/dev/ttyUSB1" share 11 characters, but the core begins at 5, with "ttyUSB0".
    while (prefix > 0 && !Separator(names[0][prefix - 1])) {
        --prefix;
    }
    std::size_t suffix = 0;
    // The limit keeps the shared end from overlapping the shared start in the shortest name, so a
    // core never ends before it begins.
    while (suffix < shortest - prefix &&
           std::all_of(names.begin(), names.end(), [&](const auto& n) {
               return n[n.size() - 1 - suffix] == names[0][names[0].size() - 1 - suffix];
           })) {
        ++suffix;
    }
    // The shared end has to begin with a separator: "a-1-x" and "a-2-x" share "-x", which leaves
    // "1" and "2" as cores.
    while (suffix > 0 && !Separator(names[0][names[0].size() - suffix])) {
        --suffix;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The start is common to all names, but the end is counted back from each name's own
        // length.
        cores[i] = {prefix, names[i].size() - suffix};
    }
    return cores;
}

std::string ShortenMiddle(std::string_view text, std::size_t width, NameCore core) {
    if (DisplayWidth(text) <= width) {
        return std::string(text);
    }
    // Clamped so that the substr calls stay in range whatever core is passed in.
    const std::size_t begin = std::min(core.begin, text.size());
    const std::size_t end = std::clamp(core.end, begin, text.size());
    const std::string_view fromCore = text.substr(begin);
    const std::string_view inner = text.substr(begin, end - begin);
    const std::size_t ellipsis = kEllipsis.size();
    // "/dev/ttyUSB0" with its core at 5 needs 7 + 3 = 10 columns here, so at width 10 it becomes
    // "...ttyUSB0".
    if (begin > 0 && DisplayWidth(fromCore) + ellipsis <= width) {
        // The start all names share tells nothing: the end, core included, and what
        // precedes it as room allows.
        return std::string(kEllipsis).append(Suffix(text, width - ellipsis));
    }
    if (begin > 0 && DisplayWidth(inner) + ellipsis <= width) {
        // The core with what precedes it; the shared end goes.
        return std::string(kEllipsis).append(Suffix(text.substr(0, end), width - ellipsis));
    }
    // Last resort: the shared parts are dropped and the core alone is cut if it is still too wide.
    return CutMiddle(begin > 0 || end < text.size() ? inner : text, width);
}

std::vector<std::string> LiveLines(const std::vector<PortView>& ports, TerminalSize size) {
    if (size.columns <= 0) {
        // Replaces the row count as well, so an unknown width also means 24 rows.
        size = kAssumedSize;
    }
    // The last column stays free, since a terminal may wrap when it is filled.
    const std::size_t width = static_cast<std::size_t>(std::max(size.columns - 1, 1));
    const bool rowsKnown = size.rows > 0;
    if (rowsKnown && size.rows < 2) {
        return {};  // a line would scroll away at every redraw
    }
    // One row is kept free: on 24 rows, up to 23 ports get a line each and the 24th brings the
    // grid.
    if (!rowsKnown || ports.size() <= static_cast<std::size_t>(std::max(size.rows - 1, 0))) {
        return LinePerPort(ports, width);
    }
    return Grid(ports, size, width);
}

}  // namespace korbalind::cli
