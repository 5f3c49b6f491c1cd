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
// text is the window's own, written out above. An option is its exact word: a value
// glued to a flag (--all-types=1) is no option of ours.
void Define(CLI::App& app, Options& options) {
    app.set_help_flag();
    app.allow_extras();
    app.add_flag("-h,--help", options.help)->disable_flag_override();
    app.add_flag("--version", options.version)->disable_flag_override();
    app.add_flag("--all-types", options.allTypes)->disable_flag_override();
    app.add_option("FILE", options.file);
}

bool IsOptionName(const CLI::App& app, const std::string& word) {
    const auto options = app.get_options();
    return std::any_of(options.begin(), options.end(), [&word](const CLI::Option* option) {
        return !option->get_positional() && option->check_name(word);
    });
}

// CLI11 takes words last first.
void Parse(CLI::App& app, std::vector<std::string> words) {
    std::reverse(words.begin(), words.end());
    app.parse(words);
}

Error Refusal(const std::string& text) {
    return Error{text + " (see Korbalind --help)"};
}

}  // namespace

std::optional<int> AnswerWithoutWindow(std::span<char* const> args, std::ostream& out) {
    // Only the window's own option words are looked at here: Qt's options and the file
    // are still there, and whatever is wrong with them the window's start says.
    CLI::App app;
    Options options;
    Define(app, options);
    std::vector<std::string> words;
    for (const char* arg : args.subspan(args.empty() ? 0 : 1)) {
        if (IsOptionName(app, arg)) {
            words.emplace_back(arg);
        }
    }
    try {
        Parse(app, std::move(words));
    } catch (const CLI::ParseError&) {
        return std::nullopt;
    }
    // The first of --help and --version on the line answers.
    for (const CLI::Option* given : app.parse_order()) {
        if (given->check_name("--help")) {
            out << kHelp << SystemHelp();
            return 0;
        }
        if (given->check_name("--version")) {
            out << "Korbalind " << kVersion << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

Result<StartOptions> ParseStart(const QStringList& arguments) {
    CLI::App app;
    Options options;
    Define(app, options);
    // The words are judged in their order, and the first wrong one is named: the words
    // after a second file are not looked at.
    std::vector<std::string> words;
    int files = 0;
    for (qsizetype i = 1; i < arguments.size() && files < 2; ++i) {
        std::string word = arguments[i].toStdString();
        // "--" would end CLI11's options, but the window has no option a file could be
        // mistaken for; like any other word with a dash it is refused.
        if (word.starts_with('-') && !IsOptionName(app, word)) {
            return Refusal("unknown option " + word);
        }
        if (!word.starts_with('-')) {
            ++files;
        }
        words.push_back(std::move(word));
    }
    try {
        Parse(app, std::move(words));
    } catch (const CLI::ParseError& refused) {
        return Refusal(refused.what());
    }
    if (const auto extras = app.remaining(); !extras.empty()) {
        return Error{"one file at a time, not " + options.file + " and " + extras.front()};
    }
    StartOptions start;
    start.allTypes = options.allTypes;
    if (!options.file.empty()) {
        start.file = QFileInfo(QString::fromStdString(options.file)).absoluteFilePath();
    }
    return start;
}

}  // namespace korbalind::app
