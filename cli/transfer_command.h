#pragma once

#include <cstdint>
#include <string>

namespace korbalind::cli {

struct TransferOptions {
    std::string port;   // COM.n or a device path
    std::string file;   // download: the image; upload: the file to write
    std::string trace;  // where to write a hex trace, if anywhere
    std::uint32_t passes = 1;
    std::uint8_t uploadType = 0;  // 0: download
    bool force = false;
};

// Exit codes: 0 every pass succeeded; 1 a pass failed or was stopped; 2 bad usage, an
// unreadable or invalid file, an existing upload target without force, or a port that
// cannot be opened (nothing was sent).
int RunTransfer(const TransferOptions& options);

}  // namespace korbalind::cli
