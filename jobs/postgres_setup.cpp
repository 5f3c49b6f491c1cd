#include "jobs/postgres_setup.h"

#include <array>
#include <string_view>
#include <utility>

#include "jobs/pass_columns.h"
#include "jobs/postgres_schema.h"

namespace korbalind::jobs {
namespace {

// Taken for the setup, so that two administrators' runs do it once.
constexpr const char* kSetupLock = "SELECT pg_advisory_xact_lock(4321102)";
constexpr std::array<const char*, 4> kTables{"passes", "runs", "korbalind_schema", "stations"};
constexpr const char* kClaimFunction = "korbalind_claim_station(text, text)";

// The log's tables, joined by separator, each written as before and after say.
std::string TableList(const char* separator, const char* before = "", const char* after = "") {
    std::string list;
    for (const char* table : kTables) {
        list.append(list.empty() ? "" : separator).append(before).append(table).append(after);
    }
    return list;
}

// A column's type without its constraints, as a function's parameter takes it.
std::string ParameterType(const PassColumn& column) {
    const std::string_view type = column.postgresType;
    return std::string(type.substr(0, type.find(" NOT NULL")));
}

std::string Roles() {
    std::string sql = "DO $$ BEGIN\n";
    // Roles belong to the whole server, not to one database: a setup of another database
    // on the same server may make the same role at the same moment, which is no failure.
    for (const char* role : {kOwnerRole, kStationRole, kSupervisorRole}) {
        sql.append("IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '")
            .append(role)
            .append("') THEN BEGIN CREATE ROLE ")
            .append(role)
            .append(
                " NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; "
                "END; END IF;\n");
    }
    // The administrator hands the tables to the owner, which takes being a member of it.
    sql.append("EXECUTE format('GRANT ").append(kOwnerRole).append(" TO %I', current_user);\n");
    return sql + "END $$";
}

// An instant as a pass's record writes it, its date first, so that no session's date
// style reads it otherwise.
constexpr const char* kInstantPattern = "^[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}";

// A station writes its passes only through this: the row is keyed on the station's login,
// another login's pass is never changed, nor a finished one.
std::string PutPassFunction() {
    std::string parameters = "p_pass_id text";
    std::string names = "pass_id, station_role";
    std::string values = "p_pass_id, session_user";
    std::string sets;
    for (const auto& column : PassColumns()) {
        parameters.append(", p_").append(column.name).append(" ").append(ParameterType(column));
        names.append(", ").append(column.name);
        values.append(", p_").append(column.name);
        sets.append(sets.empty() ? "" : ", ")
            .append(column.name)
            .append(" = excluded.")
            .append(column.name);
    }
    return "CREATE OR REPLACE FUNCTION korbalind_put_pass(" + parameters +
           ") RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, "
           "pg_temp AS $f$\n"
           "DECLARE held integer; holder text;\n"
           "BEGIN\n"
           // Every reader compares and groups the passes by these as instants: a text
           // that is none would make every supervisor's listing fail.
           "  IF p_start_time IS NULL OR p_start_time !~ '" +
           std::string(kInstantPattern) + "' OR p_start_time::timestamptz IS NULL\n" +
           "     OR (p_end_time IS NOT NULL AND (p_end_time !~ '" + kInstantPattern +
           "' OR p_end_time::timestamptz IS NULL)) THEN\n"
           "    RAISE EXCEPTION 'a pass''s start and end are instants "
           "(YYYY-MM-DDTHH:MM:SS.mmmZ)' USING ERRCODE = 'invalid_datetime_format';\n"
           "  END IF;\n"
           "  PERFORM korbalind_claim_station(p_host, p_machine_id);\n"
           "  INSERT INTO passes (" +
           names + ") VALUES (" + values +
           ")\n"
           "  ON CONFLICT (pass_id) DO UPDATE SET " +
           sets +
           "\n"
           "  WHERE passes.station_role = session_user AND passes.finished = 0\n"
           "    AND excluded.finished >= passes.finished;\n"
           "  IF FOUND THEN RETURN 1; END IF;\n"
           "  SELECT finished, station_role INTO held, holder FROM passes WHERE pass_id = "
           "p_pass_id;\n"
           "  IF FOUND AND holder = session_user AND held >= p_finished THEN RETURN 0; END IF;\n"
           "  RETURN -1;\n"
           "END $f$";
}

// What a listing cannot show: spaces, control characters and the characters that print as
// nothing (zero-width, joiners, direction marks, fillers, variation selectors, tags). A
// host name with one would read as another station's ("station-01 " as "station-01").
constexpr const char* kHiddenCharacters =
    R"([\u0001-\u0020\u007F-\u00A0\u00AD\u034F\u061C\u115F\u1160\u1680\u17B4\u17B5)"
    R"(\u180B-\u180F\u2000-\u200F\u2028-\u202F\u205F-\u206F\u3000\u3164\uFE00-\uFE0F)"
    R"(\uFEFF\uFFA0\uFFF0-\uFFFB\U0001D173-\U0001D17A\U000E0000-\U000E0FFF])";

// The host and machine id are the first login's to write them: another login that writes
// under them is refused by name, its row not taken. A name that would read as another one
// is refused whoever writes it. Only the log's own functions call it.
std::string ClaimStationFunction() {
    return std::string(R"(
CREATE OR REPLACE FUNCTION korbalind_claim_station(p_host text, p_machine_id text)
    RETURNS void LANGUAGE plpgsql SET search_path = public, pg_temp AS $f$
DECLARE holder text; hidden text; in_host boolean;
BEGIN
  hidden := substring(p_host from ')") +
           kHiddenCharacters + R"(');
  in_host := hidden IS NOT NULL;
  hidden := coalesce(hidden, substring(p_machine_id from ')" +
           kHiddenCharacters + R"('));
  IF hidden IS NOT NULL THEN
    RAISE EXCEPTION '% has a space, a control or an invisible character (U+%), which every '
                    'listing would show as another name',
        CASE WHEN in_host THEN format('the host name %L', p_host)
             ELSE format('the machine id %L of host %s', p_machine_id, p_host) END,
        upper(lpad(to_hex(ascii(hidden)), 4, '0'))
      USING ERRCODE = ')" +
           kHiddenCharacterState + R"(',
        HINT = CASE WHEN in_host THEN 'give the computer a host name of letters, digits and '
                                      'hyphens only'
               ELSE 'give the computer a machine id of its own (on Linux a new /etc/machine-id)'
               END;
  END IF;
  -- A row deleted by the administrator between the two statements is claimed again.
  LOOP
    SELECT station_role INTO holder FROM stations
    WHERE host = p_host AND machine_id = p_machine_id;
    EXIT WHEN FOUND;
    INSERT INTO stations (host, machine_id, station_role)
    VALUES (p_host, p_machine_id, session_user) ON CONFLICT (host, machine_id) DO NOTHING;
  END LOOP;
  IF holder <> session_user THEN
    RAISE EXCEPTION 'the host % (%) writes to this job log as the login %, not as %',
        p_host, CASE WHEN p_machine_id = '' THEN 'no machine id'
                     ELSE 'machine ' || p_machine_id END, holder, session_user
      USING ERRCODE = ')" +
           kForeignStationState + R"(',
        HINT = format('give each station a login of its own, or have the line''s '
                      'administrator move the host to this login (UPDATE stations SET '
                      'station_role = %L WHERE host = %L AND machine_id = %L); a computer '
                      'made from another''s disk needs a host name and machine id of its own '
                      '(on Linux a new /etc/machine-id)',
                      session_user, p_host, p_machine_id);
  END IF;
END $f$)";
}

// A run is noted once, and seen again while it lasts (last_seen): 1, or 2 when another
// computer goes by the same host name; -1 when the run is another login's. A host and
// machine id of another login's is refused (korbalind_claim_station).
constexpr const char* kNoteRunFunction = R"(
CREATE OR REPLACE FUNCTION korbalind_note_run(p_run_id text, p_host text, p_pid bigint,
    p_start_time text, p_machine_id text) RETURNS integer LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = public, pg_temp AS $f$
BEGIN
  PERFORM korbalind_claim_station(p_host, p_machine_id);
  INSERT INTO runs (run_id, host, pid, start_time, machine_id, station_role, last_seen)
  VALUES (p_run_id, p_host, p_pid, p_start_time, p_machine_id, session_user, now())
  ON CONFLICT (run_id) DO UPDATE SET last_seen = now() WHERE runs.station_role = session_user;
  IF NOT FOUND THEN RETURN -1; END IF;
  -- Another computer that goes by this host name (a cloned disk) is told apart by its id;
  -- another login's is another computer with no machine id too, but this login's own rows
  -- without one may be this computer's from before machine ids were written.
  IF EXISTS (SELECT 1 FROM runs WHERE host = p_host AND machine_id <> p_machine_id
      AND ((p_machine_id <> '' AND machine_id <> '')
           OR (station_role <> '' AND station_role <> session_user))) THEN RETURN 2; END IF;
  RETURN 1;
END $f$)";

// A station's runs on this computer that left passes running, for it to close those of
// runs that are gone.
constexpr const char* kOpenRunsFunction = R"(
CREATE OR REPLACE FUNCTION korbalind_open_runs(p_machine_id text)
    RETURNS TABLE (run_id text, pid bigint) LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path = public, pg_temp AS $f$
  SELECT r.run_id, r.pid FROM runs r
  WHERE r.station_role = session_user AND r.machine_id = p_machine_id
    AND EXISTS (SELECT 1 FROM passes p WHERE p.run_id = r.run_id AND p.outcome = 'running'
                AND p.station_role = session_user)
$f$)";

constexpr const char* kAbandonRunFunction = R"(
CREATE OR REPLACE FUNCTION korbalind_abandon_run(p_run_id text) RETURNS integer
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
DECLARE closed integer;
BEGIN
  UPDATE passes SET outcome = 'abandoned'
  WHERE run_id = p_run_id AND outcome = 'running' AND finished = 0
    AND station_role = session_user;
  GET DIAGNOSTICS closed = ROW_COUNT;
  RETURN closed;
END $f$)";

// Whatever an earlier layout or a hand granted other roles on the log's tables and
// functions goes: a station granted UPDATE on passes would write past the functions.
std::string RevokeOthers(const std::string& functions) {
    return "DO $$ DECLARE who text; BEGIN\n"
           "  FOR who IN SELECT DISTINCT a.grantee::regrole::text FROM pg_class c,\n"
           "      aclexplode(c.relacl) a WHERE c.oid IN (" +
           TableList(", ", "'", "'::regclass") +
           ")\n"
           "      AND a.grantee <> 0 AND a.grantee <> c.relowner\n"
           "  LOOP EXECUTE format('REVOKE ALL ON " +
           TableList(", ") +
           " FROM %s', who);\n"
           "  END LOOP;\n"
           "  FOR who IN SELECT DISTINCT a.grantee::regrole::text FROM pg_proc f,\n"
           "      aclexplode(f.proacl) a WHERE f.proname LIKE 'korbalind\\_%' AND a.grantee <> 0\n"
           "      AND a.grantee <> f.proowner\n"
           "  LOOP EXECUTE format('REVOKE ALL ON FUNCTION " +
           functions +
           " FROM %s', who);\n"
           "  END LOOP;\n"
           "END $$;\n";
}

// The functions a station runs; korbalind_claim_station only the log's functions do.
std::string StationFunctions() {
    return "korbalind_put_pass(" + PutPassSignature() +
           "), korbalind_note_run(text, text, bigint, text, text), "
           "korbalind_open_runs(text), korbalind_abandon_run(text)";
}

std::string Grants() {
    const std::string owner = kOwnerRole;
    const std::string station = kStationRole;
    const std::string supervisor = kSupervisorRole;
    const std::string functions = StationFunctions() + ", " + kClaimFunction;
    // A new owner must be allowed to create in the tables' schema: the superuser is
    // without asking, the database's owner (a setup without the superuser) grants it.
    std::string sql = "GRANT USAGE, CREATE ON SCHEMA public TO " + owner + ";\n";
    for (const char* table : kTables) {
        sql.append("ALTER TABLE ").append(table).append(" OWNER TO ").append(owner).append(";\n");
    }
    for (const std::string& function :
         {"korbalind_put_pass(" + PutPassSignature() + ")",
          std::string("korbalind_note_run(text, text, bigint, text, text)"),
          std::string("korbalind_open_runs(text)"), std::string("korbalind_abandon_run(text)"),
          std::string(kClaimFunction)}) {
        sql.append("ALTER FUNCTION ")
            .append(function)
            .append(" OWNER TO ")
            .append(owner)
            .append(";\n");
    }
    return sql + "REVOKE ALL ON " + TableList(", ") + " FROM PUBLIC, " + station + ", " +
           supervisor + ";\nREVOKE ALL ON FUNCTION " + functions + " FROM PUBLIC;\n" +
           RevokeOthers(functions) + "GRANT EXECUTE ON FUNCTION " + StationFunctions() + " TO " +
           station + ";\nGRANT SELECT ON korbalind_schema TO " + station + ";\nGRANT SELECT ON " +
           TableList(", ") + " TO " + supervisor +
           ";\n"
           // Nobody but the owner makes tables or functions beside the log's; only the
           // line's roles connect.
           "REVOKE CREATE ON SCHEMA public FROM PUBLIC;\n"
           "DO $$ BEGIN EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', "
           "current_database()); EXECUTE format('GRANT CONNECT ON DATABASE %I TO " +
           station + ", " + supervisor + "', current_database()); END $$;\n";
}

}  // namespace

std::string PutPassSignature() {
    std::string signature = "text";
    for (const auto& column : PassColumns()) {
        signature.append(", ").append(ParameterType(column));
    }
    return signature;
}

std::string PutPassCall() {
    std::string call = "SELECT korbalind_put_pass($1";
    for (std::size_t i = 0; i < PassColumns().size(); ++i) {
        call.append(", $").append(std::to_string(i + 2));
    }
    return call + ")";
}

Result<std::string> SetUpServer(PgConnection& server) {
    const auto failed = [&server](const std::string& what) {
        const std::string message = server.Message();
        (void)server.Run("ROLLBACK");
        return Error{what + ": " + message};
    };
    if (!server.Run("BEGIN") || !server.Run(kSetupLock)) {
        return failed("cannot set up the job log");
    }
    if (!server.Run(Roles())) {
        return failed("cannot create the job log's roles (the setup's role needs CREATEROLE)");
    }
    const auto upgraded = UpgradeTables(server);
    if (!upgraded) {
        (void)server.Run("ROLLBACK");
        return Error{upgraded.error()};
    }
    // The layout before the bindings: a host that two logins wrote went to the earlier.
    std::string contested;
    if (upgraded.value() > 0 && upgraded.value() < kPostgresLayout) {
        auto found = ContestedStations(server);
        if (!found) {
            (void)server.Run("ROLLBACK");
            return Error{found.error()};
        }
        contested = std::move(found.value());
    }
    for (const std::string& function :
         {ClaimStationFunction(), PutPassFunction(), std::string(kNoteRunFunction),
          std::string(kOpenRunsFunction), std::string(kAbandonRunFunction)}) {
        if (!server.Run(function)) {
            return failed("cannot create the job log's functions");
        }
    }
    if (!server.Run(Grants())) {
        return failed("cannot hand the job log to its owner and grant its roles");
    }
    if (!server.Run("COMMIT")) {
        return failed("cannot set up the job log");
    }
    return contested;
}

}  // namespace korbalind::jobs
