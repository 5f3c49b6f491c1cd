// One seeded session of the tool's run driver against a field receiver on a virtual
// port, judged by what the receiver knows:
// 1. never success unless the receiver holds the image byte for byte (upload: the
//    file equals what the receiver sent);
// 2. the session ends within a bound computed from the plan;
// 3. when the receiver's faults are only those every tool must live with (stray bytes,
//    repeats, timing) and it answers every repeat, the session succeeds;
// 4. a failure names its step, and the receiver's state agrees with it.
// A session in which a stray byte imitated the awaited answer is marked, and held to
// 1, 2 and 4 only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/field_plan.h"

namespace korbalind::sim {

struct FieldVerdict {
    std::uint64_t seed = 0;
    std::string plan;        // the plan in words
    bool succeeded = false;  // what the tool said
    bool stopped = false;
    bool imitated = false;
    bool benign = false;
    std::string lastStatus;
    std::string receiverStep;
    double virtualSeconds = 0;
    std::vector<std::string> violations;
    std::vector<std::string> receiverNotes;
    std::vector<std::string> statuses;
    std::vector<std::string> trace;
    std::size_t infoLines = 0;            // lines the run gave its information log
    std::vector<std::uint8_t> fileAfter;  // the download or upload file after the run
    std::vector<std::uint8_t> partial;    // upload: what was kept as .partial, if anything
    // The one line that plays this session again.
    [[nodiscard]] std::string ReplayLine() const;
};

struct SessionOptions {
    // Keep every byte either way with its virtual time.
    bool trace = false;
    // Upload: a file the user has under the upload's name before the run.
    std::vector<std::uint8_t> existingFile;
};

// Runs a plan; scratch is a folder the session may fill (it is emptied first).
FieldVerdict RunFieldSession(const FieldPlan& plan, const std::string& scratch,
                             const SessionOptions& options = {});

// The most the session of this plan may last, in virtual time.
std::chrono::seconds SessionBound(const FieldPlan& plan);

}  // namespace korbalind::sim
