// What the command line answers before and instead of running a command: "help COMMAND",
// a mistyped command or option with the nearest one ("did you mean"), and the parser's
// refusals, each line begun with "korbalind-cli:" like every other message.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korbalind::cli {

// The candidate nearest to word when it is near enough to be a slip of the fingers
// (letters swapped, left out, doubled or mistyped), else nothing.
[[nodiscard]] std::optional<std::string> Nearest(std::string_view word,
                                                 const std::vector<std::string>& candidates);

// The exit code when the arguments are answered without running a command (no command,
// an unknown command or option), else nothing: parse them then. "help COMMAND" becomes
// "COMMAND --help".
[[nodiscard]] std::optional<int> AnswerBeforeParse(const CLI::App& app,
                                                   std::vector<std::string>& arguments);

// Prints the parser's refusal (or the help or version asked for) and gives the exit code.
[[nodiscard]] int AnswerParseError(const CLI::App& app, const CLI::ParseError& error);

}  // namespace korbalind::cli
