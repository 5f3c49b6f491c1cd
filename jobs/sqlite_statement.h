// A prepared SQLite statement that is finalized when it goes out of scope. A statement
// that failed to prepare holds nothing, and stepping it fails like any other error.
#pragma once

#include <sqlite3.h>

#include <string>

namespace korbalind::jobs {

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[nodiscard]] sqlite3_stmt* get() const { return statement_; }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace korbalind::jobs
