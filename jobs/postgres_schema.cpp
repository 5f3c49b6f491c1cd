#include "jobs/postgres_schema.h"

#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"

namespace korbalind::jobs {
namespace {

// Taken for the creation or upgrade, so that stations starting together do it once.
constexpr const char* kUpgradeLock = "SELECT pg_advisory_xact_lock(4321102)";

// What brings a database from layout `from` to the next.
std::string UpgradeSql(int from) {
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
    std::string sql;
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
    return ReplaceNonUtf8(text) + " (hex " + HexBytes(text) + ")";
}

}  // namespace

PgParams PassParams(const PassRecord& record) {
    PgParams params;
    params.values.push_back(PassId(record));
    params.nulls.push_back(false);
    for (const auto& column : PassColumns()) {
        const ColumnValue value = column.get(record);
        switch (value.type) {
            case ColumnValue::Type::Null:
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
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
    return HexBytes(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// 0 for a database without the tables; null result when it cannot be read.
Result<int> TablesVersion(PgConnection& server) {
    const PgResult there = server.Query("SELECT to_regclass('korbalind_schema') IS NOT NULL");
    if (!there) {
        return Error{"cannot read the job log's version: " + server.Message()};
    }
    if (std::string_view(PQgetvalue(there.get(), 0, 0)) != "t") {
        return 0;
    }
    const PgResult found = server.Query("SELECT coalesce(max(version), 0) FROM korbalind_schema");
    if (!found) {
        return Error{"cannot read the job log's version: " + server.Message()};
    }
    return std::atoi(PQgetvalue(found.get(), 0, 0));
}

// Tables changed by hand (a column or the pass id's uniqueness dropped) would refuse every
// row: the server checks the pass's statement now, before anything is sent.
Status CheckTables(PgConnection& server) {
    if (!server.Run(std::string("PREPARE korbalind_pass_check AS ") +
                    UpsertSql(Dialect::Postgres))) {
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
    } else if (current.value() == kPostgresLayout) {
        return CheckTables(server);
    }
    const auto failed = [&server](const char* what) {
        const std::string message = server.Message();
        (void)server.Run("ROLLBACK");
        return Error{std::string(what) + ": " + message};
    };
    if (!server.Run("BEGIN") || !server.Run(kUpgradeLock) ||
        !server.Run("CREATE TABLE IF NOT EXISTS korbalind_schema (version INTEGER NOT NULL)")) {
        return failed("cannot create the job log's tables");
    }
    const auto found = TablesVersion(server);  // another station may have done it meanwhile
    if (!found) {
        return failed("cannot read the job log's version");
    }
    const int version = found.value();
    if (version == 0) {
        const PgResult passes = server.Query("SELECT to_regclass('passes') IS NOT NULL");
        if (passes && std::string_view(PQgetvalue(passes.get(), 0, 0)) == "t") {
            (void)server.Run("ROLLBACK");
            return Error{
                "the database has a passes table, but korbalind_schema names no "
                "version of it; put its version back (INSERT INTO korbalind_schema "
                "VALUES (" +
                std::to_string(kPostgresLayout) + ")) or name another database"};
        }
    }
    if (version > kPostgresLayout) {
        (void)server.Run("ROLLBACK");
        return Error{"the job log's tables are of a newer version (" + std::to_string(version) +
                     ") than this program writes (" + std::to_string(kPostgresLayout) +
                     "); update the program"};
    }
    for (int step = version; step < kPostgresLayout; ++step) {
        if (!server.Run(UpgradeSql(step))) {
            return failed("cannot create or upgrade the job log's tables");
        }
    }
    if (version < kPostgresLayout && (!server.Run("DELETE FROM korbalind_schema") ||
                                      !server.Run("INSERT INTO korbalind_schema VALUES ($1)",
                                                  {std::to_string(kPostgresLayout)}))) {
        return failed("cannot note the job log's version");
    }
    if (!server.Run("COMMIT")) {
        return failed("cannot create or upgrade the job log's tables");
    }
    return CheckTables(server);
}

}  // namespace korbalind::jobs
