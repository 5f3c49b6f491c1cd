// The lines a station shows on a terminal while it runs: one per port, each within the
// terminal's width, or a compact grid when there are more ports than rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal.h"

namespace korbalind::cli {

enum class PortPhase {
    Waiting,    // for a receiver to announce itself
    Flashing,   // a pass is under way
    Succeeded,  // the last pass succeeded; waiting for the next receiver
    Failed,     // the last pass failed
    Ended,      // the port's run is over
};

struct PortView {
    std::string name;    // as the user gave it; escaped and shortened here
    std::string status;  // the last status text
    PortPhase phase = PortPhase::Waiting;
    int percent = 0;          // of the bytes; shown only in a grid cell, beside no status text
    double rate = 0;          // bytes per second during the current transfer
    double secondsLeft = -1;  // of the current transfer; negative when none runs
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
};

// The columns a text takes on a terminal. A character beyond ASCII is counted as two,
// so that a wide one never makes a line wrap.
std::size_t DisplayWidth(std::string_view text);

// The part of a name that tells it from the others of its set, as byte offsets: what
// lies between the start all of them share and the end all of them share, both cut back
// to a separator ('/', '-', '.', ':', '_') so that "1.4.1" and "1.4.11" keep "1" and "11".
// A name alone is all core.
struct NameCore {
    std::size_t begin = 0;
    std::size_t end = std::string_view::npos;
};
std::vector<NameCore> DistinctParts(const std::vector<std::string>& names);

// text within width columns, "..." standing for what is left out: the core is kept whole
// where it fits, with as much of what follows and precedes it as room allows (the start
// the names share goes first); otherwise text is cut in its middle.
std::string ShortenMiddle(std::string_view text, std::size_t width, NameCore core = {});

// At most size.rows - 1 lines (the cursor rests on the row below them), each at most
// size.columns - 1 columns wide, so that no terminal wraps one.
std::vector<std::string> LiveLines(const std::vector<PortView>& ports, TerminalSize size);

}  // namespace korbalind::cli
