/*
 * Defines how a pass is laid out in the server's tables and brings a database to that layout.
 * PgColumns is the single list from which the reader's column names and the upsert's parameters
 * are built, while the CREATE TABLE script names the same columns by hand, so a new column has to
 * go into both. PrepareTables compares the version stored in the database with this program's,
 * runs the missing upgrade steps in one transaction under a lock, and finally checks that the
 * passes table still accepts the upsert. PassId supplies the key by which the upsert recognises a
 * pass it has already stored.
 */
#include "jobs/postgres_schema.h"

#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"

namespace korbalind::jobs {
namespace {

// The version this program writes, kept in the database.
constexpr int kSchemaVersion = 1;
// Taken for the creation or upgrade, so that stations starting together do it once.
constexpr const char* kUpgradeLock = "SELECT pg_advisory_xact_lock(4321102)";

// What brings a database from version i to i + 1.
constexpr std::array<const char*, kSchemaVersion> kUpgrades{R"(
CREATE TABLE passes (
    id BIGSERIAL PRIMARY KEY,
    start_time TEXT NOT NULL,
    end_time TEXT,
    port TEXT NOT NULL,
    device TEXT NOT NULL,
    adapter_serial TEXT NOT NULL,
    direction TEXT NOT NULL,
    upload_type TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_size BIGINT NOT NULL,
    file_sha256 TEXT NOT NULL,
    manufacture_ident TEXT NOT NULL,
    hardware_module TEXT NOT NULL,
    hardware_version TEXT NOT NULL,
    software_module TEXT NOT NULL,
    software_version TEXT NOT NULL,
    result TEXT NOT NULL,
    finished INTEGER NOT NULL,
    succeeded INTEGER NOT NULL,
    bytes_moved BIGINT NOT NULL,
    duration_s DOUBLE PRECISION NOT NULL,
    rate_bps DOUBLE PRECISION NOT NULL,
    naks BIGINT NOT NULL,
    resends BIGINT NOT NULL,
    misses BIGINT NOT NULL,
    stable_path TEXT NOT NULL,
    host TEXT NOT NULL,
    run_id TEXT NOT NULL,
    pid BIGINT NOT NULL,
    outcome TEXT NOT NULL,
    message TEXT NOT NULL,
    pass_id TEXT NOT NULL UNIQUE
);
CREATE INDEX passes_by_start ON passes (start_time);
CREATE INDEX passes_by_host ON passes (host);
CREATE TABLE runs (
    run_id TEXT PRIMARY KEY,
    host TEXT NOT NULL,
    pid BIGINT NOT NULL,
    start_time TEXT NOT NULL
);
)"};

std::string Real(double value) {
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
    // The hex covers the whole text, not just the stray bytes: "A" followed by the byte FF is kept
    // with both its bytes in hex, so the original can be restored.
    return ReplaceNonUtf8(text) + " (hex " + HexBytes(text) + ")";
}

// The member pointer is captured and applied to each record later. nullWhenEmpty is set for
// end_time alone, the one column the table lets be null; it lets the sender store NULL for a pass
// without an end.
template <class Field>
PgColumn Text(const char* name, Field field, bool nullWhenEmpty = false) {
    return {name, [field](const PassRecord& r) { return ServerText(r.*field); }, nullWhenEmpty};
}

template <class Field>
PgColumn Number(const char* name, Field field) {
    return {name, [field](const PassRecord& r) { return std::to_string(r.*field); }};
}

PgColumn Flag(const char* name, bool PassRecord::*field) {
    return {name, [field](const PassRecord& r) { return std::string(r.*field ? "1" : "0"); }};
}

PgColumn RealNumber(const char* name, double PassRecord::*field) {
    return {name, [field](const PassRecord& r) { return Real(r.*field); }};
}

}  // namespace

// The position in this list fixes the parameter number: pass_id is $1, so start_time is $2 and
// message, the thirtieth entry, is $31. The table's id is left out because the server assigns it,
// and pass_id because it is computed from the record. The list is built once, on the first call.
const std::vector<PgColumn>& PgColumns() {
    using R = PassRecord;
    static const std::vector<PgColumn> kColumns{
        Text("start_time", &R::startTime),
        Text("end_time", &R::endTime, true),
        Text("port", &R::port),
        Text("device", &R::device),
        Text("adapter_serial", &R::adapterSerial),
        Text("direction", &R::direction),
        Text("upload_type", &R::uploadType),
        Text("file_path", &R::filePath),
        Number("file_size", &R::fileSize),
        Text("file_sha256", &R::fileSha256),
        Text("manufacture_ident", &R::manufactureIdent),
        Text("hardware_module", &R::hardwareModule),
        Text("hardware_version", &R::hardwareVersion),
        Text("software_module", &R::softwareModule),
        Text("software_version", &R::softwareVersion),
        Text("result", &R::result),
        Flag("finished", &R::finished),
        Flag("succeeded", &R::succeeded),
        Number("bytes_moved", &R::bytesMoved),
        RealNumber("duration_s", &R::durationSeconds),
        RealNumber("rate_bps", &R::bytesPerSecond),
        Number("naks", &R::naks),
        Number("resends", &R::resends),
        Number("misses", &R::misses),
        Text("stable_path", &R::stablePath),
        Text("host", &R::host),
        Text("run_id", &R::runId),
        Number("pid", &R::processId),
        {"outcome", [](const R& r) { return std::string(PassOutcomeName(r.outcome)); }},
        Text("message", &R::message),
    };
    return kColumns;
}

std::string PgColumnNames() {
    std::string names = "id";
    for (const auto& column : PgColumns()) {
        names.append(",").append(column.name);
    }
    return names;
}

// A pass's first and later rows share run, port and start time, so they get the same id and meet
// in one table row. The line breaks keep the parts apart, so that "ab" with "c" does not hash like
// "a" with "bc". Any change to the key would make a row sent again miss the one already stored.
std::string PassId(const PassRecord& record) {
    // Of one size whatever the port's name, so that the index on it takes every pass.
    const std::string key = record.runId + '\n' + record.port + '\n' + record.startTime;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
    return HexBytes(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Yields "INSERT INTO passes (pass_id,start_time,...) VALUES ($1,$2,...)" with
// "start_time=EXCLUDED.start_time,..." for an existing row. Neither id nor pass_id is in the SET
// list, so an updated row keeps its id and its place among equal start times.
std::string PgUpsertSql() {
    std::string names = "pass_id";
    std::string marks = "$1";
    std::string sets;
    int index = 2;
    for (const auto& column : PgColumns()) {
        names.append(",").append(column.name);
        marks.append(",$").append(std::to_string(index++));
        sets.append(sets.empty() ? "" : ",")
            .append(column.name)
            .append("=EXCLUDED.")
            .append(column.name);
    }
    // With finished stored as 1 and arriving as 0, the condition 0 >= 1 fails: the row stays as it
    // is and the statement still succeeds. Equal values pass, so a row sent again simply
    // overwrites itself.
    return "INSERT INTO passes (" + names + ") VALUES (" + marks +
           ") ON CONFLICT (pass_id) DO UPDATE SET " + sets +
           " WHERE EXCLUDED.finished >= passes.finished";
}

// 0 for a database without the tables; null result when it cannot be read.
Result<int> TablesVersion(PgConnection& server) {
    // to_regclass answers null for a missing table, where selecting from it would raise an error,
    // and an error would also abort the transaction PrepareTables may have open.
    const PgResult there = server.Query("SELECT to_regclass('korbalind_schema') IS NOT NULL");
    if (!there) {
        return Error{"cannot read the job log's version: " + server.Message()};
    }
    if (std::string_view(PQgetvalue(there.get(), 0, 0)) != "t") {
        return 0;
    }
    // max over an empty table is null, so a version table that was created but not yet filled
    // counts as version 0.
    const PgResult found = server.Query("SELECT coalesce(max(version), 0) FROM korbalind_schema");
    if (!found) {
        return Error{"cannot read the job log's version: " + server.Message()};
    }
    return std::atoi(PQgetvalue(found.get(), 0, 0));
}

// Tables changed by hand (a column or the pass id's uniqueness dropped) would refuse every
// row: the server checks the pass's statement now, before anything is sent.
Status CheckTables(PgConnection& server) {
    // PREPARE makes the server resolve the table, columns and parameter types without executing
    // the insert, so the check writes no row.
    if (!server.Run(std::string("PREPARE korbalind_pass_check AS ") + PgUpsertSql())) {
        return Error{"the job log's passes table does not take this program's rows (" +
                     server.Message() +
                     "); it was changed by hand: restore it or name another database"};
    }
    (void)server.Run("DEALLOCATE korbalind_pass_check");
    // The upsert finds its unique index only when it runs: it is looked for here.
    const PgResult unique = server.Query(
        "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
        "a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass('passes') AND i.indisunique AND "
        "i.indnatts = 1 AND i.indpred IS NULL AND a.attname = 'pass_id'");
    if (!unique) {
        return Error{"cannot read the job log's tables: " + server.Message()};
    }
    // Only a unique index on pass_id alone and without a WHERE clause is counted, since ON
    // CONFLICT (pass_id) cannot use one over several columns or over part of the rows.
    if (std::string_view(PQgetvalue(unique.get(), 0, 0)) == "0") {
        return Error{
            "the job log's passes table has no unique index on pass_id, which keeps a "
            "pass sent twice one row; it was changed by hand: restore it (ALTER TABLE "
            "passes ADD UNIQUE (pass_id)) or name another database"};
    }
    return Ok();
}

Status PrepareTables(PgConnection& server) {
    // A station's role may lack the right to create tables: it only reads the version
    // when the tables are there and current.
    if (auto current = TablesVersion(server); !current) {
        return Error{current.error()};
    } else if (current.value() == kSchemaVersion) {
        return CheckTables(server);
    }
    const auto failed = [&server](const char* what) {
        // The message is copied first, because the ROLLBACK is a statement too and could replace
        // it.
        const std::string message = server.Message();
        (void)server.Run("ROLLBACK");
        return Error{std::string(what) + ": " + message};
    };
    // The lock belongs to the transaction, so COMMIT or ROLLBACK releases it and no unlock is
    // needed. It is taken before the CREATE because IF NOT EXISTS can still fail when two sessions
    // create the same table at once.
    if (!server.Run("BEGIN") || !server.Run(kUpgradeLock) ||
        !server.Run("CREATE TABLE IF NOT EXISTS korbalind_schema (version INTEGER NOT NULL)")) {
        return failed("cannot create the job log's tables");
    }
    // The version read before the lock may be out of date. If two stations both saw 0, the second
    // waits for the lock, reads 1 here, skips every step and commits without a change.
    const auto found = TablesVersion(server);  // another station may have done it meanwhile
    if (!found) {
        return failed("cannot read the job log's version");
    }
    const int version = found.value();
    // Version 0 with a passes table already there would make the first step's CREATE TABLE fail,
    // so it is told apart here with advice. The ROLLBACK also takes back the korbalind_schema
    // table if this transaction created it.
    if (version == 0) {
        const PgResult passes = server.Query("SELECT to_regclass('passes') IS NOT NULL");
        if (passes && std::string_view(PQgetvalue(passes.get(), 0, 0)) == "t") {
            (void)server.Run("ROLLBACK");
            return Error{
                "the database has a passes table, but korbalind_schema names no "
                "version of it; put its version back (INSERT INTO korbalind_schema "
                "VALUES (" +
                std::to_string(kSchemaVersion) + ")) or name another database"};
        }
    }
    // Tables of a newer layout are left untouched, and the transaction is ended so that other
    // stations do not wait on its lock.
    if (version > kSchemaVersion) {
        (void)server.Run("ROLLBACK");
        return Error{"the job log's tables are of a newer version (" + std::to_string(version) +
                     ") than this program writes (" + std::to_string(kSchemaVersion) +
                     "); update the program"};
    }
    // Entry i leads from version i to i + 1: from version 0 to 1 only entry 0 runs. Steps already
    // released must stay as they are, since databases that have passed them will not run them
    // again.
    for (int step = version; step < kSchemaVersion; ++step) {
        if (!server.Run(kUpgrades.at(static_cast<std::size_t>(step)))) {
            return failed("cannot create or upgrade the job log's tables");
        }
    }
    // The old row is deleted first so that the table holds a single version. This happens in the
    // same transaction as the steps, so tables and version change together or not at all.
    if (version < kSchemaVersion && (!server.Run("DELETE FROM korbalind_schema") ||
                                     !server.Run("INSERT INTO korbalind_schema VALUES ($1)",
                                                 {std::to_string(kSchemaVersion)}))) {
        return failed("cannot note the job log's version");
    }
    // PostgreSQL also rolls back table creation, so a failure up to this point leaves the database
    // as it was before BEGIN.
    if (!server.Run("COMMIT")) {
        return failed("cannot create or upgrade the job log's tables");
    }
    return CheckTables(server);
}

}  // namespace korbalind::jobs
