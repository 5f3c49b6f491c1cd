// The job log's tables on a server, as the line's administrator sets them up once: owned
// by a role no one logs in as, written by stations only through functions that keep each
// station to its own passes and never change a finished one, read by supervisors.
#pragma once

#include <string>

#include "core/result.h"
#include "jobs/pg_connection.h"
#include "jobs/server_log.h"

namespace korbalind::jobs {

// The SQLSTATE with which the server refuses a row or run under a host and machine id
// that another login wrote first: sent again, it would be refused again.
inline constexpr const char* kForeignStationState = "KB001";
// The SQLSTATE with which it refuses a host name or machine id that a listing would show as
// another (a space, a control or an invisible character in it): refused whoever sends it.
inline constexpr const char* kHiddenCharacterState = "KB002";

// Creates the roles, tables and functions, or brings them to this program's layout, and
// grants what each role needs; running it again changes nothing. The connection's role
// must be allowed to create roles and to create in the database. What the administrator
// checks after an upgrade that bound the stations (ContestedStations), or empty.
Result<std::string> SetUpServer(PgConnection& server);

// The functions' SQL, made from the pass's columns.
std::string PutPassSignature();
// "SELECT korbalind_put_pass($1, ...)": 1 written, 0 the server holds this state or a
// later one already, -1 no row was taken (a rule of the server's, or another's pass).
std::string PutPassCall();

}  // namespace korbalind::jobs
