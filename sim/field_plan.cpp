#include "sim/field_plan.h"

#include <array>

#include "upload/upload_types.h"

namespace korbalind::sim {
namespace {

using namespace std::chrono_literals;

std::uint32_t SomePercent(SeededRandom& random, std::uint32_t most) {
    return random.OneIn(3) ? static_cast<std::uint32_t>(random.Below(most + 1)) : 0;
}

// Payload sizes that meet the packet edges as well as any size.
std::uint32_t PayloadSize(SeededRandom& random) {
    static constexpr std::array<std::uint32_t, 6> kEdges{4, 1016, 1017, 2036, 1015, 3056};
    if (random.OneIn(3)) {
        return kEdges[random.Below(kEdges.size())];
    }
    return static_cast<std::uint32_t>(4 + random.Below(random.OneIn(10) ? 40000 : 3500));
}

}  // namespace

FieldPlan DrawPlan(std::uint64_t seed) {
    SeededRandom random(seed);
    FieldPlan plan;
    plan.seed = seed;
    plan.type = static_cast<std::uint8_t>(random.OneIn(2) ? 0 : 1 + random.Below(6));
    const auto sections = 1 + random.Below(random.OneIn(4) ? 8 : 3);
    for (std::uint64_t s = 0; s < sections; ++s) {
        if (random.OneIn(6)) {
            plan.sections.emplace_back(std::nullopt);
        } else {
            plan.sections.emplace_back(PayloadSize(random));
        }
    }
    // Upload blocks: mostly short, so that the whole flash of 130 blocks stays quick.
    for (int b = 0; b < 130; ++b) {
        plan.blockLengths.push_back(random.OneIn(8) ? PayloadSize(random)
                                                    : static_cast<std::uint32_t>(random.Below(64)));
    }
    static constexpr std::array<int, 3> kTicks{0, 1, 16};
    plan.adapterTick = std::chrono::milliseconds(kTicks[random.Below(kTicks.size())]);
    plan.firstSequence = static_cast<std::uint8_t>(random.OneIn(2) ? 1 : random.Below(256));
    plan.copyAnswer = random.OneIn(2) ? CopyAnswer::AsFirst : CopyAnswer::AckOnly;
    plan.strayPercent = SomePercent(random, 30);
    plan.apartPercent = static_cast<std::uint32_t>(random.Below(101));
    plan.strayControlBytes = random.OneIn(4);
    plan.repeatPercent = SomePercent(random, 10);
    plan.lostAckPercent = SomePercent(random, 5);
    plan.nakPercent = SomePercent(random, 10);
    plan.nearLimitPercent = SomePercent(random, 3);
    plan.mergePercent = SomePercent(random, 100);
    if (random.OneIn(6)) {
        plan.lateAckAt = static_cast<std::uint32_t>(1 + random.Below(6));
    }
    if (random.OneIn(5)) {
        plan.repeatLastOfBlock = static_cast<std::uint32_t>(1 + random.Below(4));
    }
    if (random.OneIn(10)) {
        plan.floodBytes = static_cast<std::uint32_t>(100 * (1 + random.Below(20)));
    }
    plan.flashTime =
        std::chrono::milliseconds(random.OneIn(5) ? random.Below(3000) : random.Below(20));
    plan.verdictTime =
        std::chrono::milliseconds(random.OneIn(5) ? random.Below(3000) : random.Below(5));
    // The faults that end a conversation, in about a third of the sessions.
    switch (random.Below(24)) {
        case 0:
            plan.verdict = IdentVerdict::Fail;
            break;
        case 1:
            plan.verdict = IdentVerdict::DifferentMode;
            break;
        case 2:
            plan.eraseFailFrom = static_cast<std::uint32_t>(1 + random.Below(sections));
            break;
        case 3:
            plan.programFailFrom = static_cast<std::uint32_t>(1 + random.Below(sections));
            break;
        case 4:
        case 5:
            plan.silenceAt = static_cast<std::uint32_t>(1 + random.Below(random.OneIn(2) ? 8 : 60));
            break;
        case 6:
        case 7:
            plan.hangUpAt = static_cast<std::uint32_t>(1 + random.Below(random.OneIn(2) ? 8 : 60));
            break;
        case 8:
            plan.stopAt = std::chrono::milliseconds(random.Below(20000));
            break;
        case 9:
            plan.copyAnswer = CopyAnswer::Ignore;
            break;
        default:
            break;
    }
    if (plan.silenceAt == 1) {
        // A receiver that never announces itself: the tool waits until the user stops it.
        plan.silentAtConnect = true;
        plan.stopAt = std::chrono::milliseconds(30000 + random.Below(30000));
    }
    return plan;
}

bool FieldPlan::Benign() const {
    // An ACK carries no number: one that comes a unit late answers the unit after it,
    // and a NAK or a lost ACK behind it can then no longer be told from an answer.
    if (lateAckAt && (nakPercent > 0 || lostAckPercent > 0)) {
        return false;
    }
    return verdict == IdentVerdict::Accept && !eraseFailFrom && !programFailFrom && !silenceAt &&
           !hangUpAt && !hangUpAfterBytes && !stopAt && !silentAtConnect &&
           copyAnswer != CopyAnswer::Ignore && !repeatForeverAt;
}

std::string FieldPlan::Describe() const {
    const std::string_view upload = upload::UploadTypeName(type);
    std::string text = upload.empty() ? "download" : std::string(upload);
    const auto add = [&text](const char* name, auto value) {
        text += std::string(" ") + name + "=" + std::to_string(value);
    };
    add("sections", sections.size());
    add("tick", adapterTick.count());
    add("stray%", strayPercent);
    add("apart%", apartPercent);
    add("control-strays", strayControlBytes ? 1 : 0);
    add("repeat%", repeatPercent);
    add("lost-ack%", lostAckPercent);
    add("nak%", nakPercent);
    add("near-limit%", nearLimitPercent);
    add("merge%", mergePercent);
    add("copy", static_cast<int>(copyAnswer));
    add("first-seq", firstSequence);
    add("flash-ms", flashTime.count());
    add("verdict-ms", verdictTime.count());
    if (lateAckAt)
        add("late-ack", *lateAckAt);
    if (repeatLastOfBlock)
        add("repeat-last-of-block", *repeatLastOfBlock);
    if (floodBytes > 0)
        add("flood", floodBytes);
    if (verdict != IdentVerdict::Accept)
        add("verdict", static_cast<int>(verdict));
    if (eraseFailFrom)
        add("erase-fail", *eraseFailFrom);
    if (programFailFrom)
        add("program-fail", *programFailFrom);
    if (silenceAt)
        add("silence-at", *silenceAt);
    if (hangUpAt)
        add("hangup-at", *hangUpAt);
    if (hangUpAfterBytes)
        add("hangup-after-bytes", *hangUpAfterBytes);
    if (stopAt)
        add("stop-ms", stopAt->count());
    if (silentAtConnect)
        add("silent-at-connect", 1);
    return text;
}

}  // namespace korbalind::sim
