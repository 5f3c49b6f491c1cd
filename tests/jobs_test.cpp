// Long: every listing form of one log is checked against the same fixture rows.
// The job log on Linux: a pass that never ended as the jobs command lists it, and its
// listings: spans in local time or with an offset, CSV a spreadsheet cannot
// run, text that cannot reach the terminal as control bytes, a log the user may only
// read, a summary per port and day, and a large log listed in bounded memory.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "core/process_facts.h"
#include "jobs/job_log.h"
#include "jobs/time_bound.h"
#include "tests/case_name.h"
#include "tests/ended_process.h"
#include "tests/harness.h"
#include "tests/job_rows.h"
#include "tests/test_util.h"
#include "tests/time_zone.h"

namespace korbalind {
namespace {

using test::AddPass;
using test::OpenLog;
using test::Record;

// AddressSanitizer keeps freed memory aside (its quarantine, 256 MB), so a program's peak
// memory says nothing about what it holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, while GCC defines __SANITIZE_ADDRESS__. The call stands in
// an #if of its own because a preprocessor without __has_feature could not parse it, even behind a
// defined() test on the same line.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

using test::TimeZone;

// Central European time with its summer time rule, written out so that no zone database
// is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX zone strings count the offset westwards, so UTC0 is UTC itself and the CET-1 in kBerlin
// lies one hour ahead of it.
constexpr const char* kUtc = "UTC0";

// Splits at line feeds. A line feed at the very end adds no empty line, so the size equals the
// number of lines printed; empty lines in between are kept, and a carriage return stays part of
// its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Records as RFC 4180 reads them: quoted cells may hold commas, quotes and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string cell;
    // True between an opening and a closing quote. Only while it is false do commas and line
    // breaks end a cell or a record.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Two quotes inside a quoted cell stand for one. The bound check comes first, so a
            // quote that is the last character of the text counts as a closing one.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                // Steps over the second quote of the pair, which would otherwise be taken for the
                // end of the cell.
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(cell));
            // A moved-from string holds an unspecified value, so it is cleared before the next
            // cell is gathered in it. The same goes for the record below.
            cell.clear();
        } else if (c == '\n') {
            record.push_back(std::move(cell));
            cell.clear();
            // A record is complete only at its line break. For example a,"b,""c""" and a line feed
            // give the two cells a and b,"c".
            records.push_back(std::move(record));
            record.clear();
        } else {
            cell += c;
        }
    }
    // Text after the last line break is not returned: a listing that stops in mid-line comes out
    // one record short, and the tests' size checks notice it.
    return records;
}

// The record names no host and no process, so nothing tells that its run is over and the listing
// says unfinished. The abandoned case, further down, sets both.
TEST(JobLogTest, APassThatNeverEndedStaysUnfinished) {
    test::ScratchDir dir;
    const std::string path = dir.Path("sub/jobs.sqlite");
    {
        auto log = OpenLog(path);
        test::PutPass(*log, Record("A", "2026-05-04T10:00:00.000Z"));
        // The process ends here without ending the pass, as a crash would.
    }
    // The log is opened a second time, so the row comes from the file and not from the object that
    // wrote it. This temporary log closes at the end of the statement; the rows are read
    // afterwards.
    const auto rows = OpenLog(path)->List("");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 1U);
    EXPECT_FALSE(rows.value()[0].record.finished);
    EXPECT_TRUE(rows.value()[0].record.endTime.empty());
    const auto listed = test::RunCli({"jobs", "--jobs", path});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("unfinished"), std::string::npos) << listed.out;
}

TEST(JobsCommandTest, ListsAsTextJsonAndCsv) {
    // A bare date given to --since means local midnight, so the zone is fixed before the command
    // runs. The first pass below starts one millisecond before that midnight and must drop out.
    const TimeZone utc(kUtc);
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    {
        auto log = OpenLog(path);
        for (const char* start :
             {"2026-05-03T23:59:59.999Z", "2026-05-04T00:00:00.000Z", "2026-05-05T08:00:00.000Z"}) {
            AddPass(*log, Record("COM.01", start), true, 50);
        }
    }
    const auto json = test::RunCli({"jobs", "--jobs", path, "--since", "2026-05-04", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<std::string> starts;
    for (const auto& line : Lines(json.out)) {
        const auto object = nlohmann::json::parse(line);
        starts.push_back(object["start_time"]);
        EXPECT_EQ(object["result"], "Update Success!");
        EXPECT_EQ(object["file_path"], "/images/a,\"b\".dld");
        EXPECT_EQ(object["succeeded"], true);
        EXPECT_EQ(object["duration_s"], 50.0);
    }
    EXPECT_EQ(starts,
              (std::vector<std::string>{"2026-05-04T00:00:00.000Z", "2026-05-05T08:00:00.000Z"}));

    // 07:00 on 5 May leaves only the pass of 08:00, so the CSV has two line breaks: one for the
    // header and one for the row.
    const auto csv = test::RunCli({"jobs", "--jobs", path, "--since", "2026-05-05 07:00", "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the header.
    EXPECT_EQ(csv.out.rfind("id,start_time,", 0), 0U) << csv.out;
    EXPECT_NE(csv.out.find(",\"/images/a,\"\"b\"\".dld\","), std::string::npos) << csv.out;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2) << csv.out;

    // The two forms exclude each other: asking for both is refused with exit code 2 instead of one
    // of them winning.
    EXPECT_EQ(test::RunCli({"jobs", "--jobs", path, "--json", "--csv"}).exitCode, 2);
}

TEST(JobsCommandTest, EveryFormSaysAPassOfAnEndedRunWasAbandoned) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    {
        // Written after the log's opening, which is when it marks such rows itself.
        auto log = OpenLog(path);
        PassRecord r = Record("COM.01", "2026-05-04T10:00:00.000Z");
        // The host has to be this machine, since a process id says something only about the
        // machine it was given on.
        r.host = HostName();
        r.processId = test::EndedProcessId();
        // The row is stored as running, so the word abandoned in the three listings cannot be
        // something this test wrote itself.
        r.outcome = PassOutcome::Running;
        test::PutPass(*log, r);
    }
    const auto text = test::RunCli({"jobs", "--jobs", path});
    EXPECT_NE(text.out.find("abandoned"), std::string::npos) << text.out;
    const auto json = test::RunCli({"jobs", "--jobs", path, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // at() throws on an empty listing, which fails the test, where an index would read past the
    // end.
    EXPECT_EQ(nlohmann::json::parse(Lines(json.out).at(0))["outcome"], "abandoned") << json.out;
    const auto csv = test::RunCli({"jobs", "--jobs", path, "--csv"});
    const auto records = ParseCsv(csv.out);
    ASSERT_EQ(records.size(), 2U) << csv.out;
    // The column is looked up by its heading, so the check does not depend on where outcome stands
    // among the columns.
    const auto column = std::find(records[0].begin(), records[0].end(), "outcome");
    ASSERT_NE(column, records[0].end());
    EXPECT_EQ(records[1].at(static_cast<std::size_t>(column - records[0].begin())), "abandoned");
}

TEST(JobsCommandTest, AReaderThatLeavesEndsTheListingWithOne) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    // The temporary log is closed at the end of this statement, before the program opens the same
    // file.
    AddPass(*OpenLog(path), Record("COM.01", "2026-02-01T10:00:00.000Z"), true, 5);
    // As "jobs | head -0": the pipe has no reader before the listing starts.
    std::array<int, 2> pipe{};
    ASSERT_EQ(::pipe(pipe.data()), 0);
    ::close(pipe[0]);
    // The read end is closed before the fork. Otherwise the child would inherit a copy, the pipe
    // would still have a reader, and the listing's writes would succeed.
    const pid_t child = ::fork();
    if (child == 0) {
        // An ignored signal stays ignored across exec. With the default restored, a program that
        // does nothing about SIGPIPE is killed by it, and the WIFEXITED check below fails.
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(pipe[1], STDOUT_FILENO);
        ::execl(KORBALIND_CLI_PATH, KORBALIND_CLI_PATH, "jobs", "--jobs", path.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipe[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // One is the program's own answer. A failed exec ends the child with 127, so it cannot be
    // mistaken for it.
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// ---- Spans: dates and times as users type them, compared as instants ----

struct InstantCase {
    std::string name;
    std::string text;
    // Which end of the day a bare date stands for: its own midnight, or with NextDay the midnight
    // after it. A text with a time of day gives the same instant either way.
    jobs::DateEdge edge;
    // The local zone while the text is parsed. It matters only to texts that carry neither a Z nor
    // an offset.
    const char* zone;
    std::string stored;  // empty: refused
    std::string error;   // part of the refusal's text
};

class InstantTest : public ::testing::TestWithParam<InstantCase> {};

TEST_P(InstantTest, BecomesTheStoredFormOrIsRefused) {
    const auto& c = GetParam();
    // Must be in force before ParseInstant runs, and stays so until the end of the case.
    const TimeZone zone(c.zone);
    const auto instant = jobs::ParseInstant(c.text, c.edge);
    if (c.stored.empty()) {
        // The message after the assertion is evaluated only if it fails, that is when the text was
        // wrongly accepted and there is a value to show.
        ASSERT_FALSE(instant) << jobs::StoredTime(instant.value());
        EXPECT_NE(instant.error().find(c.error), std::string::npos) << instant.error();
        return;
    }
    ASSERT_TRUE(instant) << instant.error();
    EXPECT_EQ(jobs::StoredTime(instant.value()), c.stored);
}

using jobs::DateEdge;
// Accepted texts come first, then refused ones. Summer time begins in Berlin on 29 March 2026, so
// that day has 23 hours: it starts at 23:00Z on the 28th and ends at 22:00Z on the 29th, where
// adding 24 hours would give 23:00Z. With an offset of -0530, 20:15 becomes 25:45 UTC, which is
// 01:45 on the next day. Impossible dates and times are refused, not carried over into the next
// month or hour.
const InstantCase kInstantCases[] = {
    {"DateIsLocalMidnight", "2026-02-01", DateEdge::DayStart, kBerlin, "2026-01-31T23:00:00.000Z",
     ""},
    {"DateAsEndTakesInTheWholeDay", "2026-02-01", DateEdge::NextDay, kBerlin,
     "2026-02-01T23:00:00.000Z", ""},
    {"EndOfTheDaySummerTimeBegins", "2026-03-29", DateEdge::NextDay, kBerlin,
     "2026-03-29T22:00:00.000Z", ""},
    {"LocalWinterTime", "2026-02-01T10:15", DateEdge::DayStart, kBerlin, "2026-02-01T09:15:00.000Z",
     ""},
    {"LocalSummerTime", "2026-07-01T10:15", DateEdge::DayStart, kBerlin, "2026-07-01T08:15:00.000Z",
     ""},
    {"TimeIsNotWidenedAsEnd", "2026-02-01T10:15", DateEdge::NextDay, kUtc,
     "2026-02-01T10:15:00.000Z", ""},
    {"Utc", "2026-02-01T10:15Z", DateEdge::DayStart, kBerlin, "2026-02-01T10:15:00.000Z", ""},
    {"UtcDate", "2026-02-01Z", DateEdge::DayStart, kBerlin, "2026-02-01T00:00:00.000Z", ""},
    {"OffsetEast", "2026-02-01T10:15+01:00", DateEdge::DayStart, kUtc, "2026-02-01T09:15:00.000Z",
     ""},
    {"OffsetWestWithoutColonCrossesMidnight", "2026-02-01T20:15-0530", DateEdge::DayStart, kBerlin,
     "2026-02-02T01:45:00.000Z", ""},
    {"SecondsFractionAndSpace", "2026-02-01 10:15:30.5Z", DateEdge::DayStart, kUtc,
     "2026-02-01T10:15:30.500Z", ""},
    {"FractionBeyondMilliseconds", "2026-02-01T10:15:30.123456Z", DateEdge::DayStart, kUtc,
     "2026-02-01T10:15:30.123Z", ""},
    {"LeapDay", "2024-02-29T12:00Z", DateEdge::DayStart, kUtc, "2024-02-29T12:00:00.000Z", ""},
    {"NoLeapDay", "2026-02-29", DateEdge::DayStart, kUtc, "", "no such date"},
    {"February30", "2026-02-30", DateEdge::DayStart, kUtc, "", "no such date"},
    {"April31", "2026-04-31T10:00Z", DateEdge::DayStart, kUtc, "", "no such date"},
    {"Month13", "2026-13-01", DateEdge::DayStart, kUtc, "", "month runs from 01 to 12"},
    {"Hour25Minute99", "2026-02-01T25:99", DateEdge::DayStart, kUtc, "", "no such time of day"},
    {"Hour24", "2026-02-01T24:00Z", DateEdge::DayStart, kUtc, "", "no such time of day"},
    {"Minute60", "2026-02-01T10:60", DateEdge::DayStart, kUtc, "", "no such time of day"},
    {"Second60", "2026-02-01T10:15:60Z", DateEdge::DayStart, kUtc, "", "no such time of day"},
    {"OffsetHour24", "2026-02-01T10:15+24:00", DateEdge::DayStart, kUtc, "", "offset"},
    {"Words", "yesterday", DateEdge::DayStart, kUtc, "", "expected a date"},
    {"ShortFields", "2026-2-1", DateEdge::DayStart, kUtc, "", "expected a date"},
    {"HourAlone", "2026-02-01T10", DateEdge::DayStart, kUtc, "", "expected a date"},
    {"TrailingText", "2026-02-01T10:15Zx", DateEdge::DayStart, kUtc, "", "expected a date"},
};
INSTANTIATE_TEST_SUITE_P(Texts, InstantTest, ::testing::ValuesIn(kInstantCases), test::CaseName());

struct SpanCase {
    std::string name;
    // Added after the common arguments. In a refused case the first one must be the option at
    // fault, because the test looks for its name in the error text.
    std::vector<std::string> args;
    const char* zone;
    std::string ids;  // the listed passes' ids, space-separated; "exit 2": refused
};

// Passes at known instants; a span picks them by the moment they started.
class JobsSpanCliTest : public ::testing::TestWithParam<SpanCase> {
  protected:
    // Runs once for the whole suite, since the cases only read the log. The six passes get the ids
    // 1 to 6 in the order written here, and the expected lists in kSpanCases count on it: a new
    // pass belongs at the end. AddPass writes each pass twice, but the second write finds the
    // first one's row and takes no new id.
    static void SetUpTestSuite() {
        // Must come first, as path() reads through this pointer.
        dir_ = new test::ScratchDir;
        auto log = OpenLog(path());
        for (const char* start :
             {"2026-01-31T22:59:59.999Z", "2026-01-31T23:00:00.000Z", "2026-02-01T09:15:00.000Z",
              "2026-02-01T09:15:00.001Z", "2026-02-01T22:59:59.999Z", "2026-02-01T23:00:00.000Z"}) {
            AddPass(*log, Record("COM.01", start), true, 50);
        }
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string path() { return dir_->Path("jobs.sqlite"); }
    // Static because GoogleTest builds a new fixture object for each case, while the folder has to
    // outlive them all. SetUpTestSuite creates it and TearDownTestSuite deletes it.
    static test::ScratchDir* dir_;
};
test::ScratchDir* JobsSpanCliTest::dir_ = nullptr;

TEST_P(JobsSpanCliTest, ListsThePassesThatStartedInTheSpan) {
    const auto& c = GetParam();
    const TimeZone zone(c.zone);
    std::vector<std::string> args{"jobs", "--jobs", path(), "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = test::RunCli(args);
    // A refusal leaves standard output empty, so that a script reading it does not take an error
    // for data, and names the option on standard error.
    if (c.ids == "exit 2") {
        EXPECT_EQ(result.exitCode, 2) << result.out;
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_NE(result.err.find(c.args[0] + ": "), std::string::npos) << result.err;
        return;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string ids;
    for (const auto& line : Lines(result.out)) {
        // Joins the ids in the order listed, as in "2 3 4 5", so the comparison below checks the
        // order of the passes as well as the choice.
        ids +=
            (ids.empty() ? "" : " ") + std::to_string(nlohmann::json::parse(line)["id"].get<int>());
    }
    EXPECT_EQ(ids, c.ids) << result.out;
}

// A span includes its start and excludes its end. In Berlin 1 February runs from 23:00Z on 31
// January to 23:00Z on 1 February: pass 2 starts exactly at the first instant and is in, pass 6
// exactly at the second and is out. In UTC the same date begins an hour later, which drops pass 2
// and takes in pass 6. An empty text is refused and not treated as if the option were absent.
const SpanCase kSpanCases[] = {
    {"LocalDateInBerlin", {"--since", "2026-02-01", "--until", "2026-02-01"}, kBerlin, "2 3 4 5"},
    {"LocalDateInUtc", {"--since", "2026-02-01", "--until", "2026-02-01"}, kUtc, "3 4 5 6"},
    {"LocalTime", {"--since", "2026-02-01T10:15"}, kBerlin, "3 4 5 6"},
    {"UtcTime", {"--since", "2026-02-01T09:15Z"}, kBerlin, "3 4 5 6"},
    {"UtcTimeWithMilliseconds", {"--since", "2026-02-01T09:15:00.001Z"}, kBerlin, "4 5 6"},
    {"Offset",
     {"--since", "2026-02-01T10:15+01:00", "--until", "2026-02-01T23:00Z"},
     kUtc,
     "3 4 5"},
    {"NegativeOffsetUntil", {"--until", "2026-01-31T18:00-05:00"}, kBerlin, "1"},
    {"ImpossibleDate", {"--since", "2026-02-30"}, kUtc, "exit 2"},
    {"ImpossibleTime", {"--until", "2026-02-01T25:99"}, kUtc, "exit 2"},
    {"NotADate", {"--since", "last week"}, kUtc, "exit 2"},
    {"EmptySince", {"--since", ""}, kUtc, "exit 2"},
    {"EmptyUntil", {"--until", ""}, kUtc, "exit 2"},
};
INSTANTIATE_TEST_SUITE_P(Spans, JobsSpanCliTest, ::testing::ValuesIn(kSpanCases), test::CaseName());

// ---- What reaches a spreadsheet and a terminal ----

// File names a technician's folder may hold, each with what a spreadsheet must see.
struct NameCase {
    // The bytes as stored. They need not be valid UTF-8, and the JSON test expects them back
    // unchanged.
    std::string path;
    std::string csvCell;    // the cell as a spreadsheet reads it
    std::string textShown;  // as the text listing shows it
};
// A cell that begins with =, +, -, @, a tab or a carriage return gets an apostrophe in front in
// CSV; the same characters further in are left alone. The text listing escapes control characters
// instead. In the café row, C3 A9 is a valid é and stays, the lone E9 is not valid UTF-8 and shows
// as \xE9, and C2 9B is valid but encodes the control character U+009B, so it is shown by its code
// point.
const NameCase kNames[] = {
    {"=HYPERLINK(\"http://x\",\"y\").dld", "'=HYPERLINK(\"http://x\",\"y\").dld",
     "=HYPERLINK(\"http://x\",\"y\").dld"},
    {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0", "+1+cmd|' /C calc'!A0"},
    {"-2+3.dld", "'-2+3.dld", "-2+3.dld"},
    {"@SUM(1).dld", "'@SUM(1).dld", "@SUM(1).dld"},
    {"\t=1.dld", "'\t=1.dld", "\\t=1.dld"},
    {"\r=1.dld", "'\r=1.dld", "\\r=1.dld"},
    {"/img/two\nlines\x1B[2J.dld", "/img/two\nlines\x1B[2J.dld", "/img/two\\nlines\\x1B[2J.dld"},
    {"/img/caf\xC3\xA9 \xE9\xC2\x9B.dld", "/img/caf\xC3\xA9 \xE9\xC2\x9B.dld",
     "/img/caf\xC3\xA9 \\xE9\\u{009B}.dld"},
    {"/img/plain.dld", "/img/plain.dld", "/img/plain.dld"},
};

class JobsNamesTest : public ::testing::Test {
  protected:
    // Runs before each test, which gets a folder and a log of its own. The rows are written in the
    // order of kNames and share one start time, and the tests match row i to kNames[i], so equal
    // starts have to be listed in the order they were written.
    void SetUp() override {
        auto log = OpenLog(path());
        for (const auto& name : kNames) {
            // The port is a formula too, which shows that the protection is not limited to file
            // names.
            PassRecord r = Record("=PORT()", "2026-02-01T10:00:00.000Z");
            r.filePath = name.path;
            // AddPass gives each record its own run id; without that, rows with the same port and
            // start would overwrite one another. A failed pass keeps the result text from Record,
            // which the text listing test searches for.
            AddPass(*log, r, false, 5);
        }
    }
    [[nodiscard]] std::string path() const { return dir_.Path("jobs.sqlite"); }
    test::ScratchDir dir_;
};

TEST_F(JobsNamesTest, CsvCellsASpreadsheetWouldRunAreNeutralised) {
    const auto result = test::RunCli({"jobs", "--jobs", path(), "--csv"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Some names hold line breaks, so counting lines would give too many rows; only a parser that
    // knows quotes can count the records.
    const auto records = ParseCsv(result.out);
    ASSERT_EQ(records.size(), std::size(kNames) + 1) << result.out;
    const auto& header = records[0];
    // Gives the position of a heading, or header.size() if there is none, which is why file_path
    // is checked before it serves as an index.
    const auto column = [&header](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    ASSERT_LT(column("file_path"), header.size());
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        const auto& record = records[i + 1];
        // A row with too few or too many cells would shift the columns, so its size is checked
        // before cells are read by position.
        ASSERT_EQ(record.size(), header.size()) << result.out;
        EXPECT_EQ(record[column("file_path")], kNames[i].csvCell);
        EXPECT_EQ(record[column("port")], "'=PORT()");
        EXPECT_EQ(record[column("succeeded")], "false");
        EXPECT_EQ(record[column("file_size")], "8388608");  // numbers are never prefixed
    }
}

TEST_F(JobsNamesTest, TextListingShowsControlBytesEscaped) {
    const auto result = test::RunCli({"jobs", "--jobs", path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    // One line for each pass also proves that the line feed inside one of the names did not reach
    // the output.
    ASSERT_EQ(lines.size(), std::size(kNames)) << result.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The two spaces on either side are the column gaps. With them the whole cell has to
        // match, so an extra character before or after the name is noticed.
        EXPECT_NE(lines[i].find("  " + kNames[i].textShown + "  Connectting..."), std::string::npos)
            << lines[i];
        EXPECT_EQ(lines[i].find_first_of("\r\t\x1B"), std::string::npos) << lines[i];
    }
}

TEST_F(JobsNamesTest, JsonKeepsEveryNameLossless) {
    const auto result = test::RunCli({"jobs", "--jobs", path(), "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), std::size(kNames)) << result.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto object = nlohmann::json::parse(lines[i]);
        std::string name = object["file_path"].get<std::string>();
        // JSON text is UTF-8 and cannot carry a stray byte such as E9. Where file_path_hex is
        // present it holds the exact bytes and replaces the readable name.
        if (object.contains("file_path_hex")) {
            const auto hex = object["file_path_hex"].get<std::string>();
            name.clear();
            for (std::size_t pos = 0; pos + 1 < hex.size(); pos += 2) {
                // Two hex digits make one byte: "2F" gives 47, which is the slash.
                name += static_cast<char>(std::stoi(hex.substr(pos, 2), nullptr, 16));
            }
        }
        EXPECT_EQ(name, kNames[i].path) << lines[i];
    }
}

// Output redirected to a full disk: no listing may pass for a success.
TEST(FullOutputTest, ListingCommandsSayItAndExitOne) {
    test::ScratchDir dir;
    AddPass(*OpenLog(dir.Path("jobs.sqlite")), Record("COM.01", "2026-02-01T10:00:00.000Z"), true,
            5);
    const std::string sample = std::string(KORBALIND_SOURCE_DIR) + "/fuzz/corpus/dld/sample1.dld";
    const std::string cli = KORBALIND_CLI_PATH;
    const std::vector<std::string> commands{
        cli + " info " + sample,
        cli + " info --json " + sample,
        "KORBALIND_PORTS=/dev/null " + cli + " ports",  // one port on any machine
        cli + " jobs --jobs " + dir.Path("jobs.sqlite"),
    };
    for (const auto& command : commands) {
        // Every write to /dev/full fails with "no space left". A listing this short may meet the
        // error only when its buffer is flushed, so the program has to check that step too. Only
        // standard output is redirected; the message still arrives on standard error.
        const auto result = test::RunProgram({"/bin/sh", "-c", command + " >/dev/full"});
        EXPECT_EQ(result.exitCode, 1) << command << ": " << result.err;
        EXPECT_NE(result.err.find("could not be written out completely"), std::string::npos)
            << command << ": " << result.err;
    }
}

// ---- Reading without write access, summing up, and a large log ----

TEST(JobsCommandTest, StationChoosesTheHostsPasses) {
    const TimeZone utc(kUtc);
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    {
        auto log = OpenLog(path);
        const std::array<const char*, 3> hosts{"station-1", "station-2", "station-1"};
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            // The index becomes the seconds, so the three passes start at 10:00:00, 10:00:01 and
            // 10:00:02.
            PassRecord r = Record("COM.01", "2026-05-04T10:00:0" + std::to_string(i) + ".000Z");
            r.host = hosts.at(i);
            r.runId = "run-" + std::to_string(i);
            AddPass(*log, r, true, 50);
        }
    }
    const auto listed = test::RunCli({"jobs", "--jobs", path, "--station", "station-2", "--csv"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The header and the single pass of station-2.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
    EXPECT_NE(listed.out.find(",station-2,"), std::string::npos) << listed.out;
    // A station without passes is not an error: the summary exits with 0 and prints its heading
    // alone.
    const auto none = test::RunCli({"jobs", "--jobs", path, "--station", "elsewhere", "--summary"});
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 1) << none.out;  // heading
}

TEST(JobsCommandTest, ReadsALogItMayOnlyRead) {
    using std::filesystem::perms;
    const TimeZone utc(kUtc);
    // In /tmp, which any user can enter: the tree and the tests' own temporary folder may be
    // under root's home, which no other user can reach.
    const test::ScratchDir dir("/tmp");
    const std::string path = (dir.dir() / "jobs.sqlite").string();
    {
        auto log = OpenLog(path);
        AddPass(*log, Record("COM.01", "2026-02-01T10:00:00.000Z"), true, 50);
    }
    // Taken after the log is closed, so a later change could come only from the listing.
    const auto before = std::filesystem::last_write_time(path);
    std::filesystem::permissions(path, perms::owner_read | perms::group_read | perms::others_read);
    std::string cli = KORBALIND_CLI_PATH;
    std::vector<std::string> command;
    if (::geteuid() == 0) {
        // root reads and writes past any permission: ask as a user who may only read, with
        // a copy of the program where that user can run it.
        if (!std::filesystem::exists("/usr/sbin/runuser")) {
            GTEST_SKIP() << "running as root without runuser";
        }
        cli = (dir.dir() / "korbalind-cli").string();
        std::filesystem::copy_file(KORBALIND_CLI_PATH, cli);
        command = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    }
    // The folder loses its write permission too, so the reader cannot create files beside the log,
    // as SQLite does for its journals. The execute bits stay because nobody could enter the folder
    // without them. This has to follow the copying of the program, which still needs to write
    // here.
    const perms readOnly = perms::owner_read | perms::owner_exec | perms::group_read |
                           perms::group_exec | perms::others_read | perms::others_exec;
    std::filesystem::permissions(dir.dir(), readOnly);
    command.insert(command.end(), {cli, "jobs", "--jobs", path, "--summary"});
    const auto result = test::RunProgram(command);
    // Write access is given back before the first assertion, because a failed one leaves the test
    // at once and the files could then not be removed from the folder.
    std::filesystem::permissions(dir.dir(), perms::owner_all | readOnly);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("2026-02-01       1          1       0           0    50.0"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST(JobsCommandTest, SummaryPerPortAndLocalDay) {
    const TimeZone berlin(kBerlin);
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    {
        auto log = OpenLog(path);
        // A failed pass lasts 3 seconds, far from the 40 and 60 of the successful ones, so it
        // would show if failures were counted in the mean.
        const auto failed = [&log](const char* port, const char* start, const char* text) {
            PassRecord r = Record(port, start);
            r.result = text;
            AddPass(*log, r, false, 3);
        };
        AddPass(*log, Record("COM.01", "2026-02-01T08:00:00.000Z"), true, 40);
        AddPass(*log, Record("COM.01", "2026-02-01T09:00:00.000Z"), true, 60);
        failed("COM.01", "2026-02-01T10:00:00.000Z", "Transfer failed!");
        failed("COM.01", "2026-02-01T11:00:00.000Z", "Erase failed!");
        failed("COM.01", "2026-02-01T12:00:00.000Z", "Transfer failed!");
        // Only the start is written, which makes this the one unfinished pass of the day.
        test::PutPass(*log, Record("COM.01", "2026-02-01T13:00:00.000Z"));
        // 23:30 UTC is half past midnight in Berlin: the next local day.
        AddPass(*log, Record("COM.01", "2026-02-01T23:30:00.000Z"), true, 50);
        AddPass(*log, Record("COM.02", "2026-02-01T09:30:00.000Z"), true, 45);
    }
    const auto result = test::RunCli({"jobs", "--jobs", path, "--summary", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    // Sorted by day and then by port: COM.01 and COM.02 on 1 February, then COM.01 on the 2nd.
    ASSERT_EQ(lines.size(), 3U) << result.out;
    const auto day1 = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(day1["day"], "2026-02-01");
    EXPECT_EQ(day1["port"], "COM.01");
    EXPECT_EQ(day1["passes"], 6);
    EXPECT_EQ(day1["succeeded"], 2);
    EXPECT_EQ(day1["failed"], 3);
    EXPECT_EQ(day1["unfinished"], 1);
    // The mean of the successful passes alone, (40 + 60) / 2. With the three failures it would be
    // 109 / 5 = 21.8.
    EXPECT_EQ(day1["mean_duration_s"], 50.0);
    EXPECT_EQ(day1["longest_duration_s"], 60.0);
    // The most frequent failure comes first, although the order in the log has an erase failure
    // between the two transfer failures.
    EXPECT_EQ(day1["failures"], nlohmann::json::parse(R"([{"result":"Transfer failed!","count":2},
                                        {"result":"Erase failed!","count":1}])"));
    EXPECT_EQ(nlohmann::json::parse(lines[1])["port"], "COM.02");
    const auto day2 = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(day2["day"], "2026-02-02");
    EXPECT_EQ(day2["passes"], 1);

    // The end date takes in the whole Berlin day, up to 23:00Z, so the pass of 23:30Z and with it
    // the line for 2 February drop out.
    const auto text = test::RunCli({"jobs", "--jobs", path, "--summary", "--until", "2026-02-01"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The yield counts finished passes only: 2 of 5 is 40.0, where counting the unfinished one
    // would give 33.3. The failure texts follow the line they belong to.
    EXPECT_EQ(Lines(text.out),
              (std::vector<std::string>{
                  "day         passes  succeeded  failed  unfinished  mean s  longest s  "
                  "1st yld%    yld%  port",
                  "2026-02-01       6          2       3           1    50.0       60.0      "
                  "40.0    40.0  COM.01  ! stands out",
                  "            failed 2: Transfer failed!",
                  "            failed 1: Erase failed!",
                  "2026-02-01       1          1       0           0    45.0       45.0     "
                  "100.0   100.0  COM.02",
              }));
}

TEST(JobsCommandTest, TextListingKeepsItsColumnsPastFiveDigitIdsAndNamesStations) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    {
        auto log = OpenLog(path);
        PassRecord here = Record("COM.01", "2026-02-01T08:00:00.000Z");
        here.host = "station-a";
        AddPass(*log, here, true, 40);
        PassRecord there = Record("COM.01", "2026-02-01T09:00:00.000Z");
        there.host = "station-b";
        AddPass(*log, there, true, 40);
    }
    // The log is closed by now, so the row can be changed behind its back. A seven-digit id is set
    // directly, as reaching it by adding passes would take over a million rows.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "UPDATE passes SET id = 1234567 WHERE id = 2", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    const auto text = test::RunCli({"jobs", "--jobs", path});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const auto lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2U) << text.out;
    // Equal positions mean that the start time is in the same column in both lines, whether the id
    // has one digit or seven.
    EXPECT_EQ(lines[0].find("2026-02-01T08"), lines[1].find("2026-02-01T09")) << text.out;
    EXPECT_EQ(lines[0].find("station-a"), lines[1].find("station-b")) << text.out;
    // Two failed searches would also compare equal above, so this makes sure that the station is
    // really there.
    EXPECT_NE(lines[0].find("station-a"), std::string::npos) << text.out;
    // One station's log has no station column.
    const auto one = test::RunCli({"jobs", "--jobs", path, "--station", "station-a"});
    EXPECT_EQ(one.out.find("station-a"), std::string::npos) << one.out;
}

// Each pass is printed as it is read: the listing's memory does not grow with the log.
TEST(JobsCommandTest, StreamsALargeLogInBoundedMemory) {
    test::ScratchDir dir;
    const std::string path = dir.Path("jobs.sqlite");
    // The whole log: the one pass written through JobLog plus kRows - 1 copies made in SQL.
    constexpr int kRows = 100000;
    {
        auto log = OpenLog(path);
        AddPass(*log, Record("COM.01", "2026-02-01T00:00:00.000Z"), true, 50);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Counts i from 1 to 99999 and copies the pass with id 1 once for each. Every copy starts i
    // seconds later, the last at 2026-02-02T03:46:39.000Z, and has i appended to its file name, so
    // no two are alike. In strftime %f stands for seconds with three decimals, which keeps the
    // stored form of the time.
    const std::string copy =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows - 1) +
        ") INSERT INTO passes (start_time, end_time, port, device, adapter_serial, direction,"
        " upload_type, file_path, file_size, file_sha256, manufacture_ident, hardware_module,"
        " hardware_version, software_module, software_version, result, finished, succeeded,"
        " bytes_moved, duration_s, rate_bps, naks, resends, misses)"
        " SELECT strftime('%Y-%m-%dT%H:%M:%fZ', start_time, '+' || i || ' seconds'), end_time,"
        " port, device, adapter_serial, direction, upload_type, file_path || i, file_size,"
        " file_sha256, manufacture_ident, hardware_module, hardware_version, software_module,"
        " software_version, result, finished, succeeded, bytes_moved, duration_s, rate_bps,"
        " naks, resends, misses FROM passes, n WHERE passes.id = 1";
    // Set by SQLite only on an error. It stays null on success, when the assertion does not print
    // it.
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_close(db);

    const auto result = test::RunCli({"jobs", "--jobs", path, "--csv"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // One header and one line per pass; no cell here holds a line break, so counting them is
    // enough. This check comes before the skip and thus also runs under AddressSanitizer.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), kRows + 1);
    if (kAddressSanitizer) {
        GTEST_SKIP() << "peak memory is not measured under AddressSanitizer";
    }
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Holding the rows took over 800 bytes each (80 MB here); a streamed listing needs
    // the program, SQLite's page cache and one row.
    constexpr long kBoundKiB = 32 * 1024;
    // On Linux ru_maxrss is in KiB, and for RUSAGE_CHILDREN it is the peak of the largest child
    // waited for, not a sum. The captured output is held by the test process and does not count,
    // but other programs started earlier in the same process do.
    EXPECT_LT(usage.ru_maxrss, kBoundKiB) << "peak RSS of the listing, KiB";
}

}  // namespace
}  // namespace korbalind
