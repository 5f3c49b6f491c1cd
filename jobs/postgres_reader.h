// Reading the job log on a PostgreSQL server: rows come over one at a time as the server
// sends them, so a line's whole history is listed in the same small memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jobs/job_reader.h"
#include "jobs/pg_connection.h"

namespace korbalind::jobs {

class PostgresReader final : public JobSource {
  public:
    // A server that cannot be reached or refuses the login is an error with libpq's
    // reason; a database without the tables has no passes.
    // A stop (stopDescriptor readable) ends the connection's waits too.
    static Result<std::unique_ptr<PostgresReader>> Open(const std::string& location,
                                                        int stopDescriptor = -1);

    [[nodiscard]] bool HasPasses() const override { return hasPasses_; }
    [[nodiscard]] const std::vector<std::string>& columns() const override { return columns_; }
    [[nodiscard]] bool PerStation() const override { return true; }
    Result<ListingSurvey> Survey(const JobFilter& filter) override;
    Status ForEach(const JobFilter& filter,
                   const std::function<bool(const JobRowView&)>& onRow) override;
    Status ForEachPortDay(const JobFilter& filter, const SummaryView& view,
                          const std::function<bool(const PortDaySummary&)>& onPortDay) override;

    void WatchStop(std::intptr_t descriptor) override {
        stopDescriptor_ = static_cast<int>(descriptor);
    }

  private:
    PostgresReader(const std::string& location, int stopDescriptor);
    enum class Waited : std::uint8_t { Ready, Silent, Stopped };
    // Until a result can be taken without blocking, the stop, or a server silent too long.
    Waited WaitForRows(PGconn* conn, bool stopped);
    // Sends the query and hands its rows to onRow one by one; onRow false stops early.
    Status Stream(const std::string& sql, const JobFilter& filter,
                  const std::function<bool(PGresult*)>& onRow);

    PgConnection server_;
    std::string shown_;
    bool hasPasses_ = false;
    std::vector<std::string> columns_;
    int stopDescriptor_ = -1;
    bool stopRequested_ = false;
};

}  // namespace korbalind::jobs
