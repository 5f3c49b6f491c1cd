#include "cli/arguments.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>

#include "core/terminal_text.h"

namespace korbalind::cli {
namespace {

constexpr int kUsageError = 2;

// Optimal string alignment distance: an adjacent swap counts as one slip.
std::size_t Distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

void Say(const std::string& line) {
    std::cerr << "korbalind-cli: " << EscapeForTerminal(line) << '\n';
}

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        names.push_back(command->get_name());
    }
    return names;
}

std::string CommandList(const CLI::App& app) {
    std::string list;
    for (const std::string& name : CommandNames(app)) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return list;
}

// Every spelling of the command's options: --name and -n, the help flags included.
std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

int UnknownCommand(const CLI::App& app, const std::string& word) {
    if (auto near = Nearest(word, CommandNames(app))) {
        Say("'" + word + "' is not a command; did you mean '" + *near + "'?");
    } else {
        Say("'" + word + "' is not a command; the commands are " + CommandList(app));
    }
    Say("see 'korbalind-cli --help'");
    return kUsageError;
}

// The first option of the command's arguments that it does not know, with its advice.
std::optional<int> UnknownOption(const CLI::App& command,
                                 const std::vector<std::string>& arguments) {
    const std::vector<std::string> names = OptionNames(command);
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            break;  // what follows is a file name, whatever it looks like
        }
        if (argument.size() < 2 || argument[0] != '-') {
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(argument[1])) != 0) {
            continue;  // a negative number is a value (--ident-flag -1), never an option
        }
        std::string name = argument.substr(0, argument.find('='));
        if (name.size() > 2 && name[1] != '-') {
            name = name.substr(0, 2);  // -pCOM.01: the short option and its value
        }
        if (std::ranges::find(names, name) != names.end()) {
            continue;
        }
        const std::string& where = command.get_name();
        std::string said = where;
        said.append(": unknown option '").append(name).append("'");
        if (auto near = Nearest(name, names)) {
            said.append("; did you mean '").append(*near).append("'?");
        }
        Say(said);
        Say("see 'korbalind-cli help " + where + "'");
        return kUsageError;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Nearest(std::string_view word,
                                   const std::vector<std::string>& candidates) {
    // A third of the word may be wrong, at least one letter and at most three.
    const std::size_t allowed = std::clamp<std::size_t>(word.size() / 3, 1, 3);
    std::optional<std::string> best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = Distance(word, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<int> AnswerBeforeParse(const CLI::App& app, std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        Say("name a command: " + CommandList(app));
        Say("see 'korbalind-cli --help'");
        return kUsageError;
    }
    if (arguments[1].starts_with("-")) {
        return std::nullopt;  // --help, --version: the parser answers
    }
    if (arguments[1] == "help") {
        if (arguments.size() < 3) {
            std::cout << app.help();
            return 0;
        }
        // "help download" is "download --help", with the same usage line.
        arguments = {arguments[0], arguments[2], "--help"};
    }
    const std::string& word = arguments[1];
    const CLI::App* command = nullptr;
    try {
        command = app.get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
        return UnknownCommand(app, word);
    }
    return UnknownOption(*command, {arguments.begin() + 2, arguments.end()});
}

int AnswerParseError(const CLI::App& app, const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
        return app.exit(error);  // --help, --help-all, --version: on standard output
    }
    std::string message = error.what();
    // "--port: At Most 1 required but received 2", in words, and without the advice for
    // a port that is missing.
    static const std::regex kOnce("(-[-A-Za-z]+): At Most 1 required but received ([0-9]+)");
    std::smatch once;
    if (std::regex_match(message, once, kOnce)) {
        message = once.str(1) + " is given " + once.str(2) + " times; give it once";
    } else if (message.starts_with("--port is required")) {
        message +=
            ": name the receiver's port with -p PORT, or set KORBALIND_PORT "
            "('korbalind-cli ports' lists them)";
    }
    // A command's own error points to that command's help, as an unknown option does.
    std::string where;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->parsed()) {
            where = command->get_name();
        }
    }
    Say(where.empty() ? message : where + ": " + message);
    Say(where.empty() ? "see 'korbalind-cli --help'" : "see 'korbalind-cli help " + where + "'");
    return kUsageError;
}

}  // namespace korbalind::cli
