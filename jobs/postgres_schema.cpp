/*
 * Turns passes into the parameters of the server's korbalind_put_pass, and creates, upgrades and
 * checks the tables behind it. PassColumns() drives the CREATE and ALTER statements, the order of
 * the parameters and the check for missing columns, so a change to that list reaches all of them.
 * At setup, SetUpServer calls UpgradeTables, which climbs from the version in korbalind_schema one
 * layout at a time, and then ContestedStations if an existing log was upgraded. CheckTables only
 * reads, and compares the same version and columns with what this program expects. Nothing here
 * begins, commits or rolls back a transaction; that is left to the caller.
 */
#include "jobs/postgres_schema.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/hex.h"
#include "core/sha256.h"
#include "core/utf8.h"
#include "jobs/postgres_setup.h"

namespace korbalind::jobs {
namespace {

// The fourth layout: each host and machine id is the login's that first wrote them, so
// that no station writes under another's name. A log that had stations before binds each
// pair to the login of its earliest run or pass; rows of a layout that named no login
// bind nothing, and the first login to write such a pair again takes it.
std::string StationsSql() {
    // DISTINCT ON keeps the first row of each host and machine id, and the ORDER BY makes that the
    // one with the smallest start_time. If login a wrote a pair at 08:00 and login b at 09:00 the
    // same day, the pair goes to a. The empty roles must be filtered out before this choice, or an
    // old row without a login could win and bind the pair to nobody.
    return "CREATE TABLE stations (\n"
           "    host TEXT NOT NULL,\n"
           "    machine_id TEXT NOT NULL,\n"
           "    station_role TEXT NOT NULL,\n"
           "    first_seen TIMESTAMPTZ NOT NULL DEFAULT now(),\n"
           "    PRIMARY KEY (host, machine_id)\n"
           ");\n"
           "INSERT INTO stations (host, machine_id, station_role)\n"
           "SELECT DISTINCT ON (host, machine_id) host, machine_id, station_role FROM (\n"
           "    SELECT host, machine_id, station_role, start_time FROM runs\n"
           "    UNION ALL SELECT host, machine_id, station_role, start_time FROM passes\n"
           ") AS written WHERE station_role <> ''\n"
           "ORDER BY host, machine_id, start_time;\n";
}

// What brings a database from layout `from` to the next.
std::string UpgradeSql(int from) {
    // An empty database starts at the first layout, not the newest: columns of later layouts are
    // left out here and added by the later steps. Creating them here too would make those steps
    // fail on a column that already exists.
    if (from == 0) {
        std::string columns = "id BIGSERIAL PRIMARY KEY";
        for (const auto& column : PassColumns()) {
            if (column.postgresSince <= 1) {
                columns.append(",\n    ")
                    .append(column.name)
                    .append(" ")
                    .append(column.postgresType);
            }
        }
        // UNIQUE on pass_id also makes the index that ON CONFLICT (pass_id) in korbalind_put_pass
        // relies on.
        return "CREATE TABLE passes (\n    " + columns +
               ",\n    pass_id TEXT NOT NULL UNIQUE\n);\n"
               "CREATE INDEX passes_by_start ON passes (start_time);\n"
               "CREATE INDEX passes_by_host ON passes (host);\n"
               "CREATE TABLE runs (\n"
               "    run_id TEXT PRIMARY KEY,\n"
               "    host TEXT NOT NULL,\n"
               "    pid BIGINT NOT NULL,\n"
               "    start_time TEXT NOT NULL\n"
               ");\n";
    }
    // The third layout: each row and run names the login that wrote it, and a run says
    // when it was last seen.
    std::string sql = from == 3   ? StationsSql()
                      : from != 2 ? std::string()
                                  : "ALTER TABLE passes ADD COLUMN station_role TEXT NOT NULL "
                                    "DEFAULT '';\n"
                                    "ALTER TABLE runs ADD COLUMN machine_id TEXT NOT NULL DEFAULT "
                                    "'', ADD COLUMN station_role TEXT NOT NULL DEFAULT '', ADD "
                                    "COLUMN last_seen TIMESTAMPTZ;\n";
    // Runs for each step after the first, behind whatever SQL was chosen above, so a new column
    // needs only its postgresSince. With from = 2 it adds those marked 3. The passes table may
    // already hold rows, so a column that is NOT NULL needs a DEFAULT in its postgresType.
    for (const auto& column : PassColumns()) {
        if (column.postgresSince == from + 1) {
            sql.append("ALTER TABLE passes ADD COLUMN ")
                .append(column.name)
                .append(" ")
                .append(column.postgresType)
                .append(";\n");
        }
    }
    return sql;
}

std::string Real(double value) {
    // Seventeen significant digits bring any finite double back exactly: 0.1 is sent as
    // 0.10000000000000001. The longest such text has 24 characters (sign, 17 digits, point, and an
    // exponent like e-308), so 32 bytes hold it with its end.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The server keeps only UTF-8: a text that is not is kept readable, with U+FFFD for each
// stray byte, and exact, its bytes in hex after it, as JSON gives such a name.
std::string ServerText(const std::string& text) {
    if (IsValidUtf8(text)) {
        return text;
    }
    // The bytes 41 80 and 41 81 both read as A and U+FFFD; the hex after them keeps the two names
    // apart.
    return ReplaceNonUtf8(text) + " (hex " + HexBytes(text) + ")";
}

}  // namespace

// Value 0 is the pass id and value i + 1 is column i, which is how PutPassCall numbers its
// placeholders: column 2 is value 3 and goes to $4. A change of order in one must be made in the
// other.
PgParams PassParams(const PassRecord& record) {
    PgParams params;
    params.values.push_back(PassId(record));
    params.nulls.push_back(false);
    for (const auto& column : PassColumns()) {
        const ColumnValue value = column.get(record);
        switch (value.type) {
            case ColumnValue::Type::Null:
                // The empty text only holds the place, so that values and nulls stay the same
                // length; the flag set below is what tells NULL from a text that is really empty.
                params.values.emplace_back();
                break;
            case ColumnValue::Type::Integer:
                params.values.push_back(std::to_string(value.integer));
                break;
            case ColumnValue::Type::Real:
                params.values.push_back(Real(value.real));
                break;
            case ColumnValue::Type::Text:
                params.values.push_back(ServerText(value.text));
                break;
        }
        params.nulls.push_back(value.type == ColumnValue::Type::Null);
    }
    return params;
}

std::string PgColumnNames() {
    return "id," + PassColumnNames();
}

std::string PassId(const PassRecord& record) {
    // Of one size whatever the port's name, so that the index on it takes every pass.
    const std::string key = PassKey(record);
    // The hash is taken over the key's raw bytes, before ServerText changes any, and is always 64
    // hex digits. The same key gives the same id, so a pass sent again meets its own row.
    return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

// 0 for a database without the tables; null result when it cannot be read.
Result<int> TablesVersion(PgConnection& server) {
    // to_regclass gives NULL for a table that is not there, where naming it directly would be an
    // error, and an error inside the setup's transaction would abort all of it.
    const PgResult there = server.Query("SELECT to_regclass('korbalind_schema') IS NOT NULL");
    if (!there) {
        return Error{"cannot read the job log's version: " + server.Message()};
    }
    if (std::string_view(PQgetvalue(there.get(), 0, 0)) != "t") {
        return 0;
    }
    // An empty table still gives one row, holding 0. So 0 means either no version table or one
    // without a version, and the callers look for a passes table to tell a new database from one
    // that lost its version.
    const PgResult found = server.Query("SELECT coalesce(max(version), 0) FROM korbalind_schema");
    if (!found) {
        return Error{"cannot read the job log's version: " + server.Message()};
    }
    return std::atoi(PQgetvalue(found.get(), 0, 0));
}

// The tables as this program needs them, read from the catalogs before anything is sent:
// a station may read those, not change anything.
std::string PassesTriggers(PgConnection& server) {
    // Internal triggers, such as those PostgreSQL makes for foreign keys, are left out. Without a
    // passes table no row matches, and coalesce turns the NULL into an empty text.
    const PgResult found = server.Query(
        "SELECT coalesce(string_agg(tgname, ', ' ORDER BY tgname), '') FROM pg_trigger WHERE "
        "tgrelid = to_regclass('passes') AND NOT tgisinternal");
    return found && PQntuples(found.get()) == 1 ? PQgetvalue(found.get(), 0, 0) : "";
}

// The checks go from the general to the particular, so that the first one to fail names the real
// cause: the right to read the version, the version, the columns, the unique index, and last the
// function and the right to run it.
Status CheckTables(PgConnection& server) {
    const std::string setup =
        "the line's administrator runs korbalind-cli jobs --setup URL (once, as a role "
        "that may create roles and tables)";
    const auto noStation = [](const std::string& login) {
        return Error{"the login " + login +
                     " may not write passes: the line's administrator makes it a station "
                     "(GRANT " +
                     std::string(kStationRole) + " TO " + login + ")"};
    };
    // A missing korbalind_schema passes this test on purpose: it is reported below as a log not
    // set up, not as a login without rights. session_user is the login itself, the same name the
    // log's functions compare with station_role.
    const PgResult readable = server.Query(
        "SELECT to_regclass('korbalind_schema') IS NULL OR "
        "has_table_privilege('korbalind_schema', 'SELECT'), session_user");
    if (!readable) {
        return Error{"cannot read the job log's version: " + server.Message()};
    }
    if (std::string_view(PQgetvalue(readable.get(), 0, 0)) != "t") {
        return noStation(PQgetvalue(readable.get(), 0, 1));
    }
    const auto version = TablesVersion(server);
    if (!version) {
        return Error{version.error()};
    }
    if (version.value() == 0) {
        const PgResult passes = server.Query("SELECT to_regclass('passes') IS NOT NULL");
        if (passes && std::string_view(PQgetvalue(passes.get(), 0, 0)) == "t") {
            return Error{
                "the database has a passes table, but korbalind_schema names no version of "
                "it; put its version back (INSERT INTO korbalind_schema VALUES (" +
                std::to_string(kPostgresLayout) + ")) or name another database"};
        }
        return Error{"the job log is not set up on this server: " + setup};
    }
    if (version.value() < kPostgresLayout) {
        return Error{"the job log's tables are of an older layout (" +
                     std::to_string(version.value()) + ") than this program writes (" +
                     std::to_string(kPostgresLayout) + "): " + setup + " to upgrade them"};
    }
    if (version.value() > kPostgresLayout) {
        return Error{"the job log's tables are of a newer layout (" +
                     std::to_string(version.value()) + ") than this program writes (" +
                     std::to_string(kPostgresLayout) + "); update the program"};
    }
    // The catalog also lists system columns, whose attnum is negative, and keeps an entry for each
    // dropped column; neither may count as present.
    const PgResult present = server.Query(
        "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass('passes') AND attnum > 0 "
        "AND NOT attisdropped");
    if (!present) {
        return Error{"cannot read the job log's tables: " + server.Message()};
    }
    // The version alone does not show that the columns are still there. Columns this program does
    // not know are no error here.
    for (const auto& column : PassColumns()) {
        bool found = false;
        for (int row = 0; row < PQntuples(present.get()) && !found; ++row) {
            found = column.name == PQgetvalue(present.get(), row, 0);
        }
        if (!found) {
            return Error{"the job log's passes table lacks column \"" + std::string(column.name) +
                         "\"; it was changed by hand: restore it or name another database"};
        }
    }
    // Only a unique index on pass_id alone and over every row counts. One on (pass_id, host) would
    // let the same pass in twice under two hosts, and a partial one (indpred set) would not cover
    // all rows.
    const PgResult unique = server.Query(
        "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
        "a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass('passes') AND i.indisunique AND "
        "i.indnatts = 1 AND i.indpred IS NULL AND a.attname = 'pass_id'");
    if (!unique) {
        return Error{"cannot read the job log's tables: " + server.Message()};
    }
    if (std::string_view(PQgetvalue(unique.get(), 0, 0)) == "0") {
        return Error{
            "the job log's passes table has no unique index on pass_id, which keeps a "
            "pass sent twice one row; it was changed by hand: restore it (ALTER TABLE "
            "passes ADD UNIQUE (pass_id)) or name another database"};
    }
    // The signature comes from PassColumns(), as it does at setup, so a function left with another
    // parameter list is not found and counts as missing.
    const std::string function = "korbalind_put_pass(" + PutPassSignature() + ")";
    const PgResult allowed = server.Query(
        "SELECT to_regprocedure($1) IS NOT NULL, "
        "coalesce(has_function_privilege(to_regprocedure($1), 'EXECUTE'), false), session_user",
        {function});
    if (!allowed) {
        return Error{"cannot read the job log's functions: " + server.Message()};
    }
    // Looked at before the privilege: for a missing function coalesce makes that false too, and
    // the login would be blamed for a setup that was never run.
    if (std::string_view(PQgetvalue(allowed.get(), 0, 0)) != "t") {
        return Error{"the job log's function " + function + " is missing: " + setup};
    }
    if (std::string_view(PQgetvalue(allowed.get(), 0, 1)) != "t") {
        return noStation(PQgetvalue(allowed.get(), 0, 2));
    }

    return Ok();
}

// Expects an open transaction, as SetUpServer gives it: on an error the steps already run stay in
// place until the caller rolls back.
Result<int> UpgradeTables(PgConnection& server) {
    if (!server.Run("CREATE TABLE IF NOT EXISTS korbalind_schema (version INTEGER NOT NULL)")) {
        return Error{"cannot create the job log's tables: " + server.Message()};
    }
    const auto found = TablesVersion(server);
    if (!found) {
        return Error{found.error()};
    }
    const int version = found.value();
    // The table was perhaps made just above, so version 0 is usual for a new database. With a
    // passes table already there, step 0 would fail on CREATE TABLE, and its layout cannot be
    // known here, so the message leaves the number to the administrator.
    if (version == 0) {
        const PgResult passes = server.Query("SELECT to_regclass('passes') IS NOT NULL");
        if (passes && std::string_view(PQgetvalue(passes.get(), 0, 0)) == "t") {
            return Error{
                "the database has a passes table, but korbalind_schema names no "
                "version of it; put its version back (INSERT INTO korbalind_schema "
                "VALUES (n), n its layout) or name another database"};
        }
    }
    if (version > kPostgresLayout) {
        return Error{"the job log's tables are of a newer layout (" + std::to_string(version) +
                     ") than this program writes (" + std::to_string(kPostgresLayout) +
                     "); update the program"};
    }
    // Each step builds on the one before: step 2 adds station_role to runs and passes, and step 3
    // reads it to fill stations. A log at version 2 therefore runs 2 and then 3 to reach layout 4.
    for (int step = version; step < kPostgresLayout; ++step) {
        if (!server.Run(UpgradeSql(step))) {
            return Error{"cannot create or upgrade the job log's tables: " + server.Message()};
        }
    }
    // The old rows go first, so that one row holds the version. A log already at this layout is
    // not written to.
    if (version < kPostgresLayout && (!server.Run("DELETE FROM korbalind_schema") ||
                                      !server.Run("INSERT INTO korbalind_schema VALUES ($1)",
                                                  {std::to_string(kPostgresLayout)}))) {
        return Error{"cannot note the job log's version: " + server.Message()};
    }
    // The version found at the start, not the one reached: SetUpServer looks for contested
    // stations only when this is above 0 and below kPostgresLayout.
    return version;
}

// Needs the stations table, so it runs after UpgradeTables. Rows by the bound login or by none are
// dropped, and a pair with no others gives no line. A host press-1 without a machine id, bound to
// a and also written by b and c, gives "press-1 (no machine id): bound to a, also written by b,
// c".
Result<std::string> ContestedStations(PgConnection& server) {
    const PgResult found = server.Query(
        "SELECT coalesce(string_agg(line, E'\\n' ORDER BY line), '') FROM (\n"
        "  SELECT format('%s (%s): bound to %s, also written by %s', s.host,\n"
        "      CASE WHEN s.machine_id = '' THEN 'no machine id' ELSE 'machine ' || s.machine_id "
        "END,\n"
        "      s.station_role, string_agg(DISTINCT w.station_role, ', ')) AS line\n"
        "  FROM stations s JOIN (SELECT host, machine_id, station_role FROM runs\n"
        "      UNION SELECT host, machine_id, station_role FROM passes) AS w\n"
        "    ON w.host = s.host AND w.machine_id = s.machine_id\n"
        "  WHERE w.station_role <> '' AND w.station_role <> s.station_role\n"
        "  GROUP BY s.host, s.machine_id, s.station_role) AS contested");
    if (!found || PQntuples(found.get()) != 1) {
        return Error{"cannot read the job log's stations: " + server.Message()};
    }
    return std::string(PQgetvalue(found.get(), 0, 0));
}

}  // namespace korbalind::jobs
