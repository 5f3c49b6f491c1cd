// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, on a Unix
// socket there and a free local port, run by an unprivileged user when the tests run as
// root (the server refuses to run as root).
#pragma once

#include <memory>
#include <string>

namespace korbalind::test {

class PgServer {
  public:
    // Null, with why, when the server's programs are not installed.
    static std::unique_ptr<PgServer> Start(std::string& why);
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
    // Creates an empty database.
    void CreateDatabase(const std::string& name) const;
    // The first column of the first row of sql's answer; empty on an error.
    [[nodiscard]] std::string Scalar(const std::string& database, const std::string& sql) const;

    static constexpr const char* kPassword = "line-secret";

  private:
    PgServer() = default;
    bool Control(const std::string& action) const;

    std::string bin_;
    std::string dir_;
    std::string runAs_;  // "runuser -u nobody -- " as root, else empty
    int port_ = 0;
};

}  // namespace korbalind::test
