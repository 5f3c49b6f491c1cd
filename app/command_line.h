// The window program's command line: --help and --version answer without a display, before
// Qt starts; what Qt leaves after its own options (-platform ...) is at most one file.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>
#include <span>

#include "core/result.h"

namespace korbalind::app {

// Prints the help or the version when asked for and gives the exit code; otherwise nothing.
std::optional<int> AnswerWithoutWindow(std::span<char* const> args, std::ostream& out);

struct StartOptions {
    QString file;           // absolute path of the file to open at start; empty for none
    bool allTypes = false;  // --all-types: the seven designed upgrade types
};

// The window's own options from QCoreApplication::arguments() (Qt's are gone by then).
Result<StartOptions> ParseStart(const QStringList& arguments);

}  // namespace korbalind::app
