#pragma once

#include <cstdint>
#include <string>

namespace korbalind::cli {

struct VerifyOptions {
    std::string port;
    std::string image;
    std::string type;  // empty: the type whose flash blocks the image's sections are
    std::string save;  // where to write what the receiver holds, if anywhere
    bool force = false;
    bool json = false;
    std::string jobs;
    bool noJobs = false;
    std::uint32_t connectTimeout = 0;  // seconds to wait for the receiver; 0: for ever
    bool quiet = false;
    bool verbose = false;
};

// Compares what a receiver holds with an image, by an upload of the flash blocks that
// the image's sections are, block by block as they arrive; nothing is written unless
// save is given. An image that no upload type reads is refused before anything is sent.
// Exit codes: 0 the receiver holds the image; 1 it holds other bytes, or the check did
// not finish; 2 refused before anything was sent; 3 the job log failed during the run.
int RunVerify(const VerifyOptions& options);

}  // namespace korbalind::cli
