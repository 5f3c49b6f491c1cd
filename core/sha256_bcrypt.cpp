#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <array>

#include "core/hex.h"
#include "core/sha256.h"

namespace korbalind {
namespace {

constexpr std::size_t kSha256Bytes = 32;

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    const bool opened = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
                            &state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                        BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr,
                                                        0, nullptr, 0, 0));
    if (!opened) {
        state_.reset();
    }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes a ULONG length: large inputs go in pieces.
    constexpr std::size_t kPiece = 1U << 30;
    while (state_ && !bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), kPiece);
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece),
                       0);
        bytes = bytes.subspan(piece);
    }
}

std::string Sha256::FinishHex() {
    if (!state_) {
        return {};
    }
    std::array<std::uint8_t, kSha256Bytes> sum{};
    const bool finished = BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, sum.data(), sum.size(), 0));
    state_.reset();
    return finished ? HexBytes(sum) : std::string();
}

}  // namespace korbalind
