// The job log's tables on a PostgreSQL server: the same columns as the SQLite log, in
// the same order, and a pass id that makes a row sent twice one row.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/pass_record.h"
#include "core/result.h"
#include "jobs/pg_connection.h"

namespace korbalind::jobs {

struct PgColumn {
    const char* name;
    std::function<std::string(const PassRecord&)> text;  // the value as the server reads it
    bool nullWhenEmpty = false;
};

// The pass's columns after id, in the table's order.
const std::vector<PgColumn>& PgColumns();
// "id,start_time,...": what a reader selects.
std::string PgColumnNames();
// The same on every station: run, port and start time.
std::string PassId(const PassRecord& record);
// The upsert of one pass: $1 is its pass id, the columns follow in order. A row never
// goes back from finished to running.
std::string PgUpsertSql();

// Creates the tables or brings them to this program's version, one station at a time.
Status PrepareTables(PgConnection& server);

}  // namespace korbalind::jobs
