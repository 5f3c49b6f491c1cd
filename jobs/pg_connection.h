// A libpq connection and its results, each freed when it goes out of scope.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korbalind::jobs {

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

class PgConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Waits at most a few seconds for the server, and a statement gives up after a while,
    // unless the connection string says otherwise.
    // A writer's statement is cut off by the server after a while; a reader's may take as
    // long as the rows take to read (the reader bounds a server that sends nothing).
    enum class Use : std::uint8_t { Writer, Reader };
    // stopDescriptor: as WatchStop, from the connection's first wait on.
    explicit PgConnection(const std::string& location, Use use = Use::Writer,
                          int stopDescriptor = -1);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    [[nodiscard]] bool Connected() const {
        return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
    }
    // libpq's last message, on one line, with the password left out.
    [[nodiscard]] std::string Message() const;
    // text with every form of the location's password in it replaced.
    [[nodiscard]] std::string Masked(std::string text) const;
    // A connection that was lost, or dropped after a wait too long, is made again.
    bool Reconnect();

    // How long this side waits for a statement's answer or a new connection; a server
    // that takes longer is left: its connection is dropped, and the statement fails.
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }
    // Every wait ends by then (the run's end waits for the server only so long).
    void EndBy(Clock::time_point by) { endBy_.store(by.time_since_epoch().count()); }
    // A descriptor that polls readable once the run is asked to stop: from then on a
    // wait is given only a moment, and after a server let one pass, none at all.
    void WatchStop(int descriptor) { stopDescriptor_ = descriptor; }
    // The server answered the last statement by refusing its values (a bad text, a value
    // too large for an index): sent again, it would be refused again.
    [[nodiscard]] bool RowRefused() const;
    // The server answered that it cannot store anything now (its disk or memory is full).
    [[nodiscard]] bool ServerFull() const { return sqlState_.starts_with("53"); }
    // The server refused the last statement with this SQLSTATE (a function's own refusal).
    [[nodiscard]] bool RefusedWith(std::string_view state) const {
        return Connected() && sqlState_ == state;
    }
    // The server's own words for the last refusal, its hint after them, without the lines
    // that say where in a function it was raised.
    [[nodiscard]] std::string Reason() const { return Masked(reason_); }

    // Runs sql with text parameters; false with Message() set on anything but success.
    bool Run(const std::string& sql, const std::vector<std::string>& params = {},
             const std::vector<bool>& nulls = {});
    // Runs a query and hands back its rows (null when it failed).
    PgResult Query(const std::string& sql, const std::vector<std::string>& params = {},
                   const std::vector<bool>& nulls = {});
    [[nodiscard]] PGconn* get() const { return conn_; }

  private:
    enum class Wait { Ready, TooLong, Stopped };
    bool Connect();
    // Blocks until the socket is ready for events, the wait's time is up or a stop.
    Wait WaitFor(short events, Clock::time_point started, std::chrono::milliseconds limit);
    // Leaves a server that does not answer: nothing more is read from it.
    void Drop(Wait why, std::chrono::milliseconds limit);
    [[nodiscard]] bool GivenUp();
    PgResult Execute(const std::string& sql, const std::vector<std::string>& params,
                     const std::vector<bool>& nulls);

    std::string location_;
    Use use_;
    std::vector<std::string> passwords_;  // never shown in a message
    PGconn* conn_ = nullptr;
    std::string failure_;  // a statement's error, or why the connection was dropped
    std::string sqlState_;
    std::string reason_;
    std::chrono::milliseconds limit_;
    std::atomic<Clock::rep> endBy_{Clock::time_point::max().time_since_epoch().count()};
    int stopDescriptor_ = -1;
    bool stopSeen_ = false;
    bool givenUp_ = false;  // a wait passed after the stop or the end: no more tries
};

}  // namespace korbalind::jobs
