// Long: every layout is checked on a real pseudo-terminal of the size the case gives.
// The station's live lines on a terminal: every line within the width, the block within
// the height (a grid when the ports outnumber the rows), names shortened where they
// differ least, a redraw at the terminal's new size, and nothing left behind in the
// scrollback. What the terminal shows is worked out by a small model of one that wraps
// and scrolls as xterm does.
#include "cli/station_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/live_lines.h"
#include "cli/terminal.h"
#include "dld/sample.h"
#include "runner/run_driver.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using cli::TerminalSize;

// A terminal: a screen of rows and columns with a cursor, autowrap at the right margin
// (counted: the display must never cause one), scrolling at the bottom into a
// scrollback, and the few sequences the display uses. No reflow on resize, as in xterm.
class TerminalModel {
  public:
    // Rows start as empty strings and grow only as far as they are written, so a row's length is
    // not the screen's width. There must be at least one row, because Row() and ScrollUp() index
    // without a check.
    TerminalModel(int columns, int rows) : columns_(columns) {
        rows_.assign(static_cast<std::size_t>(rows), std::string());
    }

    // Cursor and screen carry over from one call to the next, but a half-read escape sequence does
    // not: one that is cut at the end of bytes goes into unknown.
    void Feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\033') {
                // Sequence returns the index of the last byte it used, and the loop's own
                // increment then steps past it.
                i = Sequence(bytes, i);
            } else if (c == '\r') {
                // Dropping the pending wrap here is what lets a line fill the last column and end
                // in CR LF without counting as a wrap.
                column_ = 0;
                pendingWrap_ = false;
            } else if (c == '\n') {
                LineFeed();
            } else if (static_cast<unsigned char>(c) < 0x20) {
                unknown.push_back(std::string(1, c));
            } else {
                Put(c);
            }
        }
    }

    // Rows are cut at the new width and what is cut is lost, so text drawn for a wider screen does
    // not come back when the screen grows again.
    void Resize(int columns, int rows) {
        columns_ = columns;
        for (auto& row : rows_) {
            row.resize(std::min(row.size(), static_cast<std::size_t>(columns)));
        }
        const auto newRows = static_cast<std::size_t>(rows);
        // Shrinking keeps the cursor's row on the screen, as xterm does.
        while (row_ >= newRows) {
            // ScrollUp adds a blank row at the bottom, so the row count stays the same and row_
            // must be lowered to follow its text. With row_ at 20 and 12 new rows, nine rounds
            // bring it to 11 and put nine rows in the scrollback.
            ScrollUp();
            --row_;
        }
        // The loop has put the cursor inside the new height, so shrinking here drops only rows
        // below it, and growing adds blank rows at the bottom.
        rows_.resize(newRows);
        // Put looks for the margin with an equality test. A column left beyond the new width would
        // miss it, and wraps would go uncounted.
        column_ = std::min(column_, columns_ - 1);
        pendingWrap_ = false;
    }

    // The scrollback and the screen as the user could read them, trailing blanks gone.
    [[nodiscard]] std::vector<std::string> Document() const {
        std::vector<std::string> lines = scrollback_;
        lines.insert(lines.end(), rows_.begin(), rows_.end());
        for (auto& line : lines) {
            // For a blank line the search gives npos, and npos + 1 is 0, so the whole line is
            // erased.
            line.erase(line.find_last_not_of(' ') + 1);
        }
        // Only blank lines at the end go. One in the middle stays and counts, so a gap left by a
        // redraw shows up in the number of lines.
        while (!lines.empty() && lines.back().empty()) {
            lines.pop_back();
        }
        return lines;
    }

    [[nodiscard]] const std::vector<std::string>& screen() const { return rows_; }
    [[nodiscard]] std::size_t scrolledOff() const { return scrollback_.size(); }

    // The tests expect wraps to be 0 and unknown to be empty: the first counts characters that
    // went past the right margin, the second collects control bytes and sequences the model does
    // not act on.
    int wraps = 0;
    std::vector<std::string> unknown;

  private:
    // Reads one sequence whose ESC is at index at: parameters first, then the final byte that
    // selects the action. Returns the index of the last byte used, or the size of bytes when the
    // sequence is cut short, which ends Feed's loop.
    std::size_t Sequence(std::string_view bytes, std::size_t at) {
        if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
            unknown.emplace_back("ESC");
            return at;
        }
        std::size_t end = at + 2;
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) ||
                                      bytes[end] == ';' || bytes[end] == '?')) {
            ++end;
        }
        if (end >= bytes.size()) {
            unknown.emplace_back("cut");
            return end;
        }
        const std::string params(bytes.substr(at + 2, end - at - 2));
        // atoi stops at the first character that is not a digit, so "2;5" gives 2 and "?25" gives
        // 0.
        const int n = params.empty() ? 0 : std::atoi(params.c_str());
        pendingWrap_ = false;
        switch (bytes[end]) {
            case 'A':
                // A missing or zero count moves up one row. The move stops at the top of the
                // screen, so rows already in the scrollback cannot be redrawn; a block taller than
                // the screen would leave copies there.
                row_ -= std::min(row_, static_cast<std::size_t>(std::max(n, 1)));
                break;
            case 'K':
                // Erasing is done by cutting the row at the cursor. The min keeps resize from
                // lengthening a row that already ends before it.
                Row().resize(std::min(Row().size(), static_cast<std::size_t>(column_)));
                break;
            case 'J':
                Row().resize(std::min(Row().size(), static_cast<std::size_t>(column_)));
                for (std::size_t r = row_ + 1; r < rows_.size(); ++r) {
                    rows_[r].clear();
                }
                break;
            default:
                unknown.push_back(std::string(bytes.substr(at + 1, end - at)));
        }
        return end;
    }

    void Put(char c) {
        // Only the first byte of a UTF-8 character is stored, so columns count characters: the two
        // bytes C3 A4 fill one cell. Text outside ASCII can therefore not be searched for on the
        // screen.
        if ((static_cast<unsigned char>(c) & 0xC0U) == 0x80U) {
            return;  // a continuation byte shares its character's cell
        }
        // The wrap happens when the next character arrives, not when the last column is filled. On
        // 80 columns the 80th character only sets the flag, and the 81st counts as a wrap.
        if (pendingWrap_) {
            ++wraps;
            column_ = 0;
            LineFeed();
        }
        // The reference is taken after the possible line feed, since scrolling moves the rows and
        // would leave an earlier one pointing at the wrong place.
        std::string& row = Row();
        if (row.size() <= static_cast<std::size_t>(column_)) {
            row.resize(static_cast<std::size_t>(column_) + 1, ' ');
        }
        row[static_cast<std::size_t>(column_)] = c;
        if (column_ + 1 == columns_) {
            pendingWrap_ = true;
        } else {
            ++column_;
        }
    }

    // The column is left alone, as a bare line feed does on a terminal; the carriage return resets
    // it. On the bottom row the screen scrolls instead, and row_ then points at the new blank row.
    void LineFeed() {
        pendingWrap_ = false;
        if (row_ + 1 == rows_.size()) {
            ScrollUp();
        } else {
            ++row_;
        }
    }

    void ScrollUp() {
        scrollback_.push_back(rows_.front());
        rows_.erase(rows_.begin());
        rows_.emplace_back();
    }

    std::string& Row() { return rows_[row_]; }

    int columns_;
    std::vector<std::string> rows_;
    std::vector<std::string> scrollback_;
    std::size_t row_ = 0;
    int column_ = 0;
    // True only while column_ is the last column and that cell has just been written.
    bool pendingWrap_ = false;
};

// How USB adapters are named for good: by their place on the bus.
std::string ByPathName(const std::string& folder, int port) {
    return folder + "/serial/by-path/pci-0000:00:14.0-usb-0:1.4." + std::to_string(port) +
           ":1.0-port0";
}

// Builds ports numbered from 1 with values that vary by number: port 1 is at 7%, port 15 at 105 %
// 100 = 5%. Every third port waits, so a grid shows both kinds of cell.
std::vector<cli::PortView> Ports(int count, const std::string& folder) {
    std::vector<cli::PortView> ports;
    for (int i = 1; i <= count; ++i) {
        cli::PortView port;
        port.name = ByPathName(folder, i);
        port.status = "Transfering Data:  " + std::to_string(i * 7 % 100) + "%";
        port.phase = i % 3 == 0 ? cli::PortPhase::Waiting : cli::PortPhase::Flashing;
        port.percent = i * 7 % 100;
        port.rate = 10422.5;
        port.succeeded = static_cast<std::uint32_t>(i * 11);
        port.failed = static_cast<std::uint32_t>(i % 4);
        ports.push_back(port);
    }
    return ports;
}

int LinesContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(text) != std::string::npos;
    }));
}

// Where the port's name differs from the others: what its line must show, ".4.7" and
// not the start of ".4.71".
bool ShowsCore(const std::string& line, int port) {
    const std::string core = std::string(".4.").append(std::to_string(port));
    // The search goes on after a failed hit, because a longer number may come first: for port 1,
    // ".4.11" is passed over and a later ".4.1:" still counts.
    for (auto at = line.find(core); at != std::string::npos; at = line.find(core, at + 1)) {
        const std::size_t after = at + core.size();
        if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) {
            return true;
        }
    }
    return false;
}

int LinesShowingCore(const std::vector<std::string>& lines, int port) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [port](const auto& l) { return ShowsCore(l, port); }));
}

// One terminal and set of ports for LiveLines. An empty folder gives names that start at
// "/serial", and a size of {0, 0} means that the terminal's size is not known.
struct LayoutCase {
    std::string name;
    int ports;
    std::string folder;
    TerminalSize size;
    bool grid;              // more ports than rows: a line of totals and cells
    bool allNamesDistinct;  // every port's distinguishing part is on screen
};

class LiveLinesTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LiveLinesTest, FitTheTerminal) {
    const auto& c = GetParam();
    const auto ports = Ports(c.ports, c.folder);
    const auto lines = cli::LiveLines(ports, c.size);
    // With an unknown width the lines must fit 80 columns.
    const std::size_t width = c.size.columns > 0 ? static_cast<std::size_t>(c.size.columns) : 80;
    if (c.size.rows > 0) {
        // One row stays free for the cursor below the block. On a terminal of one row that leaves
        // no lines at all, which is why the grid check below allows for an empty result.
        EXPECT_LE(lines.size(), static_cast<std::size_t>(std::max(c.size.rows - 1, 0)));
    }
    for (const auto& line : lines) {
        // Strictly less: the last column stays empty, so on 80 columns a line has at most 79 cells
        // and the terminal has no wrap pending.
        EXPECT_LT(cli::DisplayWidth(line), width) << line;
    }
    if (!c.grid) {
        ASSERT_EQ(lines.size(), ports.size());
    } else if (!lines.empty()) {
        EXPECT_NE(lines[0].find(std::to_string(c.ports) + " ports"), std::string::npos) << lines[0];
    }
    if (c.allNamesDistinct) {
        std::string all;
        for (const auto& line : lines) {
            all += line + '\n';
        }
        for (int i = 1; i <= c.ports; ++i) {
            // Exactly one line: zero would mean the name was cut where it matters, two that the
            // port is shown twice.
            EXPECT_EQ(LinesShowingCore(lines, i), 1) << "port " << i << " in\n" << all;
        }
    }
}

const std::string kLongFolder = "/tmp/korbalind-test-123456789";
// The 80x13 and 80x12 rows mark the switch to a grid: twelve ports fit in 13 rows less the free
// one, but not in 12. Thirty ports on 80x24 still show every name, while a hundred on 80x10 do
// not.
const LayoutCase kLayouts[] = {
    {"TwelveLongNames80x24", 12, kLongFolder, {80, 24}, false, true},
    {"TwelveNamesNoFolder80x24", 12, "", {80, 24}, false, true},
    {"TwelveLongNames40x24", 12, kLongFolder, {40, 24}, false, true},
    {"TwelveLongNames20x24", 12, kLongFolder, {20, 24}, false, false},
    {"TwelveLongNames6x24", 12, kLongFolder, {6, 24}, false, false},
    {"TwelveLongNames200x50", 12, kLongFolder, {200, 50}, false, true},
    {"ThirtyPorts80x24", 30, kLongFolder, {80, 24}, true, true},
    {"HundredPorts80x10", 100, kLongFolder, {80, 10}, true, false},
    {"TwelvePorts80x13", 12, kLongFolder, {80, 13}, false, true},
    {"TwelvePorts80x12", 12, kLongFolder, {80, 12}, true, true},
    {"TwoRows", 12, kLongFolder, {80, 2}, true, false},
    {"OneRow", 12, kLongFolder, {80, 1}, true, false},
    {"SizeUnknown", 12, kLongFolder, {0, 0}, false, true},
};
INSTANTIATE_TEST_SUITE_P(Terminals, LiveLinesTest, ::testing::ValuesIn(kLayouts), test::CaseName());

TEST(LiveLinesTest, GridCountsThePortsItHasNoRoomFor) {
    const auto lines = cli::LiveLines(Ports(100, kLongFolder), {80, 10});
    ASSERT_EQ(lines.size(), 9U);
    int cells = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Each cell ends in its port's state: a percent or "wait".
        cells += static_cast<int>(std::count(lines[i].begin(), lines[i].end(), '%'));
        for (std::size_t at = lines[i].find("wait"); at != std::string::npos;
             at = lines[i].find("wait", at + 1)) {
            ++cells;
        }
    }
    const auto more = lines.back().find('+');
    ASSERT_NE(more, std::string::npos) << lines.back();
    // The number after the plus sign is the count of ports left out. If 39 cells were shown, it
    // would have to be 61 to make up the hundred.
    EXPECT_EQ(cells + std::atoi(lines.back().c_str() + more + 1), 100) << lines.back();
    EXPECT_NE(lines[1].find("...1.4.1 "), std::string::npos) << lines[1];
}

struct ShortenCase {
    std::string name;
    std::vector<std::string> names;
    std::size_t width;
    std::vector<std::string> shown;
};
class ShortenTest : public ::testing::TestWithParam<ShortenCase> {};
TEST_P(ShortenTest, KeepsWhatTellsTheNamesApart) {
    const auto& c = GetParam();
    // The names are compared as a set, so cores must be used with the same index as names.
    const auto cores = cli::DistinctParts(c.names);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        shown.push_back(cli::ShortenMiddle(c.names[i], c.width, cores[i]));
        EXPECT_LE(cli::DisplayWidth(shown.back()), c.width);
    }
    EXPECT_EQ(shown, c.shown);
}
// In the single-name row the result has four dots: three mark the cut and the fourth belongs to
// the "1.4" of the name. The width of 10 keeps "1.4.11" whole by giving up the text after it and
// part of what precedes it. In the last row the two bytes of each character stay together, so the
// result is eight bytes but six characters.
const ShortenCase kShortenCases[] = {
    {"FitsAsItIs", {"COM.01", "COM.02"}, 10, {"COM.01", "COM.02"}},
    {"TheDifferingEnd",
     {"/dev/serial/by-path/usb-0:1.4.1:1.0-port0", "/dev/serial/by-path/usb-0:1.4.11:1.0-port0"},
     24,
     {"...usb-0:1.4.1:1.0-port0", "...sb-0:1.4.11:1.0-port0"}},
    {"CoreWithWhatPrecedesIt",
     {"/dev/serial/by-path/usb-0:1.4.1:1.0-port0", "/dev/serial/by-path/usb-0:1.4.11:1.0-port0"},
     10,
     {"...0:1.4.1", "...:1.4.11"}},
    {"ByIdSerials",
     {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9WXK3QJ-if00-port0"},
     16,
     {"...UART_A50285BI", "...UART_A9WXK3QJ"}},
    {"AloneCutInTheMiddle",
     {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"},
     20,
     {"/dev/....4:1.0-port0"}},
    {"Utf8NotSplit",
     {"/dev/\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4-1",
      "/dev/\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4-2"},
     8,
     {"...\xC3\xA4-1", "...\xC3\xA4-2"}},
};
INSTANTIATE_TEST_SUITE_P(Names, ShortenTest, ::testing::ValuesIn(kShortenCases), test::CaseName());

// ---- The display itself: redraws in place, resizes, the summary ----

class DisplayHarness {
  public:
    DisplayHarness(int ports, TerminalSize size) : size_(size), model_(size.columns, size.rows) {
        for (int i = 1; i <= ports; ++i) {
            names_.push_back(ByPathName(kLongFolder, i));
        }
        display_ =
            std::make_unique<cli::StationDisplay>(out_, names_, true, [this] { return size_; });
    }
    void Event(std::size_t port, RunEvent event) {
        event.port = names_[port];
        display_->OnEvent(event);
        Flush();
    }
    void Resize(TerminalSize size) {
        Flush();
        size_ = size;
        model_.Resize(size.columns, size.rows);
        display_->OnResize();
        Flush();
    }
    void Summary() {
        display_->End();
        Flush();
    }
    [[nodiscard]] std::size_t ports() const { return names_.size(); }
    TerminalModel& model() { return model_; }

  private:
    // Through the terminal driver, which ends each line with CR LF (ONLCR).
    void Flush() {
        // A line feed alone keeps the column, so without the added carriage return each line would
        // start where the previous one ended.
        std::string bytes;
        for (const char c : out_.str()) {
            bytes += c == '\n' ? "\r\n" : std::string(1, c);
        }
        model_.Feed(bytes);
        // Emptied after each feed, or the next Flush would send the same bytes to the model again.
        out_.str("");
    }
    std::vector<std::string> names_;
    TerminalSize size_;
    TerminalModel model_;
    std::ostringstream out_;
    std::unique_ptr<cli::StationDisplay> display_;
};

// A pass on every port, with progress, a status text at each tenth and a resize between.
void RunPasses(DisplayHarness& h, const std::vector<TerminalSize>& resizes) {
    PassRecord record;
    std::size_t resize = 0;
    for (std::size_t p = 0; p < h.ports(); ++p) {
        h.Event(p, RunEvent::Text("Connectting..."));
        h.Event(p, RunEvent::Pass(RunEventKind::PassStart, 1, record));
    }
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const std::string status = "Transfering Data:  " + std::to_string(tenth * 10) + "%";
        for (std::size_t p = 0; p < h.ports(); ++p) {
            // The progress agrees with the status text: at tenth 3 it is 300 of 1000, and the text
            // says 30%.
            h.Event(p, RunEvent::Progress(static_cast<std::uint64_t>(tenth) * 100, 1000));
            h.Event(p, RunEvent::Text(status));
        }
        // Resizes come after tenths 3, 6 and 9, so a run uses at most three of them, in the order
        // given.
        if (tenth % 3 == 0 && resize < resizes.size()) {
            h.Resize(resizes[resize++]);
        }
    }
    record.finished = record.succeeded = true;
    for (std::size_t p = 0; p < h.ports(); ++p) {
        h.Event(p, RunEvent::Text("Update Success!"));
        h.Event(p, RunEvent::Pass(RunEventKind::PassEnd, 1, record));
    }
}

TEST(StationDisplayTest, RedrawsInPlaceThroughResizesWithoutWrapsOrStrayLines) {
    DisplayHarness h(12, {80, 24});
    RunPasses(h, {{50, 24}, {120, 30}, {80, 24}});
    EXPECT_EQ(h.model().wraps, 0);
    EXPECT_TRUE(h.model().unknown.empty());
    const auto live = h.model().Document();
    ASSERT_EQ(live.size(), 12U) << ::testing::PrintToString(live);
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(LinesShowingCore(live, i), 1) << "port " << i << ::testing::PrintToString(live);
    }
    EXPECT_EQ(LinesContaining(live, "Update Success!"), 12);
    // Beside the receiver's status text the line gives the time left, never a second
    // percentage of its own.
    EXPECT_EQ(LinesContaining(live, " left  ok 1  failed 0"), 12);
    for (const auto& line : live) {
        EXPECT_EQ(line.find('%'), line.rfind('%')) << line;
    }
    h.Summary();
    EXPECT_EQ(LinesContaining(h.model().Document(), "ok 1  failed 0"), 12);
}

TEST(StationDisplayTest, MorePortsThanRowsMakeAGridThatStaysPut) {
    DisplayHarness h(30, {80, 24});
    RunPasses(h, {});
    EXPECT_EQ(h.model().scrolledOff(), 0U);
    // A terminal that shrinks keeps the cursor's row: the rows above it that no longer
    // fit go to the scrollback then, but no redraw afterwards adds any.
    h.Resize({80, 12});
    const std::size_t pushedByTheResize = h.model().scrolledOff();
    RunPasses(h, {});
    EXPECT_EQ(h.model().scrolledOff(), pushedByTheResize);
    EXPECT_EQ(h.model().wraps, 0);
    EXPECT_TRUE(h.model().unknown.empty());
    const auto& screen = h.model().screen();
    EXPECT_EQ(LinesContaining(screen, "30 ports"), 1) << ::testing::PrintToString(screen);
    // Twelve rows less the free one and the totals leave ten lines for thirty ports, about three
    // to a line. This counts lines, not cells.
    EXPECT_EQ(LinesContaining(screen, "   ok"), 10) << ::testing::PrintToString(screen);
}

TEST(ResizeWatchTest, CallsBackOnAWindowChange) {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    {
        // The watch is the last of these to be made and the first to go, so the mutex, condition
        // and counter outlive the callback that uses them.
        cli::ResizeWatch watch([&] {
            const std::lock_guard lock(mutex);
            ++calls;
            changed.notify_all();
        });
        ::raise(SIGWINCH);
        std::unique_lock lock(mutex);
        // The callback may have run before the wait begins. The predicate looks at calls first, so
        // such an early notification is not missed.
        EXPECT_TRUE(changed.wait_for(lock, 3s, [&] { return calls > 0; }));
    }
    ::raise(SIGWINCH);  // no watch any more: the signal is ignored again
}

// ---- End to end: twelve receivers on an 80x24 pseudo-terminal ----

struct PtyRun {
    // Stays -1 when the terminal could not be opened, and is -1 too when a signal ended the
    // command.
    int exitCode = -1;
    std::string output;         // what the terminal received
    std::size_t resizedAt = 0;  // bytes received before the window grew
};

// Runs the command line with standard output on a pseudo-terminal of the given size,
// as the controlling terminal of its own session (so that the kernel sends SIGWINCH),
// and grows the window once the first live block has been drawn.
PtyRun RunOnPty(const std::vector<std::string>& args, TerminalSize size, TerminalSize grown,
                const std::string& errPath) {
    winsize window{static_cast<unsigned short>(size.rows),
                   static_cast<unsigned short>(size.columns), 0, 0};
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &window) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(master);
        ::setenv("XDG_DATA_HOME", test::TestDataHome(), 1);
        std::vector<std::string> copies{KORBALIND_CLI_PATH};
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(copies[0].c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    PtyRun run;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    pollfd fd{master, POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        if (::poll(&fd, 1, 1000) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO: the command and every copy of the terminal have closed
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
        if (run.resizedAt == 0 && run.output.find("\033[J") != std::string::npos) {
            winsize bigger{static_cast<unsigned short>(grown.rows),
                           static_cast<unsigned short>(grown.columns), 0, 0};
            run.resizedAt = run.output.size();
            ::ioctl(master, TIOCSWINSZ, &bigger);
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(StationDisplayPtyTest, TwelveLongPortNamesOnAn80x24Terminal) {
    test::ScratchDir dir;
    const std::string image = dir.Path("image.dld");
    test::WriteBytes(image, dld::MakeSampleImage(3, 30000, 7));
    std::filesystem::create_directories(dir.Path("serial/by-path"));
    std::vector<std::unique_ptr<test::RunningSim>> sims;
    std::vector<std::string> args{"download"};
    for (int i = 1; i <= 12; ++i) {
        sim::SimOptions options;
        options.flashDelayMs = 150;  // each pass lasts about a second
        // The simulators stay in sims until the test ends, because the links made below lead to
        // their devices.
        sims.push_back(std::make_unique<test::RunningSim>(options));
        const std::string name = ByPathName(dir.dir().string(), i);
        std::filesystem::create_symlink(sims.back()->device(), name);
        args.insert(args.end(), {"--port", name});
    }
    args.insert(args.end(), {"--passes", "2", "--no-jobs", image});
    const TerminalSize grown{100, 30};
    const auto run = RunOnPty(args, {80, 24}, grown, dir.Path("stderr.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.output << test::ReadBytes(dir.Path("stderr.txt")).size();
    // Also ensures that a clear-below exists in the output, so the search for the last one cannot
    // come back empty.
    ASSERT_GT(run.resizedAt, 0U);

    // The live block ends with the last clear-below; the summary follows it.
    const std::size_t liveEnd = run.output.rfind("\033[J") + 3;
    TerminalModel model(80, 24);
    // The bytes are replayed in two parts with the resize between them, in the order the real
    // terminal saw them.
    model.Feed(std::string_view(run.output).substr(0, run.resizedAt));
    model.Resize(grown.columns, grown.rows);
    model.Feed(std::string_view(run.output).substr(run.resizedAt, liveEnd - run.resizedAt));
    EXPECT_EQ(model.wraps, 0);
    EXPECT_TRUE(model.unknown.empty()) << ::testing::PrintToString(model.unknown);
    const auto live = model.Document();
    ASSERT_EQ(live.size(), 12U) << ::testing::PrintToString(live);
    std::size_t widest = 0;
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(LinesShowingCore(live, i), 1) << "port " << i;
    }
    for (const auto& line : live) {
        EXPECT_NE(line.find("ok 2  failed 0"), std::string::npos) << line;
        widest = std::max(widest, line.size());
    }
    // Redrawn for the grown window: wider than the 79 columns it started with.
    EXPECT_GT(widest, 79U);
    EXPECT_LT(widest, 100U);

    // The summary follows below the block, which stays as it was.
    model.Feed(std::string_view(run.output).substr(liveEnd));
    // Still twelve: the summary must not overwrite or repeat the block's lines, and its own lines
    // are worded differently.
    EXPECT_EQ(LinesContaining(model.Document(), "ok 2  failed 0"), 12);
    const std::string summary = run.output.substr(liveEnd);
    std::size_t ends = 0;
    // Counted in the raw bytes, where a long summary line is not broken at the right margin as it
    // could be on the model's screen.
    for (auto at = summary.find(": 2 succeeded, 0 failed"); at != std::string::npos;
         at = summary.find(": 2 succeeded, 0 failed", at + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, 12U) << summary;
}

}  // namespace
}  // namespace korbalind
