// What one run works with: the port, the window, the header in memory and the values
// fixed at Start. Passed down instead of living in globals.
#pragma once

#include <cstdint>
#include <string>

#include "core/window_ops.h"
#include "dld/header.h"
#include "link/link.h"
#include "serial/port.h"

namespace korbalind {

// The upgrade-type list's item index: 0 downloads, 1 to 6 upload a partition kind.
enum class UpgradeType : std::uint8_t {
    Download = 0,
    UploadData = 1,
    UploadDefault = 2,
    UploadKey = 3,
    UploadApp = 4,
    UploadAll = 5,
    UploadNet = 6,
    UploadFlashStart = 7,  // has a table, but no entry in the list
};

// The upload's reception state, meaningful within one block's data.
struct UploadState {
    std::uint64_t uploadOffset = 0;  // where the section stream of the new file begins
    std::int32_t lastSequence = 0;   // last accepted packet of the block; 0: none yet
    bool packetRepeated = false;     // the packet was a repeat, already answered
};

struct RunContext {
    RunContext(serial::Port& p, WindowOps& w, dld::HeaderState& h)
        : port(p), ui(w), header(h), link{p, w} {}

    serial::Port& port;
    WindowOps& ui;
    dld::HeaderState& header;  // the download header in memory and its display record
    link::Link link;
    UpgradeType type = UpgradeType::Download;
    std::string selectedFile;
    std::uint8_t sectionCount = 0;  // sections of the file, or flash blocks of the upload
    UploadState upload;
};

}  // namespace korbalind
