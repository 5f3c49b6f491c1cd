#include "jobs/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <string_view>
#include <utility>

#include "core/password_mask.h"

namespace korbalind::jobs {
namespace {

// Defaults a connection string may override: a server that does not answer is given up
// soon, and a statement that hangs is cut off, so a run's end never waits long for it.
constexpr std::array<const char*, 5> kKeywords{"connect_timeout", "keepalives_idle", "options",
                                               "application_name", "dbname"};
// Text, because libpq takes its settings as strings; ConnectLimit turns the same value into 3000
// ms for the waits on this side.
constexpr const char* kConnectTimeoutSeconds = "3";
constexpr const char* kKeepaliveIdleSeconds = "5";
// Enforced by the server, in milliseconds: 10 s, as long as the default limit on this side.
constexpr const char* kStatementTimeout = "-c statement_timeout=10000";
// This side's own wait for an answer, until the owner sets another.
constexpr std::chrono::milliseconds kDefaultLimit{10000};
// What a healthy server needs to answer, given to each wait once the run is asked to stop.
constexpr std::chrono::milliseconds kStoppedGrace{500};

// Trailing newlines and spaces go, inner newlines and tabs become spaces, and null gives an empty
// string: "a\nb\n" becomes "a b".
std::string OneLine(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    for (char& c : line) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return line;
}

std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits after it is kept as it stands: "p%40q" becomes
        // "p@q", while "p%4" is unchanged.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
            decoded +=
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Every form in which the location's password may come back in libpq's messages: as
// written, percent-decoded, and as libpq read it, also from a string it cannot parse.
std::vector<std::string> PasswordsIn(const std::string& location) {
    // The patterns work on the raw text, so they find a password even where PQconninfoParse
    // rejects the string.
    std::vector<std::string> found;
    static const std::regex kUserInfo(R"(^postgres(ql)?://[^/@:]*:([^/@]*)@)");
    static const std::regex kUriParameter(R"([?&]password=([^&]*))");
    static const std::regex kKeyword(R"(password\s*=\s*('(([^'\\]|\\.)*)'|[^\s']+))");
    std::smatch match;
    if (std::regex_search(location, match, kUserInfo)) {
        found.push_back(match[2].str());
    }
    for (auto it = std::sregex_iterator(location.begin(), location.end(), kUriParameter);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    for (auto it = std::sregex_iterator(location.begin(), location.end(), kKeyword);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[1].str());
    }
    // The count is fixed first because the loop appends to the list it reads; only the forms as
    // written are decoded, not the decoded ones again.
    const std::size_t written = found.size();
    for (std::size_t i = 0; i < written; ++i) {
        found.push_back(PercentDecoded(found[i]));
    }
    // On a parse failure libpq returns null and may allocate a message, which PQfreemem releases;
    // it accepts null after a success.
    char* failure = nullptr;
    if (PQconninfoOption* options = PQconninfoParse(location.c_str(), &failure)) {
        for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
                found.emplace_back(option->val);
            }
        }
        PQconninfoFree(options);
    }
    PQfreemem(failure);
    // An empty password must not stay: Masked would find it at every position and insert stars
    // without end.
    std::erase_if(found, [](const std::string& p) { return p.empty(); });
    // The longest first, so that a password inside another is not left half shown.
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

// How long a new connection may take: the string's connect_timeout, else a few seconds.
std::chrono::milliseconds ConnectLimit(const std::string& location) {
    std::chrono::milliseconds limit{std::atoi(kConnectTimeoutSeconds) * 1000};
    char* failure = nullptr;
    if (PQconninfoOption* options = PQconninfoParse(location.c_str(), &failure)) {
        for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr &&
                std::atoi(option->val) > 0) {
                // A missing, zero, negative or non-numeric value leaves the default of 3 s;
                // connect_timeout=10 gives 10 s.
                limit = std::chrono::seconds(std::atoi(option->val));
            }
        }
        PQconninfoFree(options);
    }
    PQfreemem(failure);
    return limit;
}

std::string ReasonOf(const PGresult* failed) {
    std::string reason = OneLine(PQresultErrorField(failed, PG_DIAG_MESSAGE_PRIMARY));
    if (const char* hint = PQresultErrorField(failed, PG_DIAG_MESSAGE_HINT); hint != nullptr) {
        reason.append(": ").append(OneLine(hint));
    }
    return reason;
}

// The server's NOTICE and WARNING lines are not the user's business.
void DropNotice(void* /*arg*/, const char* /*message*/) {}

}  // namespace

PgConnection::PgConnection(const std::string& location, Use use, int stopDescriptor)
    : location_(location),
      use_(use),
      passwords_(PasswordsIn(location)),
      limit_(kDefaultLimit),
      stopDescriptor_(stopDescriptor) {
    (void)Connect();
}

PgConnection::~PgConnection() {
    if (conn_ != nullptr) {
        PQfinish(conn_);
    }
}

bool PgConnection::Connect() {
    if (conn_ != nullptr) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    if (GivenUp()) {
        return false;
    }
    const std::array<const char*, kKeywords.size() + 1> keywords{
        kKeywords[0], kKeywords[1], kKeywords[2], kKeywords[3], kKeywords[4], nullptr};
    const std::array<const char*, kKeywords.size() + 1> values{
        kConnectTimeoutSeconds,
        kKeepaliveIdleSeconds,
        use_ == Use::Writer ? kStatementTimeout : "",
        "korbalind",
        location_.c_str(),
        nullptr};
    // expand_dbname: the location is a whole connection string, whose settings come after
    // the defaults above and so win over them.
    const Clock::time_point started = Clock::now();
    conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
    if (conn_ == nullptr) {
        failure_ = "out of memory";
        return false;
    }
    PQsetNoticeProcessor(conn_, DropNotice, nullptr);
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD) {
        if (polled == PGRES_POLLING_OK) {
            failure_.clear();
            return true;
        }
        if (polled == PGRES_POLLING_FAILED) {
            break;
        }
        const Wait waited = WaitFor(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT, started,
                                    ConnectLimit(location_));
        if (waited != Wait::Ready) {
            Drop(waited, ConnectLimit(location_));
            return false;
        }
        polled = PQconnectPoll(conn_);
    }
    failure_.clear();
    return false;
}

// failure_ is used when there is no connection to ask, or when a live one has a stored error;
// otherwise libpq's current message is used.
std::string PgConnection::Message() const {
    std::string message = conn_ == nullptr || (Connected() && !failure_.empty())
                              ? failure_
                              : OneLine(PQerrorMessage(conn_));
    return Masked(std::move(message));
}

std::string PgConnection::Masked(std::string message) const {
    return MaskSecrets(std::move(message), passwords_);
}

bool PgConnection::Reconnect() {
    return Connect();
}

bool PgConnection::GivenUp() {
    if (givenUp_) {
        failure_ = "the run is ending and the server did not answer in time";
    }
    return givenUp_;
}

PgConnection::Wait PgConnection::WaitFor(short events, Clock::time_point started,
                                         std::chrono::milliseconds limit) {
    for (;;) {
        // Read again on each pass, since the end time may be set while a wait is under way.
        const Clock::time_point endBy{Clock::duration(endBy_.load())};
        Clock::time_point until = std::min(started + limit, endBy);
        // The grace counts from the start of the operation, not from the stop: a query 200 ms old
        // has 300 ms left, and one 2 s old ends at once.
        if (stopSeen_) {
            until = std::min(until, started + kStoppedGrace);
        }
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            return stopSeen_ ? Wait::Stopped : Wait::TooLong;
        }
        std::array<pollfd, 2> fds{pollfd{PQsocket(conn_), events, 0},
                                  pollfd{stopDescriptor_, POLLIN, 0}};
        // A descriptor that has signalled stays readable and would make each poll return
        // immediately, so it is left out once the stop is seen.
        const nfds_t count = stopDescriptor_ >= 0 && !stopSeen_ ? 2 : 1;
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with a zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int ready = ::poll(fds.data(), count, static_cast<int>(left.count()));
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            stopSeen_ = true;
        }
        // Any event counts, errors and hang-ups too: the libpq call that follows finds out what
        // happened to the socket.
        if (ready > 0 && fds[0].revents != 0) {
            return Wait::Ready;
        }
    }
}

void PgConnection::Drop(Wait why, std::chrono::milliseconds limit) {
    const Clock::time_point endBy{Clock::duration(endBy_.load())};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    failure_ = why == Wait::Stopped ? "the server did not answer before the run's stop"
               : Clock::now() >= endBy
                   ? "the server did not answer before the run's end"
                   : "the server did not answer within " + std::to_string(seconds) + " s";
    failure_ += "; the connection was dropped";
    sqlState_.clear();
    reason_.clear();
    // After the stop or at the run's end a server that let one wait pass gets no other.
    givenUp_ = givenUp_ || why == Wait::Stopped || Clock::now() >= endBy;
    // Nothing more is read: the goodbye is not waited for either.
    (void)PQsetnonblocking(conn_, 1);
    PQfinish(conn_);
    conn_ = nullptr;
}

PgResult PgConnection::Execute(const std::string& sql, const std::vector<std::string>& params,
                               const std::vector<bool>& nulls) {
    sqlState_.clear();
    reason_.clear();
    if (GivenUp()) {
        return nullptr;
    }
    if (conn_ == nullptr) {
        failure_ = failure_.empty() ? "not connected" : failure_;
        return nullptr;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        values.push_back(i < nulls.size() && nulls[i] ? nullptr : params[i].c_str());
    }
    const Clock::time_point started = Clock::now();
    // Without parameters, several statements (the tables' creation) may go at once.
    const int sent = params.empty()
                         ? PQsendQuery(conn_, sql.c_str())
                         : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                             nullptr, values.data(), nullptr, nullptr, 0);
    if (sent == 0) {
        failure_ = OneLine(PQerrorMessage(conn_));
        return nullptr;
    }
    PgResult last;
    PgResult failed;
    for (;;) {
        while (PQisBusy(conn_) != 0) {
            if (const Wait waited = WaitFor(POLLIN, started, limit_); waited != Wait::Ready) {
                Drop(waited, limit_);
                return nullptr;
            }
            if (PQconsumeInput(conn_) == 0) {
                break;
            }
        }
        PgResult result(PQgetResult(conn_));
        if (!result) {
            break;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (!failed) {
                failed = std::move(result);
            }
        } else {
            last = std::move(result);
        }
        if (!Connected()) {
            break;
        }
    }
    if (failed || !last) {
        failure_ = OneLine(failed ? PQresultErrorMessage(failed.get()) : PQerrorMessage(conn_));
        const char* state = failed ? PQresultErrorField(failed.get(), PG_DIAG_SQLSTATE) : nullptr;
        sqlState_ = state != nullptr ? state : "";
        reason_ = ReasonOf(failed.get());
        return nullptr;
    }
    failure_.clear();
    return last;
}

// Tells a fault in the row's values from trouble with the server, by the first two characters of
// the SQLSTATE: 23505, a duplicate key, is a refusal, while 57014, a statement cut off by its
// timeout, is not.
bool PgConnection::RowRefused() const {
    // 22: data exception, 23: integrity constraint, 54: program limit (an index row too large).
    return Connected() && sqlState_.size() == 5 &&
           (sqlState_.starts_with("22") || sqlState_.starts_with("23") ||
            sqlState_.starts_with("54"));
}

bool PgConnection::Run(const std::string& sql, const std::vector<std::string>& params,
                       const std::vector<bool>& nulls) {
    return Execute(sql, params, nulls) != nullptr;
}

PgResult PgConnection::Query(const std::string& sql, const std::vector<std::string>& params,
                             const std::vector<bool>& nulls) {
    return Execute(sql, params, nulls);
}

}  // namespace korbalind::jobs
