// The image a run checks receivers against: the run driver's own, shared by its files.
#pragma once

#include "core/byte_source.h"
#include "dld/inspect.h"
#include "runner/run_driver.h"

namespace korbalind {

// The image, and the upload type that reads its blocks.
struct RunDriver::VerifyTarget {
    MemoryBytes image;
    dld::FileInspection inspection;
    UpgradeType type = UpgradeType::Download;
};

}  // namespace korbalind
