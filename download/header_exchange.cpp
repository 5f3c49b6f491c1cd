#include "download/header_exchange.h"

#include "link/units.h"

namespace korbalind::download {

std::uint8_t SendDownloadHeader(link::Link& link, const dld::DownloadHeader& header) {
    constexpr auto kIdentFailed = static_cast<std::uint8_t>(link::StatusCode::IdentFailed);
    if (!header.HasMarker1()) {
        return kIdentFailed;
    }
    // Every unacknowledged attempt counts, so a receiver that never acknowledges
    // cannot keep the header going out for ever.
    bool acknowledged = false;
    for (int attempt = 0; attempt < link::kUnitAttempts && !acknowledged; ++attempt) {
        if (link::Stopped(link)) {
            break;
        }
        // The receiver's verdict proves that it acknowledged the header.
        acknowledged =
            link::SendAcknowledged(link, header.bytes, link::UnitWait::HeaderAnswer, attempt > 0);
    }
    if (!acknowledged) {
        return kIdentFailed;
    }
    const auto verdict = link::WaitStatusFrame(link, link::kStatusFrameBudget, link::kVerdictBound);
    return verdict ? static_cast<std::uint8_t>(*verdict) : kNoVerdict;
}

}  // namespace korbalind::download
