// The --trace file: checked with the run's other files before the port is opened,
// created only once every check has passed, then a timestamped hex line for every chunk
// of bytes sent or received.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "cli/transfer_command.h"
#include "core/file.h"
#include "serial/port.h"

namespace korbalind::cli {

// The lines of one run's trace. The file is given to it only once every check of the run
// has passed; the port's threads write through it.
class TraceWriter {
  public:
    TraceWriter() : start_(std::chrono::steady_clock::now()) {}

    void Begin(File file);
    void Write(serial::Port::Direction direction, std::span<const std::uint8_t> bytes);
    // What the line reported beside the bytes (parity, framing, overrun errors).
    void Note(const std::string& text) { Append("! " + text); }
    // Why the trace stopped short (a full disk); empty while every line was written.
    [[nodiscard]] std::string Failure();

  private:
    // One timestamped line; nothing before Begin.
    void Append(const std::string& body);

    std::mutex mutex_;
    File file_;
    std::uint64_t offset_ = 0;
    std::string failure_;
    std::chrono::steady_clock::time_point start_;
};

// Why the trace file may not be used, checked before the port is opened: it never names
// the image or the upload file, and an existing file is replaced only with --force.
[[nodiscard]] std::optional<std::string> TraceRefusal(const TransferOptions& options);

// Creates the trace file once the run's checks have passed: never through a symbolic
// link, never into a file that appeared after the check.
[[nodiscard]] Status BeginTrace(const TransferOptions& options, TraceWriter& trace);

}  // namespace korbalind::cli
