// The pass's columns, once for both kinds of job log: each column's name, its type in an
// SQLite file and on a PostgreSQL server, the layout that added it, and how the record's
// field is written into it and read back. The tables, the upserts and the readers of both
// back ends are made from this one list, so they cannot drift apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pass_record.h"

namespace korbalind::jobs {

// A value as a database stores it.
struct ColumnValue {
    enum class Type : std::uint8_t { Null, Integer, Real, Text };
    Type type = Type::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
};

struct PassColumn {
    std::string_view name;
    ColumnValue::Type type;  // what the column holds (Text also for a column that may be null)
    std::string_view sqliteType;
    std::string_view postgresType;
    // The layout that added the column to each kind of log; 0: the first one. A column
    // added later is given its old rows' value by its type's DEFAULT.
    int sqliteSince = 0;
    int postgresSince = 1;
    // What a row of the first SQLite layout, which lacked the column, reads as.
    std::string_view firstLayoutValue;
    std::function<ColumnValue(const PassRecord&)> get;
    std::function<void(PassRecord&, const ColumnValue&)> set;
};

// In the tables' order after id.
const std::vector<PassColumn>& PassColumns();

// The layouts this program writes. The server's fourth layout added no pass column: it
// binds each host and machine id to the login that first wrote them (postgres_schema.cpp).
inline constexpr int kSqliteLayout = 3;
inline constexpr int kPostgresLayout = 4;

// "start_time,end_time,...".
std::string PassColumnNames();

// The same on every station and in every back end: run, port and start time. A pass is
// one row however often it is written.
std::string PassKey(const PassRecord& record);

enum class Dialect : std::uint8_t { Sqlite, Postgres };
// Inserts the pass, or completes its row; an older state never replaces a newer one.
// SQLite binds the columns in order; PostgreSQL takes the pass id as $1 and the columns
// after it.
std::string UpsertSql(Dialect dialect);
// Its ON CONFLICT clause, for an INSERT ... SELECT.
std::string UpsertConflict(Dialect dialect);

}  // namespace korbalind::jobs
