// One cell of comma-separated values as spreadsheets read them.
#pragma once

#include <string>
#include <string_view>

namespace korbalind::cli {

// A text cell: quoted where it holds a comma, a quote or a line break, and begun with a
// ' where a spreadsheet would run it as a formula (=, +, -, @, a tab or a CR first).
std::string CsvText(std::string_view text);

}  // namespace korbalind::cli
