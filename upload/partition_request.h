// Asking the receiver for the flash blocks of the upload: the partition info packet
// (two for the whole flash), answered with ACK.
#pragma once

#include <cstdint>

#include "link/link.h"

namespace korbalind::upload {

// Writes the packet or packets of the type once; for a pair, the first must be
// acknowledged before the second goes. True when the last packet was written whole.
bool SendPartitionInfo(link::Link& link, std::uint8_t type);

// Sends until the receiver acknowledges, at most ten times; false at once when a
// packet cannot be written.
bool RequestPartitionTable(link::Link& link, std::uint8_t type);

}  // namespace korbalind::upload
