// Where an upload puts what arrives: the new download file, or something that checks
// it against an image as it comes, or both. The upload conversation writes every byte
// it keeps through one of these, at the offset it has in the new file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/file.h"

namespace korbalind::upload {

class UploadSink {
  public:
    virtual ~UploadSink() = default;
    // Takes bytes of the new download file at offset; false when they cannot be kept.
    virtual bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Why the last WriteAt failed, in words for the user.
    [[nodiscard]] virtual std::string WriteFailure() const = 0;
};

// The new file itself.
class FileSink final : public UploadSink {
  public:
    explicit FileSink(File& file) : file_(file) {}
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        return file_.WriteAt(offset, bytes);
    }
    [[nodiscard]] std::string WriteFailure() const override { return CannotWrite(file_.path()); }

  private:
    File& file_;
};

// Both: the first is what must keep the bytes (its failure is the write's), the second
// sees them too.
class TeeSink final : public UploadSink {
  public:
    TeeSink(UploadSink& keeper, UploadSink& observer) : keeper_(keeper), observer_(observer) {}
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (!keeper_.WriteAt(offset, bytes)) {
            return false;
        }
        return observer_.WriteAt(offset, bytes);
    }
    [[nodiscard]] std::string WriteFailure() const override { return keeper_.WriteFailure(); }

  private:
    UploadSink& keeper_;
    UploadSink& observer_;
};

}  // namespace korbalind::upload
