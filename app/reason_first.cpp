#include "app/reason_first.h"

#include <array>
#include <cctype>

namespace korbalind::app {
namespace {

// Between the reason and the path.
constexpr std::string_view kPathSeparator = " \u2014 ";

std::string Replace(std::string_view text, std::size_t at, std::size_t length,
                    std::string_view with) {
    std::string out(text.substr(0, at));
    out.append(with);
    out.append(text.substr(at + length));
    return out;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string ReasonFirst(std::string_view text, std::string_view path, PathKind kind) {
    const std::size_t at = path.empty() ? std::string_view::npos : text.find(path);
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    const std::string_view before = text.substr(0, at);
    const std::string_view after = text.substr(at + path.size());
    std::string reason;
    if (EndsWith(before, "no serial port ")) {
        // "no serial port /dev/x: check the name ..."
        reason = Replace(text, at - 15, 15 + path.size(), "no such serial port");
    } else if (EndsWith(before, "serial port ")) {
        // "serial port /dev/x is busy: ...", "serial port /dev/x hung up ..."
        reason = Replace(text, at - 12, 12 + path.size(), "the serial port");
    } else if ((before.empty() || EndsWith(before, ": ")) && after.rfind(": ", 0) == 0) {
        // "Download file refused: /a/b: too short ...": the path only says which file.
        reason = Replace(text, at, path.size() + 2, "");
    } else {
        reason = Replace(text, at, path.size(), kind == PathKind::File ? "the file" : "the port");
    }
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    reason.append(kPathSeparator).append(path);
    return reason;
}

std::optional<KeptFile> KeptFileIn(std::string_view report) {
    // The upload's words when it keeps what arrived beside its target.
    struct Phrase {
        std::string_view start;
        std::string_view end;
        bool complete;
    };
    static constexpr std::array<Phrase, 2> kPhrases{
        Phrase{"What arrived is kept in ", " (incomplete)", false},
        Phrase{"The complete upload is kept in ", "", true}};
    for (const Phrase& phrase : kPhrases) {
        const std::size_t start = report.find(phrase.start);
        if (start == std::string_view::npos) {
            continue;
        }
        const std::string_view rest = report.substr(start + phrase.start.size());
        // The complete file's name runs to the end of the reason: a name may hold "; ".
        const std::size_t end =
            phrase.end.empty() ? std::string_view::npos : rest.rfind(phrase.end);
        return KeptFile{std::string(rest.substr(0, end)), phrase.complete};
    }
    return std::nullopt;
}

}  // namespace korbalind::app
