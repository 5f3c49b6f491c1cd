#include <openssl/evp.h>

#include <array>

#include "core/hex.h"
#include "core/sha256.h"

namespace korbalind {

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->digest || EVP_DigestInit_ex(state_->digest.get(), EVP_sha256(), nullptr) != 1) {
        state_.reset();
    }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    if (state_) {
        EVP_DigestUpdate(state_->digest.get(), bytes.data(), bytes.size());
    }
}

std::string Sha256::FinishHex() {
    if (!state_) {
        return {};
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> sum{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->digest.get(), sum.data(), &length);
    state_.reset();
    return HexBytes(std::span(sum).first(length));
}

}  // namespace korbalind
