// Small result type for the core: a value or a message saying what went wrong.
// The core reports failures through results, never exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace korbalind {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const T& value() const { return std::get<T>(state_); }
    [[nodiscard]] T& value() { return std::get<T>(state_); }
    [[nodiscard]] const std::string& error() const { return std::get<Error>(state_).message; }

  private:
    std::variant<T, Error> state_;
};

// A result that carries no value.
struct Done {};
using Status = Result<Done>;
inline Status Ok() {
    return Done{};
}

}  // namespace korbalind
