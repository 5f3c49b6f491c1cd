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
    // Upload types: compare what the receiver holds with this image (file, when set,
    // receives the upload too).
    std::string verifyImage;
    bool verifyAfterDownload = false;  // download: check each flashed receiver afterwards
    bool noJobs = false;
    bool quiet = false;    // only the status texts
    bool verbose = false;  // also the port's device, the file and the job log, on stderr
};

// Returns the run's ExitCode (cli/exit_code.h) as the process's exit code.
int RunTransfer(const TransferOptions& options);

}  // namespace korbalind::cli
