// A libpq connection and its results, each freed when it goes out of scope.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace korbalind::jobs {

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

class PgConnection {
  public:
    // Waits at most a few seconds for the server, and a statement gives up after a while,
    // unless the connection string says otherwise.
    explicit PgConnection(const std::string& location);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    [[nodiscard]] bool Connected() const { return PQstatus(conn_) == CONNECTION_OK; }
    // libpq's last message, on one line.
    [[nodiscard]] std::string Message() const;
    // A connection that was lost is made again.
    bool Reconnect();

    // Runs sql with text parameters; false with Message() set on anything but success.
    bool Run(const std::string& sql, const std::vector<std::string>& params = {},
             const std::vector<bool>& nulls = {});
    // Runs a query and hands back its rows (null when it failed).
    PgResult Query(const std::string& sql, const std::vector<std::string>& params = {});
    [[nodiscard]] PGconn* get() const { return conn_; }

  private:
    PgResult Execute(const std::string& sql, const std::vector<std::string>& params,
                     const std::vector<bool>& nulls);

    PGconn* conn_ = nullptr;
    std::string failure_;  // a statement's error, when the connection itself is fine
};

}  // namespace korbalind::jobs
