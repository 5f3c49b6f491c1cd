#include "app/command_line.h"

#include <QFileInfo>
#include <string_view>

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

}  // namespace

std::optional<int> AnswerWithoutWindow(std::span<char* const> args, std::ostream& out) {
    for (const char* arg : args.subspan(args.empty() ? 0 : 1)) {
        const std::string_view option(arg);
        if (option == "--help" || option == "-h") {
            out << kHelp << SystemHelp();
            return 0;
        }
        if (option == "--version") {
            out << "Korbalind " << kVersion << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

Result<StartOptions> ParseStart(const QStringList& arguments) {
    StartOptions options;
    QString& file = options.file;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == "--all-types") {
            options.allTypes = true;
            continue;
        }
        if (arg.startsWith('-')) {
            return Error{"unknown option " + arg.toStdString() + " (see Korbalind --help)"};
        }
        if (!file.isEmpty()) {
            return Error{"one file at a time, not " + file.toStdString() + " and " +
                         arg.toStdString()};
        }
        file = arg;
    }
    if (!file.isEmpty()) {
        file = QFileInfo(file).absoluteFilePath();
    }
    return options;
}

}  // namespace korbalind::app
