// SHA-256 of bytes, one implementation per platform: OpenSSL's libcrypto on Linux, the
// system's CNG (bcrypt) on Windows.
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
    // The digest as lower-case hex; the object is spent afterwards. Empty when the
    // platform failed.
    [[nodiscard]] std::string FinishHex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of bytes at hand, as lower-case hex; empty when the platform failed.
[[nodiscard]] std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace korbalind
