/*
 * Drives a throwaway cluster under /tmp through initdb and pg_ctl, run by the shell. Start builds
 * one and owns it; Save writes its place into a file and gives the ownership up, so the cluster
 * outlives the process. Load, in a later process, makes an object that owns the cluster again, and
 * Shared turns that ownership off for test programs that merely use it. Whether the destructor
 * stops the server and deletes the folder hangs on owned_ alone.
 */
#include "tests/pg_server.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace korbalind::test {
namespace {

constexpr const char* kBinFolder = "/usr/lib/postgresql/15/bin";

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back; the socket
// is closed so that the server can bind the same number. Returns 0 when either call fails.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The first line of postmaster.pid is the server's process id. Signal 0 sends nothing and merely
// asks whether the process can be signalled; pid > 0 matters because kill takes 0 and negative
// numbers as process groups.
bool ServerAlive(const std::filesystem::path& data) {
    std::ifstream pidFile(data / "postmaster.pid");
    long pid = 0;
    return pidFile >> pid && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

// A test run that was killed leaves its cluster's folder behind; one with no live server
// that has not been touched for an hour is no run's any more (a new one is written to at
// once by initdb).
void RemoveLeftClusters() {
    constexpr auto kLeftAfter = std::chrono::hours(1);
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("korbalind-pg-", 0) != 0 || !entry.is_directory(error)) {
            continue;
        }
        const auto touched = std::filesystem::last_write_time(entry.path(), error);
        if (error || now - touched < kLeftAfter || ServerAlive(entry.path() / "data")) {
            continue;
        }
        std::filesystem::remove_all(entry.path(), error);
    }
}

}  // namespace

// Missing server programs give null, which a caller can turn into a skip; a failure after that
// point throws.
std::unique_ptr<PgServer> PgServer::Start(std::string& why) {
    const char* bin = std::getenv("KORBALIND_PG_BIN");
    std::unique_ptr<PgServer> server(new PgServer);
    server->bin_ = bin != nullptr ? bin : kBinFolder;
    if (!std::filesystem::exists(server->bin_ + "/initdb")) {
        why = "no PostgreSQL server programs in " + server->bin_ +
              " (Debian's postgresql package; KORBALIND_PG_BIN names another folder)";
        return nullptr;
    }
    RemoveLeftClusters();
    char folder[] = "/tmp/korbalind-pg-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("cannot make a folder for the server");
    }
    server->dir_ = folder;
    // mkdtemp's folder is open to its owner alone, so nobody must own it before initdb can create
    // data in it.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr || chown(folder, nobody->pw_uid, nobody->pw_gid) != 0) {
            throw std::runtime_error("cannot hand the server's folder to nobody");
        }
        server->runAs_ = "runuser -u nobody -- ";
    }
    // initdb takes the superuser's password from this file; when it runs as nobody it needs the
    // 0644 to read it.
    std::ofstream(server->dir_ + "/pw") << kPassword << '\n';
    (void)chmod((server->dir_ + "/pw").c_str(), 0644);
    server->port_ = FreePort();
    if (!Shell(server->runAs_ + server->bin_ + "/initdb -D " + server->dir_ +
               "/data -U postgres --auth=scram-sha-256 --pwfile=" + server->dir_ + "/pw > " +
               server->dir_ + "/initdb.log 2>&1")) {
        throw std::runtime_error("initdb failed, see " + server->dir_ + "/initdb.log");
    }
    if (!server->Control("start")) {
        throw std::runtime_error("the server did not start, see " + server->dir_ + "/server.log");
    }
    return server;
}

// -w returns once the server is up or down, so callers may connect or delete the folder right
// after. -m counts for a stop, -l and -o for a start; -k puts the socket into the cluster's own
// folder.
bool PgServer::Control(const std::string& action) const {
    return Shell(runAs_ + bin_ + "/pg_ctl -D " + dir_ + "/data -w -m fast -l " + dir_ +
                 "/server.log -o \"-k " + dir_ + " -p " + std::to_string(port_) +
                 " -c listen_addresses=127.0.0.1\" " + action + " > /dev/null 2>&1");
}

std::unique_ptr<PgServer> PgServer::Shared(std::string& why) {
    const char* file = std::getenv(kClusterVariable);
    if (file == nullptr) {
        return Start(why);
    }
    auto server = Load(file, why);
    if (server) {
        server->owned_ = false;
    }
    return server;
}

// The file: "none" and why on one line, or the cluster's programs, folder, port and the
// command prefix that runs them, one a line.
std::unique_ptr<PgServer> PgServer::Load(const std::string& file, std::string& why) {
    std::ifstream in(file);
    std::string first;
    if (!std::getline(in, first)) {
        why = "no PostgreSQL cluster written down in " + file;
        return nullptr;
    }
    if (first.rfind("none ", 0) == 0) {
        why = first.substr(5);
        return nullptr;
    }
    std::unique_ptr<PgServer> server(new PgServer);
    server->bin_ = first;
    std::string port;
    // runAs_ is an empty line when the tests do not run as root; getline still succeeds on it,
    // because Save ends the line with a newline.
    if (!std::getline(in, server->dir_) || !std::getline(in, port) ||
        !std::getline(in, server->runAs_)) {
        why = "the PostgreSQL cluster in " + file + " is written down only in part";
        return nullptr;
    }
    server->port_ = std::stoi(port);
    return server;
}

void PgServer::Save(const std::string& file) {
    std::ofstream(file) << bin_ << '\n' << dir_ << '\n' << port_ << '\n' << runAs_ << '\n';
    owned_ = false;
}

void PgServer::SaveNone(const std::string& file, const std::string& why) {
    std::ofstream(file) << "none " << why << '\n';
}

PgServer::~PgServer() {
    if (!owned_) {
        return;
    }
    (void)Control("stop");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PgServer::Stop() {
    if (!Control("stop")) {
        throw std::runtime_error("the server did not stop");
    }
}

void PgServer::Restart() {
    if (!Control("start")) {
        throw std::runtime_error("the server did not start again");
    }
}

std::string PgServer::Url(const std::string& database, const std::string& password) const {
    return "postgresql://postgres:" + password + "@127.0.0.1:" + std::to_string(port_) + "/" +
           database;
}

std::string PgServer::Keywords(const std::string& database, const std::string& password) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database +
           " user=postgres password='" + password + "'";
}

// Two calls, since PostgreSQL runs neither statement inside a transaction block and several
// statements in one PQexec form one. FORCE ends connections an earlier test left open. name is not
// quoted, so the server folds it to lower case.
void PgServer::CreateDatabase(const std::string& name) const {
    (void)Scalar("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    (void)Scalar("postgres", "CREATE DATABASE " + name);
}

// Empty also stands for NULL, no rows and statements that return none. The value is copied out
// before PQclear frees it, and PQfinish is due even when the connection failed.
std::string PgServer::Scalar(const std::string& database, const std::string& sql) const {
    PGconn* conn = PQconnectdb(Url(database).c_str());
    std::string value;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = PQexec(conn, sql.c_str());
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
            value = PQgetvalue(result, 0, 0);
        }
        PQclear(result);
    }
    PQfinish(conn);
    return value;
}

}  // namespace korbalind::test
