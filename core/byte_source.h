// Bytes read by position: a file on disk, or a download image held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"

namespace korbalind {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to out.size() bytes at offset; returns how many were read (short at the end).
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
    [[nodiscard]] virtual Result<std::uint64_t> Size() const = 0;
};

// Bytes held in memory: what a run read once and sends at every pass. Copies share
// the one buffer, so every port of a station sends from the same image.
class MemoryBytes final : public ByteSource {
  public:
    MemoryBytes() = default;
    explicit MemoryBytes(std::vector<std::uint8_t> bytes)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    [[nodiscard]] Result<std::uint64_t> Size() const override { return bytes().size(); }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return bytes_ ? std::span<const std::uint8_t>(*bytes_) : std::span<const std::uint8_t>();
    }
    [[nodiscard]] bool empty() const { return bytes().empty(); }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace korbalind
