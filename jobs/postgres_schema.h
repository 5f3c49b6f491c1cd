// The job log's tables on a PostgreSQL server: the pass's columns (pass_columns.h) and a
// pass id that makes a row sent twice one row.
#pragma once

#include <string>
#include <vector>

#include "core/pass_record.h"
#include "core/result.h"
#include "jobs/pass_columns.h"
#include "jobs/pg_connection.h"

namespace korbalind::jobs {

// A pass's row as the server's statement takes it: its pass id, then its columns in order.
struct PgParams {
    std::vector<std::string> values;
    std::vector<bool> nulls;
};
PgParams PassParams(const PassRecord& record);
// "id,start_time,...": what a reader selects.
std::string PgColumnNames();
// The pass key in one size whatever the port's name, as the server's unique index holds it.
std::string PassId(const PassRecord& record);

// The tables are of this program's layout and this login may write passes; a station
// only reads the catalogs, never creates or changes anything.
Status CheckTables(PgConnection& server);
// The names of the triggers on the passes table that the setup did not make, comma
// separated; empty when there are none.
std::string PassesTriggers(PgConnection& server);
// Creates the tables or brings them to this program's layout, inside the setup's
// transaction: the layout they had (0: none).
Result<int> UpgradeTables(PgConnection& server);
// The hosts and machine ids that more than one login wrote before the bindings, each as
// "host (machine id): bound to login, also written by other, ...", one a line; empty when
// none. The bindings went to the earliest row, whose start the station gave itself.
Result<std::string> ContestedStations(PgConnection& server);

}  // namespace korbalind::jobs
