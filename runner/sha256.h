// SHA-256 of a file's bytes for the pass records, one implementation per platform:
// OpenSSL's libcrypto on Linux, the system's CNG (bcrypt) on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace korbalind {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the platform could not set up the digest.
    [[nodiscard]] bool ok() const { return state_ != nullptr; }
    void Update(std::span<const std::uint8_t> bytes);
    // The digest as lower-case hex; the object is spent afterwards.
    std::string FinishHex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex of a digest's bytes.
std::string HexText(std::span<const std::uint8_t> bytes);

}  // namespace korbalind
