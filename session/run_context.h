// What one run works with: the port, the window, the header in memory and the values
// fixed at Start. Passed down instead of living in globals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_source.h"
#include "core/file.h"
#include "core/user_interface.h"
#include "dld/header.h"
#include "link/link.h"
#include "link/units.h"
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
    // The last packet of the block accepted and written; none yet at the block's start
    // (a first packet may carry any number, 0 included).
    std::optional<std::int32_t> lastSequence;
    // The last packet taken, whose copy is answered again while the next block's record
    // is awaited (the receiver missed its ACK).
    std::optional<link::DataPacket> lastPacket;
    // Copies of the expected packet's predecessor answered in a row; a receiver that
    // repeats a packet for ever is given up.
    int repeats = 0;
};

struct RunContext {
    RunContext(serial::Port& p, UserInterface& w, dld::HeaderState& h)
        : port(p), ui(w), header(h), link{p, w} {}

    serial::Port& port;
    UserInterface& ui;
    dld::HeaderState& header;  // the download header in memory and its display record
    link::Link link;
    UpgradeType type = UpgradeType::Download;
    std::string selectedFile;
    std::uint8_t sectionCount = 0;  // sections of the file, or flash blocks of the upload
    // Download: the file as read and checked at Start; every pass sends exactly this.
    MemoryBytes image;
    // Upload: the file at selectedFile that the user agreed at Start to replace; only
    // that very file is replaced.
    std::optional<FileIdentity> replaceable;
    UploadState upload;
    // Why the last pass failed, in words for the user (empty when the status says it all).
    std::string failure;
};

}  // namespace korbalind
