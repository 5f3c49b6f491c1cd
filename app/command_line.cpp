#include "app/command_line.h"

#include <string_view>

#include "core/version.h"

namespace korbalind::app {

namespace {

constexpr std::string_view kHelp =
    "Usage: Korbalind [FILE]\n"
    "The Korbalind service tool's window: write a firmware image (.dld file) into satellite\n"
    "receivers over RS-232 (download), or read flash partitions of a receiver back into a\n"
    "new .dld file (upload). Pick the port, Open a file, press Start.\n"
    "\n"
    "  FILE       a download file to open at start, as Open would\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Qt's own options (-platform, -display, -style ...) are accepted as well.\n"
    "Opening a serial port needs membership of the group that owns it (dialout on Debian).\n";

}  // namespace

std::optional<int> AnswerWithoutWindow(std::span<char* const> args, std::ostream& out) {
    for (const char* arg : args.subspan(args.empty() ? 0 : 1)) {
        const std::string_view option(arg);
        if (option == "--help" || option == "-h") {
            out << kHelp;
            return 0;
        }
        if (option == "--version") {
            out << "Korbalind " << kVersion << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

Result<QString> FileToOpen(const QStringList& arguments) {
    QString file;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg.startsWith('-')) {
            return Error{"unknown option " + arg.toStdString() + " (see Korbalind --help)"};
        }
        if (!file.isEmpty()) {
            return Error{"one file at a time, not " + file.toStdString() + " and " +
                         arg.toStdString()};
        }
        file = arg;
    }
    return file;
}

}  // namespace korbalind::app
