/*
 * Turns a job log's location into a store to write to, a reader to list from or a set-up server,
 * and can name the server behind a location without connecting to it. The two open functions leave
 * the work to PostgresStore and PostgresReader and hand back ownership through the base type
 * alone. Failures come back as error results.
 */
#include "jobs/server_log.h"

#include <libpq-fe.h>

#include <memory>
#include <string_view>
#include <utility>

#include "jobs/job_location.h"
#include "jobs/pg_connection.h"
#include "jobs/postgres_reader.h"
#include "jobs/postgres_setup.h"
#include "jobs/postgres_store.h"

namespace korbalind::jobs {
namespace {

struct OptionsFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// A null list, an absent keyword and an option with no value all give an empty string, so one test
// tells the caller to try the next source. libpq ends the array with a null keyword.
std::string Value(const Options& options, std::string_view keyword) {
    for (const PQconninfoOption* option = options.get(); option && option->keyword; ++option) {
        if (keyword == option->keyword && option->val != nullptr) {
            return option->val;
        }
    }
    return {};
}

}  // namespace

std::string ServerIdentity(const std::string& location) {
    char* failure = nullptr;
    const Options given(PQconninfoParse(location.c_str(), &failure));
    // Freed before the branch so both paths release it; PQfreemem takes the null that a successful
    // parse leaves.
    PQfreemem(failure);
    if (!given) {
        return ShownLocation(location);  // never connects either
    }
    // What the string leaves out, libpq takes from PGHOST and the like, then its own defaults.
    const Options defaults(PQconndefaults());
    std::string identity;
    for (const char* keyword : {"host", "hostaddr", "port", "dbname", "user"}) {
        std::string value = Value(given, keyword);
        if (value.empty()) {
            value = Value(defaults, keyword);
        }
        // libpq names the database after the user when none is given, so "host=db user=kit" and
        // "host=db user=kit dbname=kit" must yield the same identity.
        if (value.empty() && std::string_view(keyword) == "dbname") {
            value = Value(given, "user").empty() ? Value(defaults, "user") : Value(given, "user");
        }
        identity.append(keyword).append("=").append(value).append("\n");
    }
    return identity;
}

Result<std::unique_ptr<JobStore>> OpenServerStore(const std::string& location) {
    auto opened = PostgresStore::Open(location);
    if (!opened) {
        return Error{opened.error()};
    }
    return std::unique_ptr<JobStore>(std::move(opened.value()));
}

Result<std::unique_ptr<JobSource>> OpenServerReader(const std::string& location,
                                                    std::intptr_t stop) {
    auto opened = PostgresReader::Open(location, static_cast<int>(stop));
    if (!opened) {
        return Error{opened.error()};
    }
    return std::unique_ptr<JobSource>(std::move(opened.value()));
}

Result<std::string> SetUpServerLog(const std::string& location) {
    PgConnection server(location);
    if (!server.Connected()) {
        return Error{"cannot connect to the job log " + ShownLocation(location) + ": " +
                     server.Message()};
    }
    // The setup may wait for stations' statements to let go of the tables.
    server.SetLimit(std::chrono::minutes(5));
    auto set = SetUpServer(server);
    if (!set) {
        return Error{"job log " + ShownLocation(location) + ": " + set.error()};
    }
    return std::move(set.value());
}

}  // namespace korbalind::jobs
