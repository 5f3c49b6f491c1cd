// The process's time zone for one test; the command line started meanwhile inherits it.
// POSIX only (setenv and tzset).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korbalind::test {

class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace korbalind::test
