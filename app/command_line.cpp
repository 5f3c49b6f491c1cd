#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "core/version.h"

namespace korbalind::app {

namespace {

constexpr std::string_view kHelp =
    "Usage: Korbalind [--all-types] [FILE]\n"
    "The Korbalind service tool's window: write a firmware image (.dld file) into satellite\n"
    "receivers over RS-232 (download), or read flash partitions of a receiver back into a\n"
    "new .dld file (upload). Pick the port, Open a file, press Start.\n"
    "\n"
    "  FILE         a download file to open at start, as Open would; a second start\n"
    "               hands it to the running window\n"
    "  --all-types  offer all seven upgrade types (download and the six uploads)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "\n";

struct Options {
    bool help = false;
    bool version = false;
    bool allTypes = false;
    std::string file;
};

// The window's options, one definition for both looks at the command line. The help
// text is the window's own, written out above.
void Define(CLI::App& app, Options& options) {
    app.set_help_flag();
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    app.add_flag("--all-types", options.allTypes);
    app.add_option("FILE", options.file);
}

}  // namespace

std::optional<int> AnswerWithoutWindow(std::span<char* const> args, std::ostream& out) {
    // Qt's own options are still there: they are passed over, not refused.
    CLI::App app;
    Options options;
    Define(app, options);
    app.allow_extras();
    std::vector<std::string> words;
    for (const char* arg : args.subspan(args.empty() ? 0 : 1)) {
        words.emplace_back(arg);
    }
    std::reverse(words.begin(), words.end());
    try {
        app.parse(words);
    } catch (const CLI::ParseError&) {
        return std::nullopt;  // the window's start says what is wrong
    }
    if (options.help) {
        out << kHelp << SystemHelp();
        return 0;
    }
    if (options.version) {
        out << "Korbalind " << kVersion << '\n';
        return 0;
    }
    return std::nullopt;
}

Result<StartOptions> ParseStart(const QStringList& arguments) {
    CLI::App app;
    Options options;
    Define(app, options);
    std::vector<std::string> words;
    for (qsizetype i = arguments.size() - 1; i >= 1; --i) {
        words.push_back(arguments[i].toStdString());
    }
    try {
        app.parse(words);
    } catch (const CLI::ParseError& refused) {
        return Error{std::string(refused.what()) + " (see Korbalind --help)"};
    }
    StartOptions start;
    start.allTypes = options.allTypes;
    if (!options.file.empty()) {
        start.file = QFileInfo(QString::fromStdString(options.file)).absoluteFilePath();
    }
    return start;
}

}  // namespace korbalind::app
