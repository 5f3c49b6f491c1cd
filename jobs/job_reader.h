// Reading the job log without changing it. The file is opened read-only (a user who may
// only read it can list it, and a reader never takes a writer's lock), and rows are
// handed over one at a time as SQLite steps through them, so a log of any length is
// listed in the same small memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korbalind::jobs {

// The passes that started at or after since and before until, each in the log's form
// of an instant (StoredTime); an empty bound leaves that side open. Rows are compared by
// the moment they started, not by their text.
struct JobFilter {
    std::string since;
    std::string until;
    std::string station;  // only the passes of this host; empty: every host's
};

enum class CellType { Null, Integer, Real, Text };

struct Cell {
    CellType type = CellType::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;  // Text only; valid until the next row
};

// One stored row, with the columns the log itself has, in its table's order (id
// first). An older log may lack columns a newer program writes: Find gives a Null cell
// for those.
class JobRowView {
  public:
    JobRowView(sqlite3_stmt* statement, const std::vector<std::string>& names)
        : statement_(statement), names_(names) {}
    virtual ~JobRowView() = default;
    JobRowView(const JobRowView&) = delete;
    JobRowView& operator=(const JobRowView&) = delete;
    [[nodiscard]] std::size_t size() const { return names_.size(); }
    [[nodiscard]] const std::string& name(std::size_t column) const { return names_[column]; }
    [[nodiscard]] virtual Cell At(std::size_t column) const;
    [[nodiscard]] Cell Find(std::string_view name) const;
    // The cell as text (numbers as SQLite prints them; empty for Null).
    [[nodiscard]] virtual std::string Text(std::string_view name) const;

  protected:
    // A row of another database, whose cells the derived view reads.
    explicit JobRowView(const std::vector<std::string>& names)
        : statement_(nullptr), names_(names) {}

  private:
    sqlite3_stmt* statement_;
    const std::vector<std::string>& names_;
};

struct FailureCount {
    std::string result;  // the pass's last status text
    std::int64_t count = 0;
};

// What a summary sums up by, beside the day or shift.
enum class SummaryBy : std::uint8_t { Port, Station, Image };

struct SummaryView {
    SummaryBy by = SummaryBy::Port;
    // The local times of day at which shifts begin, in minutes, ascending; empty: whole
    // days. A pass belongs to the shift that began last before it started.
    std::vector<int> shiftStarts;
};

// One port's (station's, image's) passes on one local day or in one shift.
struct PortDaySummary {
    std::string day;      // local date, "2026-02-01"; with shifts, "2026-02-01 22:00"
    std::string station;  // the host, where the log sums up per station too
    std::string port;
    std::string sha256;  // by image: the image's SHA-256 and software version
    std::string softwareVersion;
    std::int64_t firstTry = 0;  // succeeded with nothing sent again
    // The port's share of failed passes stands out against the other ports' of the period.
    bool flagged = false;
    std::int64_t passes = 0;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t unfinished = 0;  // started but never ended (a crash, or still running)
    // Durations of the succeeded passes, the time a receiver takes to flash.
    double meanSeconds = 0;
    double longestSeconds = 0;
    std::vector<FailureCount> failures;  // most frequent first
};

// A host name that two computers use names each by this many digits of its machine id,
// or by all of them where two share those (a machine id made to read as another's).
inline constexpr std::size_t kShownMachineDigits = 8;

// What a text listing needs to know before its first row to keep its columns aligned.
struct ListingSurvey {
    std::int64_t largestId = 0;
    std::int64_t hosts = 0;     // distinct host names
    std::int64_t stations = 0;  // distinct host names and machine ids
    // distinct host names and the machine ids' first kShownMachineDigits digits
    std::int64_t shownStations = 0;
};

// A job log opened for reading: a file, or a server shared by several stations.
class JobSource {
  public:
    JobSource() = default;
    virtual ~JobSource() = default;
    JobSource(const JobSource&) = delete;
    JobSource& operator=(const JobSource&) = delete;

    // False for a log that holds no table of passes yet (no pass was ever recorded).
    [[nodiscard]] virtual bool HasPasses() const = 0;
    // The log's columns in its table's order.
    [[nodiscard]] virtual const std::vector<std::string>& columns() const = 0;
    // Sums up per station as well as per port and day.
    [[nodiscard]] virtual bool PerStation() const { return false; }

    // A descriptor that polls readable once the user asks the listing to stop: a server's
    // reading then ends at once, with an error that says so.
    virtual void WatchStop(std::intptr_t /*descriptor*/) {}

    // The passes in the filter as a listing's layout needs them.
    virtual Result<ListingSurvey> Survey(const JobFilter& filter) = 0;

    // Every pass in the filter, oldest first, handed over as it is read; onRow returns
    // false to stop early (its reader is gone).
    virtual Status ForEach(const JobFilter& filter,
                           const std::function<bool(const JobRowView&)>& onRow) = 0;
    // The passes in the filter per local day (or shift) and port (station, image), oldest
    // first.
    virtual Status ForEachPortDay(const JobFilter& filter, const SummaryView& view,
                                  const std::function<bool(const PortDaySummary&)>& onPortDay) = 0;
};

class JobReader final : public JobSource {
  public:
    // An absent file is an error: a reader creates nothing.
    static Result<std::unique_ptr<JobReader>> Open(const std::string& path);
    ~JobReader() override;
    JobReader(const JobReader&) = delete;
    JobReader& operator=(const JobReader&) = delete;

    [[nodiscard]] bool HasPasses() const override { return !columns_.empty(); }
    [[nodiscard]] const std::vector<std::string>& columns() const override { return columns_; }
    Result<ListingSurvey> Survey(const JobFilter& filter) override;
    Status ForEach(const JobFilter& filter,
                   const std::function<bool(const JobRowView&)>& onRow) override;
    Status ForEachPortDay(const JobFilter& filter, const SummaryView& view,
                          const std::function<bool(const PortDaySummary&)>& onPortDay) override;

  private:
    JobReader(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    // name is what SQLite opens (a path or a URI), path what messages call the log.
    static Result<std::unique_ptr<JobReader>> OpenAs(const std::string& name,
                                                     const std::string& path, int flags);
    // False with the database's error when the table's columns cannot be read.
    bool ReadColumns();

    sqlite3* db_;
    std::string path_;
    std::vector<std::string> columns_;
};

}  // namespace korbalind::jobs
