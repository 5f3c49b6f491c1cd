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
    // Seconds each pass waits for a receiver to announce itself; 0: for ever.
    std::uint32_t connectTimeout = 0;
    std::uint8_t uploadType = 0;  // 0: download
    bool force = false;
    bool keepGoing = false;  // a port goes on to its next receiver after a failed pass
    bool json = false;       // one JSON object per event on stdout instead of text
    std::string jobs;        // the job log; empty: the default one
    bool noJobs = false;
};

// Exit codes: 0 every pass on every port succeeded; 1 a pass failed or was stopped;
// 2 bad usage, an unreadable or invalid file, an existing upload target without force,
// a port that cannot be opened or is named twice, or a job log that cannot be written
// (nothing was sent); 3 the job log failed during the run: a pass is not in it (it waits
// in the spool beside it, or, where even that failed, is written out on stderr) or a
// port started no new pass because its rows could not be written.
inline constexpr int kExitNotRecorded = 3;
int RunTransfer(const TransferOptions& options);

}  // namespace korbalind::cli
