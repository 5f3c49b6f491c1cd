#include "jobs/pg_connection.h"

#include <array>

namespace korbalind::jobs {
namespace {

// Defaults a connection string may override: a server that does not answer is given up
// soon, and a statement that hangs is cut off, so a run's end never waits long for it.
constexpr std::array<const char*, 5> kKeywords{"connect_timeout", "keepalives_idle", "options",
                                               "application_name", "dbname"};
constexpr const char* kConnectTimeoutSeconds = "3";
constexpr const char* kKeepaliveIdleSeconds = "5";
constexpr const char* kStatementTimeout = "-c statement_timeout=10000";

std::string OneLine(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

PgConnection::PgConnection(const std::string& location) {
    const std::array<const char*, kKeywords.size() + 1> keywords{
        kKeywords[0], kKeywords[1], kKeywords[2], kKeywords[3], kKeywords[4], nullptr};
    const std::array<const char*, kKeywords.size() + 1> values{
        kConnectTimeoutSeconds, kKeepaliveIdleSeconds,
        kStatementTimeout,      "korbalind",
        location.c_str(),       nullptr};
    // expand_dbname: the location is a whole connection string, whose settings come after
    // the defaults above and so win over them.
    conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
}

PgConnection::~PgConnection() {
    PQfinish(conn_);
}

std::string PgConnection::Message() const {
    if (Connected() && !failure_.empty()) {
        return failure_;
    }
    return OneLine(PQerrorMessage(conn_));
}

bool PgConnection::Reconnect() {
    failure_.clear();
    PQreset(conn_);
    return Connected();
}

PgResult PgConnection::Execute(const std::string& sql, const std::vector<std::string>& params,
                               const std::vector<bool>& nulls) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        values.push_back(i < nulls.size() && nulls[i] ? nullptr : params[i].c_str());
    }
    // Without parameters, several statements (the tables' creation) may go at once.
    PgResult result(params.empty()
                        ? PQexec(conn_, sql.c_str())
                        : PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                       values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        failure_ = OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_));
        return nullptr;
    }
    failure_.clear();
    return result;
}

bool PgConnection::Run(const std::string& sql, const std::vector<std::string>& params,
                       const std::vector<bool>& nulls) {
    return Execute(sql, params, nulls) != nullptr;
}

PgResult PgConnection::Query(const std::string& sql, const std::vector<std::string>& params) {
    return Execute(sql, params, {});
}

}  // namespace korbalind::jobs
