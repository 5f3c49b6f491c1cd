#include "core/sha256.h"

namespace korbalind {

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.Update(bytes);
    return digest.FinishHex();
}

}  // namespace korbalind
