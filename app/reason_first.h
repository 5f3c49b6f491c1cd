// Texts that name a file or a port, turned round so that what went wrong comes first
// and the path last: a long path then cannot push the reason out of a narrow line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korbalind::app {

// What the path is, for the words that stand in for it ("the file", "the port").
enum class PathKind { File, Port };

// The text with the path taken out of its sentence and put after it:
// "Download file refused: /a/b.txt: too short ..." becomes
// "Download file refused: too short ... — /a/b.txt". A text that does not name the
// path comes back as it was.
std::string ReasonFirst(std::string_view text, std::string_view path, PathKind kind);

// The file an upload kept instead of writing its target (".partial" or ".new"), as the
// upload's own words name it in one reason of a failure; nothing when it kept none.
struct KeptFile {
    std::string path;
    bool complete = false;  // ".new": everything arrived; ".partial": a part
};
std::optional<KeptFile> KeptFileIn(std::string_view report);

}  // namespace korbalind::app
