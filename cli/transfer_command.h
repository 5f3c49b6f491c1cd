#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korbalind::cli {

struct TransferOptions {
    std::vector<std::string> ports;  // COM.n or device paths; a download may name several
    std::string file;                // download: the image; upload: the file to write
    std::string trace;               // where to write a hex trace, if anywhere (one port)
    std::uint32_t passes = 1;        // per port
    std::uint8_t uploadType = 0;     // 0: download
    bool force = false;
    bool keepGoing = false;  // a port goes on to its next receiver after a failed pass
    bool json = false;       // one JSON object per event on stdout instead of text
    std::string jobs;        // the job log; empty: the default one
    bool noJobs = false;
};

// Exit codes: 0 every pass on every port succeeded; 1 a pass failed or was stopped;
// 2 bad usage, an unreadable or invalid file, an existing upload target without force,
// or a port that cannot be opened (nothing was sent on it).
int RunTransfer(const TransferOptions& options);

}  // namespace korbalind::cli
