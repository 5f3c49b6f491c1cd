// The line's logins on the test run's cluster: two stations and a supervisor, each of the
// test process's own, and a statement run as one of them.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <string>

#include "tests/server_fixture.h"

namespace korbalind::test {

// What a login's statement did: the first value of its answer, or "error: " and the
// server's message.
inline std::string AsLogin(const std::string& conninfo, const std::string& sql) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string answer;
    if (PQstatus(conn) != CONNECTION_OK) {
        answer = std::string("error: ") + PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
            answer = PQgetvalue(result, 0, 0);
        } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            answer = std::string("error: ") + PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    PQfinish(conn);
    return answer;
}

// The job log set up, with the logins station_a, station_b and supervisor_1.
class ServerLoginsTest : public ServerLogTest {
  protected:
    void SetUp() override {
        ServerLogTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char* station : {"station_a", "station_b"}) {
            (void)Scalar("DROP ROLE IF EXISTS " + Role(station));
            (void)Scalar("CREATE ROLE " + Role(station) + " LOGIN PASSWORD '" + Role(station) +
                         "-pw' IN ROLE korbalind_station");
        }
        (void)Scalar("DROP ROLE IF EXISTS " + Role("supervisor_1"));
        (void)Scalar("CREATE ROLE " + Role("supervisor_1") + " LOGIN PASSWORD '" +
                     Role("supervisor_1") + "-pw' IN ROLE korbalind_supervisor");
    }
    // Roles belong to the whole cluster the tests of a run share side by side: each
    // process has logins of its own, which no other test drops while this one logs in.
    [[nodiscard]] static std::string Role(const std::string& name) {
        return name + "_" + std::to_string(::getpid());
    }
    // The connection string of the process's own login of that name.
    [[nodiscard]] std::string Login(const std::string& name) const {
        const std::string role = Role(name);
        return server_->Keywords(database_) + " user=" + role + " password='" + role + "-pw'";
    }
};

}  // namespace korbalind::test
