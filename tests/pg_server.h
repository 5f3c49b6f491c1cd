// A PostgreSQL server for the tests: a fresh cluster in a temporary folder, on a Unix
// socket there and a free local port, run by an unprivileged user when the tests run as
// root (the server refuses to run as root). Under ctest one cluster serves the whole run
// (tests/pg_cluster.cpp starts and stops it); each test writes into a database of its own.
#pragma once

#include <memory>
#include <string>

namespace korbalind::test {

class PgServer {
  public:
    // A cluster of the caller's own, stopped and removed with the object. Null, with why,
    // when the server's programs are not installed. For a test that stops or freezes its
    // server, which would stop every other test's.
    static std::unique_ptr<PgServer> Start(std::string& why);
    // The test run's cluster, named by kClusterVariable, left running when the object goes;
    // without that variable (a test program run by hand), a cluster of the caller's own.
    static std::unique_ptr<PgServer> Shared(std::string& why);
    // The cluster written down by Save. Null, with why, when it holds none.
    static std::unique_ptr<PgServer> Load(const std::string& file, std::string& why);
    // Writes where this cluster is into file, and leaves it running when the object goes.
    // Without a server, file holds why.
    void Save(const std::string& file);
    static void SaveNone(const std::string& file, const std::string& why);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    void Stop();
    void Restart();
    // A connection string for database name, as the superuser with its password.
    [[nodiscard]] std::string Url(const std::string& database,
                                  const std::string& password = kPassword) const;
    // The same in libpq's keyword form.
    [[nodiscard]] std::string Keywords(const std::string& database,
                                       const std::string& password = kPassword) const;
    // Creates an empty database; one of that name left by an earlier test goes first.
    void CreateDatabase(const std::string& name) const;
    // The first column of the first row of sql's answer; empty on an error.
    [[nodiscard]] std::string Scalar(const std::string& database, const std::string& sql) const;

    static constexpr const char* kPassword = "line-secret";
    static constexpr const char* kClusterVariable = "KORBALIND_PG_CLUSTER";

  private:
    PgServer() = default;
    bool Control(const std::string& action) const;

    std::string bin_;
    std::string dir_;
    std::string runAs_;  // "runuser -u nobody -- " as root, else empty
    int port_ = 0;
    bool owned_ = true;  // stopped and removed with the object
};

}  // namespace korbalind::test
