/*
 * Sends the partition info for an upload type and repeats it until the receiver acknowledges. The
 * sending function consumes the ACK between two packets itself and leaves the ACK of the last
 * packet to its caller.
 */
#include "upload/partition_request.h"

#include "link/units.h"
#include "upload/flash_blocks.h"

namespace korbalind::upload {

bool SendPartitionInfo(link::Link& link, std::uint8_t type) {
    const auto packets = PartitionInfoPackets(type);
    if (!link::SendUnit(link, packets.front())) {
        return false;
    }
    if (packets.size() == 1) {
        return true;
    }
    bool acknowledged = false;
    // Waits again without resending the first packet; if no ACK comes, the false result also ends
    // RequestPartitionTable.
    for (int wait = 0; wait < link::kUnitAttempts && !acknowledged; ++wait) {
        acknowledged = link::WaitAck(link, link::UnitWait::UploadAnswer);
        if (link::Stopped(link)) {
            break;
        }
    }
    return acknowledged && link::SendUnit(link, packets.back());
}

bool RequestPartitionTable(link::Link& link, std::uint8_t type) {
    for (int attempt = 0; attempt < link::kUnitAttempts && !link::Stopped(link); ++attempt) {
        if (!SendPartitionInfo(link, type)) {
            return false;
        }
        // A missing final ACK repeats the whole sequence, both packets of a pair included.
        if (link::WaitAck(link, link::UnitWait::UploadAnswer)) {
            return true;
        }
    }
    return false;
}

}  // namespace korbalind::upload
