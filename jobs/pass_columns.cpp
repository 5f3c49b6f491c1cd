#include "jobs/pass_columns.h"

namespace korbalind::jobs {
namespace {

using Type = ColumnValue::Type;

ColumnValue TextValue(std::string text) {
    return {Type::Text, 0, 0, std::move(text)};
}

ColumnValue IntegerValue(std::int64_t value) {
    return {Type::Integer, value, 0, {}};
}

template <class Field>
PassColumn Text(std::string_view name, Field field, int sqliteSince = 0, int postgresSince = 1) {
    return {name,
            Type::Text,
            sqliteSince == 0 ? "TEXT NOT NULL" : "TEXT NOT NULL DEFAULT ''",
            postgresSince == 1 ? "TEXT NOT NULL" : "TEXT NOT NULL DEFAULT ''",
            sqliteSince,
            postgresSince,
            "''",
            [field](const PassRecord& r) { return TextValue(r.*field); },
            [field](PassRecord& r, const ColumnValue& v) { r.*field = v.text; }};
}

template <class Field>
PassColumn Integer(std::string_view name, Field field, std::string_view postgresType,
                   int sqliteSince = 0) {
    return {
        name,
        Type::Integer,
        sqliteSince == 0 ? "INTEGER NOT NULL" : "INTEGER NOT NULL DEFAULT 0",
        postgresType,
        sqliteSince,
        1,
        "0",
        [field](const PassRecord& r) { return IntegerValue(static_cast<std::int64_t>(r.*field)); },
        [field](PassRecord& r, const ColumnValue& v) {
            using T = std::remove_reference_t<decltype(r.*field)>;
            r.*field = static_cast<T>(v.integer);
        }};
}

PassColumn Real(std::string_view name, double PassRecord::*field) {
    return {name,
            Type::Real,
            "REAL NOT NULL",
            "DOUBLE PRECISION NOT NULL",
            0,
            1,
            "0",
            [field](const PassRecord& r) {
                return ColumnValue{Type::Real, 0, r.*field, {}};
            },
            [field](PassRecord& r, const ColumnValue& v) { r.*field = v.real; }};
}

// Null while the pass runs.
PassColumn EndTime() {
    return {"end_time",
            Type::Text,
            "TEXT",
            "TEXT",
            0,
            1,
            "''",
            [](const PassRecord& r) {
                return r.endTime.empty() ? ColumnValue{} : TextValue(r.endTime);
            },
            [](PassRecord& r, const ColumnValue& v) { r.endTime = v.text; }};
}

PassColumn Outcome() {
    return {"outcome",
            Type::Text,
            "TEXT NOT NULL DEFAULT 'running'",
            "TEXT NOT NULL",
            1,
            1,
            "CASE WHEN finished = 0 THEN 'abandoned' WHEN succeeded <> 0 THEN 'succeeded' "
            "ELSE 'failed' END",
            [](const PassRecord& r) { return TextValue(std::string(PassOutcomeName(r.outcome))); },
            [](PassRecord& r, const ColumnValue& v) { r.outcome = PassOutcomeFromName(v.text); }};
}

std::string Joined(const std::function<std::string(const PassColumn&, std::size_t)>& each) {
    std::string joined;
    for (std::size_t i = 0; i < PassColumns().size(); ++i) {
        joined.append(i == 0 ? "" : ",").append(each(PassColumns()[i], i));
    }
    return joined;
}

}  // namespace

const std::vector<PassColumn>& PassColumns() {
    using R = PassRecord;
    static const std::vector<PassColumn> kColumns{
        Text("start_time", &R::startTime),
        EndTime(),
        Text("port", &R::port),
        Text("device", &R::device),
        Text("adapter_serial", &R::adapterSerial),
        Text("direction", &R::direction),
        Text("upload_type", &R::uploadType),
        Text("file_path", &R::filePath),
        Integer("file_size", &R::fileSize, "BIGINT NOT NULL"),
        Text("file_sha256", &R::fileSha256),
        Text("manufacture_ident", &R::manufactureIdent),
        Text("hardware_module", &R::hardwareModule),
        Text("hardware_version", &R::hardwareVersion),
        Text("software_module", &R::softwareModule),
        Text("software_version", &R::softwareVersion),
        Text("result", &R::result),
        Integer("finished", &R::finished, "INTEGER NOT NULL"),
        Integer("succeeded", &R::succeeded, "INTEGER NOT NULL"),
        Integer("bytes_moved", &R::bytesMoved, "BIGINT NOT NULL"),
        Real("duration_s", &R::durationSeconds),
        Real("rate_bps", &R::bytesPerSecond),
        Integer("naks", &R::naks, "BIGINT NOT NULL"),
        Integer("resends", &R::resends, "BIGINT NOT NULL"),
        Integer("misses", &R::misses, "BIGINT NOT NULL"),
        // Added to SQLite files by the second layout.
        Text("stable_path", &R::stablePath, 1),
        Text("host", &R::host, 1),
        Text("run_id", &R::runId, 1),
        Integer("pid", &R::processId, "BIGINT NOT NULL", 1),
        Outcome(),
        Text("message", &R::message, 1),
        // Added by the third SQLite and the second PostgreSQL layout.
        Text("verification", &R::verification, 3, 2),
        Text("machine_id", &R::machineId, 3, 2),
    };
    return kColumns;
}

std::string PassColumnNames() {
    return Joined([](const PassColumn& c, std::size_t) { return std::string(c.name); });
}

std::string PassKey(const PassRecord& record) {
    return record.runId + '\n' + record.port + '\n' + record.startTime;
}

std::string UpsertConflict(Dialect dialect) {
    const std::string sets = Joined([](const PassColumn& c, std::size_t) {
        return std::string(c.name) + "=excluded." + std::string(c.name);
    });
    const std::string target = dialect == Dialect::Postgres
                                   ? "(pass_id)"
                                   : "(run_id, port, start_time) WHERE run_id <> ''";
    return " ON CONFLICT " + target + " DO UPDATE SET " + sets +
           " WHERE excluded.finished >= passes.finished";
}

std::string UpsertSql(Dialect dialect) {
    const bool postgres = dialect == Dialect::Postgres;
    const std::string marks = Joined([postgres](const PassColumn&, std::size_t i) {
        std::string mark(postgres ? "$" : "?");
        if (postgres) {
            mark.append(std::to_string(i + 2));
        }
        return mark;
    });
    return std::string("INSERT INTO passes (") + (postgres ? "pass_id," : "") + PassColumnNames() +
           ") VALUES (" + (postgres ? "$1," : "") + marks + ")" + UpsertConflict(dialect);
}

}  // namespace korbalind::jobs
