// Long: the scripted sessions are one table, each row a bench case that must stay.
// The link by simulation: seeded field receivers on a virtual port and clock, and the
// conversations seen on benches as scripted sessions of the same engine. A session
// lasts milliseconds of CPU however long its silences are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "dld/sample.h"
#include "dld/section.h"
#include "sim/field_session.h"
#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::FieldPlan;
using sim::Outgoing;

// Seeds the suite runs every time; KORBALIND_SOAK_SEEDS asks for another count.
constexpr std::uint64_t kSuiteSeeds = 5000;
constexpr std::size_t kShownViolations = 20;

std::uint64_t SeedCount() {
    const char* asked = std::getenv("KORBALIND_SOAK_SEEDS");
    return asked != nullptr ? std::strtoull(asked, nullptr, 10) : kSuiteSeeds;
}

TEST(SoakTest, FixedSeedsHoldEveryProperty) {
    test::ScratchDir dir;
    std::vector<std::string> violated;
    std::uint64_t succeeded = 0;
    const std::uint64_t seeds = SeedCount();
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        const auto verdict = sim::RunFieldSession(sim::DrawPlan(seed), dir.Path("session"));
        succeeded += verdict.succeeded ? 1 : 0;
        if (!verdict.violations.empty()) {
            violated.push_back(verdict.violations.front() + " | replay: " + verdict.ReplayLine());
        }
    }
    std::string shown;
    for (std::size_t i = 0; i < violated.size() && i < kShownViolations; ++i) {
        shown += violated[i] + "\n";
    }
    EXPECT_TRUE(violated.empty()) << violated.size() << " of " << seeds
                                  << " sessions violated a property, among them:\n"
                                  << shown;
    // The draw must keep reaching the end of a conversation, not only its faults.
    EXPECT_GT(succeeded, seeds / 3);
}

TEST(SoakTest, TheSameSeedGivesTheSameSessionByteForByte) {
    test::ScratchDir dir;
    sim::SessionOptions traced;
    traced.trace = true;
    for (const std::uint64_t seed : {7U, 22U, 182U, 2063U}) {
        const auto first = sim::RunFieldSession(sim::DrawPlan(seed), dir.Path("a"), traced);
        const auto again = sim::RunFieldSession(sim::DrawPlan(seed), dir.Path("b"), traced);
        EXPECT_EQ(first.trace, again.trace) << "seed " << seed;
        EXPECT_EQ(first.statuses, again.statuses) << "seed " << seed;
        EXPECT_FALSE(first.trace.empty());
    }
}

// Seeds beyond the suite's range that once broke a property, kept as they replay.
TEST(SoakTest, SeedsThatOnceViolatedHold) {
    test::ScratchDir dir;
    // 417986, 5054476: the field receiver took the tool's ACK of a record it had sent
    // twice for the ACK of the unit that was still to leave it (1169009: still on the
    // line), and ran one unit ahead.
    // 288754: a stray 02 FD in front of a block's first packet read as a packet whose
    // checksum held, and the tool wrote it; 20025725 the same with 02 FD 02. 9065468: 22 18 5D 06
    // after the whole flash's first partition packet; the ACK behind what might grow into a record
    // was never taken.
    for (const std::uint64_t seed : {417986U, 5054476U, 1169009U, 288754U, 20025725U, 9065468U}) {
        const auto verdict = sim::RunFieldSession(sim::DrawPlan(seed), dir.Path("session"));
        EXPECT_TRUE(verdict.violations.empty())
            << (verdict.violations.empty() ? "" : verdict.violations.front())
            << " | replay: " << verdict.ReplayLine();
    }
}

// ---- scripted sessions ----

FieldPlan Quiet(std::uint8_t type, std::vector<std::optional<std::uint32_t>> sections = {3000}) {
    FieldPlan plan;
    plan.seed = 11;
    plan.type = type;
    plan.sections = std::move(sections);
    plan.blockLengths.assign(130, 40);
    return plan;
}

void Prefix(Outgoing& out, Bytes strays) {
    out.bytes.insert(out.bytes.begin(), strays.begin(), strays.end());
}

enum class Expect { Success, Failure, Stopped };

struct ScriptCase {
    const char* name;
    std::function<FieldPlan()> plan;
    Expect expect;
    const char* lastStatus;  // empty: not checked
    std::chrono::seconds within;
    // The information log stays short however many strays come (0: not checked).
    std::size_t mostInfoLines = 0;
    friend void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
};

class ScriptedSessionTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedSessionTest, EndsAsTheReceiverKnowsIt) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    sim::SessionOptions options;
    options.trace = true;
    const auto verdict = sim::RunFieldSession(c.plan(), dir.Path("session"), options);
    std::string story;
    for (const auto& line : verdict.trace) {
        story += line + "\n";
    }
    for (const auto& line : verdict.receiverNotes) {
        story += "receiver " + line + "\n";
    }
    for (const auto& line : verdict.violations) {
        ADD_FAILURE() << line << "\n" << story;
    }
    EXPECT_EQ(verdict.succeeded, c.expect == Expect::Success) << verdict.lastStatus << "\n"
                                                              << story;
    EXPECT_EQ(verdict.stopped, c.expect == Expect::Stopped) << verdict.lastStatus;
    if (*c.lastStatus != '\0') {
        EXPECT_EQ(verdict.lastStatus, c.lastStatus) << story;
    }
    EXPECT_LT(verdict.virtualSeconds, static_cast<double>(c.within.count())) << story;
    if (c.mostInfoLines > 0) {
        EXPECT_LE(verdict.infoLines, c.mostInfoLines);
    }
}

FieldPlan LastPacketAckBehindAStray(std::vector<std::optional<std::uint32_t>> sections,
                                    bool merged) {
    auto plan = Quiet(0, std::move(sections));
    plan.mergePercent = merged ? 100 : 0;
    plan.shape = [](Outgoing& out) {
        if (out.lastPacket && (out.what == "packet-ack" || out.what == "ack+erase")) {
            Prefix(out, {0x55});
        }
    };
    return plan;
}

FieldPlan HeaderAnswerBehind(std::uint8_t stray) {
    auto plan = Quiet(0);
    plan.mergePercent = 100;
    plan.shape = [stray](Outgoing& out) {
        if (out.what == "ack+verdict") {
            Prefix(out, {stray});
        }
    };
    return plan;
}

FieldPlan StrayStxBefore(std::string_view what, std::uint32_t nth,
                         std::vector<std::optional<std::uint32_t>> sections) {
    auto plan = Quiet(0, std::move(sections));
    plan.shape = [what, nth, seen = std::uint32_t{0}](Outgoing& out) mutable {
        if (out.what == what && ++seen == nth) {
            Prefix(out, {0x02});
        }
    };
    return plan;
}

FieldPlan UploadHeaderBehindNoise(Bytes noise, bool apart) {
    auto plan = Quiet(2);
    plan.shape = [noise, apart, done = false](Outgoing& out) mutable {
        if (out.what == "header" && !done) {
            done = true;
            if (apart) {
                out.apartBefore = noise;
            } else {
                Prefix(out, noise);
            }
        }
    };
    return plan;
}

Bytes NoiseOf79() {
    Bytes noise = dld::SeededBytes(79, 3);
    noise[0] = 0x12;
    noise[17] = 0x11;  // a header marker inside the noise
    return noise;
}

FieldPlan SilentAt(std::uint8_t type, std::string_view what) {
    auto plan = Quiet(type, {3000, 3000, 3000});
    plan.shape = [what](Outgoing& out) { out.silence = out.what == what; };
    return plan;
}

[[maybe_unused]] FieldPlan SilentAfterPackets(std::uint8_t type, std::uint32_t packets) {
    auto plan = Quiet(type, {12000});
    plan.blockLengths.assign(130, 12000);
    plan.shape = [type, packets](Outgoing& out) {
        const bool packetStep = type == 0 ? out.what == "packet-ack" : out.what == "packet";
        out.silence = packetStep && out.packets > packets;
    };
    return plan;
}

INSTANTIATE_TEST_SUITE_P(
    Field, ScriptedSessionTest,
    ::testing::Values(
        // The ACK of the last data packet behind a stray byte in one read, with the erase
        // and program frames apart or in the same write, with one section or three.
        ScriptCase{"LastPacketAckBehindAStray",
                   [] {
                       return LastPacketAckBehindAStray({3000, 100, 2040}, false);
                   },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"LastPacketAckAndEveryFrameInOneWrite",
                   [] {
                       return LastPacketAckBehindAStray({3000, 100, 2040}, true);
                   },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"LastPacketAckBehindAStrayOneSection",
                   [] { return LastPacketAckBehindAStray({3000}, false); }, Expect::Success,
                   "Update Success!", 60s},
        // The header's ACK and the verdict in one read behind a stray STX or noise.
        ScriptCase{"HeaderAnswerBehindAStrayStx", [] { return HeaderAnswerBehind(0x02); },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"HeaderAnswerBehindNoise", [] { return HeaderAnswerBehind(0x55); },
                   Expect::Success, "Update Success!", 60s},
        // A one-packet section through a 16 ms adapter: 00 06 in one tick after its packet.
        ScriptCase{"OnePacketSectionAckBehindAZero",
                   [] {
                       auto plan = Quiet(0, {100, 3000});
                       plan.adapterTick = 16ms;
                       plan.shape = [](Outgoing& out) {
                           if (out.what == "packet-ack" && out.packets == 1) {
                               Prefix(out, {0x00});
                           }
                       };
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // A stray STX in front of a status frame: a refusal, the connect, an erase frame,
        // the second of three program frames.
        ScriptCase{"RefusalBehindAStrayStx",
                   [] {
                       auto plan = StrayStxBefore("verdict", 1, {3000});
                       plan.verdict = sim::IdentVerdict::Fail;
                       return plan;
                   },
                   Expect::Failure, "Ident check failed!", 60s},
        ScriptCase{"ConnectBehindAStrayStx", [] { return StrayStxBefore("connect", 1, {3000}); },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"EraseFrameBehindAStrayStx", [] { return StrayStxBefore("erase", 1, {3000}); },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"SecondProgramFrameBehindAStrayStx",
                   [] {
                       return StrayStxBefore("program", 2, {3000, 3000, 3000});
                   },
                   Expect::Success, "Update Success!", 60s},
        // The upload header behind 79 bytes of noise, or behind one stray 0x11.
        ScriptCase{"UploadHeaderBehind79BytesOfNoise",
                   [] { return UploadHeaderBehindNoise(NoiseOf79(), false); }, Expect::Success,
                   "Update Success!", 60s},
        ScriptCase{"UploadHeaderAfter79BytesOfNoiseApart",
                   [] { return UploadHeaderBehindNoise(NoiseOf79(), true); }, Expect::Success,
                   "Update Success!", 60s},
        ScriptCase{"UploadHeaderBehindAStray11",
                   [] { return UploadHeaderBehindNoise({0x11}, false); }, Expect::Success,
                   "Update Success!", 60s},
        ScriptCase{"UploadHeaderAfterAStray11Apart",
                   [] { return UploadHeaderBehindNoise({0x11}, true); }, Expect::Success,
                   "Update Success!", 60s},
        // The partition info's ACK behind noise, with the first record in the same read.
        ScriptCase{"PartitionAckBehindNoiseWithTheFirstRecord",
                   [] {
                       auto plan = Quiet(2);
                       plan.adapterTick = 16ms;
                       plan.shape = [](Outgoing& out) {
                           if (out.what == "partition-ack") {
                               Prefix(out, {0x55});
                           }
                       };
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // The last packet of a block sent again, as if the tool's ACK was lost.
        ScriptCase{"UploadLastPacketOfABlockAgain",
                   [] {
                       auto plan = Quiet(2);
                       plan.blockLengths.assign(130, 3000);
                       plan.repeatLastOfBlock = 1;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"UploadDataLastPacketOfABlockAgain",
                   [] {
                       auto plan = Quiet(1);
                       plan.blockLengths.assign(130, 3000);
                       plan.repeatLastOfBlock = 1;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // Waits that must end: the verdict, the erase and the program waits, and an upload
        // whose receiver repeats one packet 20,000 times.
        ScriptCase{"SilenceAtTheVerdict", [] { return SilentAt(0, "verdict"); }, Expect::Failure,
                   "", 600s},
        ScriptCase{"SilenceAtTheErase", [] { return SilentAt(0, "erase"); }, Expect::Failure,
                   "Erase flash failed!", 700s},
        ScriptCase{"SilenceAtTheProgram", [] { return SilentAt(0, "program"); }, Expect::Failure,
                   "Program flash failed!", 1300s},
        ScriptCase{"EndlessRepeatOfOnePacket",
                   [] {
                       auto plan = Quiet(2);
                       plan.blockLengths.assign(130, 3000);
                       plan.repeatForeverAt = 2;
                       return plan;
                   },
                   Expect::Failure, "Transfer failed!", 600s},
        // The header's ACK late: the header goes again, and the receiver answers its copy
        // with the ACK and the verdict again, which come while the tool waits for erase
        // frames (soak seeds 55129, 69126).
        ScriptCase{"VerdictAgainWhileErasing",
                   [] {
                       auto plan = Quiet(0, {std::nullopt});
                       plan.lateAckAt = 1;
                       plan.verdictTime = 380ms;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // A flood of stray ACKs while the receiver erases.
        ScriptCase{"FloodOfStrayAcksWhileErasing",
                   [] {
                       auto plan = Quiet(0, {3000});
                       plan.floodBytes = 192600;
                       plan.strayControlBytes = true;
                       plan.flashTime = 2000ms;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s, 20},
        // Block numbers that wrap from 255 to 0.
        ScriptCase{"SequenceNumbersWrap",
                   [] {
                       auto plan = Quiet(1);
                       plan.blockLengths.assign(130, 12000);
                       plan.firstSequence = 250;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // The same with one section, and with a receiver that ignores copies: the erase
        // frames prove the ACK, so no copy of the last packet is ever due.
        ScriptCase{"LastPacketAckAndEveryFrameInOneWriteOneSection",
                   [] { return LastPacketAckBehindAStray({3000}, true); }, Expect::Success,
                   "Update Success!", 60s},
        ScriptCase{"LastPacketAckBehindAStrayCopiesIgnored",
                   [] {
                       auto plan = LastPacketAckBehindAStray({3000, 100, 2040}, false);
                       plan.copyAnswer = sim::CopyAnswer::Ignore;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"LastPacketAckAndEveryFrameInOneWriteCopiesIgnored",
                   [] {
                       auto plan = LastPacketAckBehindAStray({3000}, true);
                       plan.copyAnswer = sim::CopyAnswer::Ignore;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // 02 02 06 01 03 through a 16 ms adapter; the 2nd of three program frames behind
        // a stray STX with every frame in one write.
        ScriptCase{"EraseFrameBehindAStrayStxThroughUsbAdapter",
                   [] {
                       auto plan = StrayStxBefore("erase", 1, {3000});
                       plan.adapterTick = 16ms;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"SecondProgramFrameBehindAStrayStxFramesInOneWrite",
                   [] {
                       auto plan = StrayStxBefore("program", 2, {3000, 3000, 3000});
                       plan.mergePercent = 100;
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // A late ACK whose copy's ACK comes after the settle, while the next packet is
        // still on the wire.
        ScriptCase{"CopyAckWhileTheNextPacketIsOnTheWire",
                   [] {
                       auto plan = Quiet(0, {4000, 4000, 4000});
                       plan.lateAckAt = 4;
                       plan.shape = [](Outgoing& out) {
                           if (out.what == "copy-ack") {
                               out.delay = 40ms;
                           }
                       };
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        ScriptCase{"UploadCopyAckWhileTheNextUnitIsOnTheWire",
                   [] {
                       auto plan = Quiet(2);
                       plan.blockLengths.assign(130, 3000);
                       plan.lateAckAt = 1;
                       plan.shape = [](Outgoing& out) {
                           if (out.what == "copy-ack") {
                               out.delay = 40ms;
                           }
                       };
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // The whole flash's first partition packet goes once; its lost ACK fails the
        // request after ten waits, naming the step.
        ScriptCase{"WholeFlashFirstPartitionAckLost",
                   [] {
                       auto plan = Quiet(5);
                       plan.lostAckPercent = 100;  // the first ACK the receiver owes is that
                       return plan;
                   },
                   Expect::Failure, "Transfer failed!", 60s},
        // A valid record where a packet belongs (the next block's, sent early): it is
        // no packet and no record of this block; the packet asked for again is taken.
        ScriptCase{"NextBlocksRecordWhileAPacketIsDue",
                   [] {
                       auto plan = Quiet(2);
                       plan.blockLengths.assign(130, 3000);
                       plan.shape = [done = false](Outgoing& out) mutable {
                           if (out.what == "packet" && out.packets == 2 && !done) {
                               done = true;
                               const auto record = dld::MakeSectionRecord(3000, 0xA0060000);
                               out.bytes.assign(record.begin(), record.end());
                           }
                       };
                       return plan;
                   },
                   Expect::Success, "Update Success!", 60s},
        // A stop while the receiver erases.
        ScriptCase{"StopWhileErasing",
                   [] {
                       auto plan = Quiet(0, {3000});
                       plan.flashTime = 5000ms;
                       plan.stopAt = 2000ms;
                       return plan;
                   },
                   Expect::Stopped, "", 10s}),
    test::CaseName());

// ---- floods, answers at each limit, a hang-up at every byte ----

struct StepCase {
    const char* name;
    std::uint8_t type;
    const char* what;  // the unit the receiver sends at that step
    friend void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }
};

FieldPlan StepPlan(std::uint8_t type) {
    auto plan = type == 0 ? Quiet(0, {3000, 100, 2040}) : Quiet(type);
    if (type != 0) {
        plan.blockLengths.assign(130, 3000);
    }
    return plan;
}

std::string Story(const sim::FieldVerdict& verdict) {
    std::string story;
    for (std::size_t i = 0; i < verdict.trace.size() && i < 80; ++i) {
        story += verdict.trace[i] + "\n";
    }
    for (const auto& line : verdict.receiverNotes) {
        story += "receiver " + line + "\n";
    }
    return story;
}

class StepFaultTest : public ::testing::TestWithParam<StepCase> {};

// 4 kB of noise that holds no unit's lead byte, in a write of its own before the first
// unit of that step: the step still goes through.
TEST_P(StepFaultTest, FloodBeforeTheStepIsNoise) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    auto plan = StepPlan(c.type);
    plan.shape = [what = std::string(c.what), done = false](Outgoing& out) mutable {
        if (out.what == what && !done) {
            done = true;
            static constexpr std::uint8_t kNoise[] = {0x55, 0x00, 0xAA, 0x33, 0xFF, 0x7E};
            for (std::size_t i = 0; i < 4096; ++i) {
                out.apartBefore.push_back(kNoise[i % sizeof kNoise]);
            }
        }
    };
    sim::SessionOptions options;
    options.trace = true;
    const auto verdict = sim::RunFieldSession(plan, dir.Path("session"), options);
    for (const auto& line : verdict.violations) {
        ADD_FAILURE() << line << "\n" << Story(verdict);
    }
    EXPECT_TRUE(verdict.succeeded) << verdict.lastStatus << "\n" << Story(verdict);
}

// The step's answer 1 ms inside its limit, at it, and 1 ms beyond: inside it is taken;
// beyond, the unit goes again (or is asked for again) and the copy's answer is taken. A
// receiver that keeps to the conversation succeeds at every offset.
TEST_P(StepFaultTest, AnswerAtTheLimitPlusOrMinusOneMillisecond) {
    const auto& c = GetParam();
    const std::string what = c.what;
    // The tool's wait for this unit.
    const auto limit = c.type == 0                            ? 5000ms
                       : what == "header" || what == "record" ? 1001ms
                       : what == "packet"                     ? 501ms
                                                              : 5000ms;
    if (c.type == 0 &&
        (what == "connect" || what == "verdict" || what == "erase" || what == "program")) {
        GTEST_SKIP() << "no limit of 5 s at this step";
    }
    for (const auto offset : {-1ms, 0ms, 1ms}) {
        test::ScratchDir dir;
        auto plan = StepPlan(c.type);
        plan.shape = [what, delay = limit + offset, done = false](Outgoing& out) mutable {
            if (out.what == what && !done) {
                done = true;
                out.delay = delay;
            }
        };
        sim::SessionOptions options;
        options.trace = true;
        const auto verdict = sim::RunFieldSession(plan, dir.Path("session"), options);
        for (const auto& line : verdict.violations) {
            ADD_FAILURE() << offset.count() << " ms: " << line << "\n" << Story(verdict);
        }
        EXPECT_TRUE(verdict.succeeded) << offset.count() << " ms: " << verdict.lastStatus << "\n"
                                       << Story(verdict);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFaultTest,
                         ::testing::Values(StepCase{"DownloadConnect", 0, "connect"},
                                           StepCase{"DownloadHeaderAck", 0, "header-ack"},
                                           StepCase{"DownloadVerdict", 0, "verdict"},
                                           StepCase{"DownloadRecordAck", 0, "record-ack"},
                                           StepCase{"DownloadPacketAck", 0, "packet-ack"},
                                           StepCase{"DownloadErase", 0, "erase"},
                                           StepCase{"DownloadProgram", 0, "program"},
                                           StepCase{"UploadHeader", 2, "header"},
                                           StepCase{"UploadPartitionAck", 2, "partition-ack"},
                                           StepCase{"UploadRecord", 2, "record"},
                                           StepCase{"UploadPacket", 2, "packet"},
                                           StepCase{"WholeFlashPartitionAck", 5, "partition-ack"}),
                         test::CaseName());

// A short session cut off after every number of bytes the receiver sends: never a
// success unless all arrived, always within its bound, a failure naming its step.
TEST(HangUpTest, AtEveryByteOfAShortDownload) {
    test::ScratchDir dir;
    const auto whole = sim::RunFieldSession(Quiet(0, {100}), dir.Path("whole"));
    ASSERT_TRUE(whole.succeeded) << whole.lastStatus;
    // connect, header ACK, verdict, record ACK, packet ACK, erase, program
    constexpr std::size_t kBytes = 4 + 1 + 4 + 1 + 1 + 4 + 4;
    for (std::size_t cut = 0; cut < kBytes; ++cut) {
        auto plan = Quiet(0, {100});
        plan.hangUpAfterBytes = cut;
        sim::SessionOptions options;
        options.trace = true;
        const auto verdict = sim::RunFieldSession(plan, dir.Path("session"), options);
        for (const auto& line : verdict.violations) {
            ADD_FAILURE() << "cut after " << cut << " bytes: " << line << "\n" << Story(verdict);
        }
        EXPECT_FALSE(verdict.succeeded)
            << "cut after " << cut << " bytes: " << verdict.lastStatus << "\n"
            << Story(verdict);
    }
}

// An ACK late by a unit, and the copy's ACK delayed from 0 to 120 ms behind the copy:
// it comes in the settle, or while the tool's next unit is on the wire, or after it.
TEST(LateAckTest, CopyAnswerAtAnyTimeAroundTheNextUnit) {
    test::ScratchDir dir;
    for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{2}}) {
        for (std::uint32_t unit = 1; unit <= 6; ++unit) {
            for (int delay = 0; delay <= 120; delay += 5) {
                auto plan = StepPlan(type);
                plan.lateAckAt = unit;
                plan.shape = [delay](Outgoing& out) {
                    if (out.what == "copy-ack") {
                        out.delay = std::chrono::milliseconds(delay);
                    }
                };
                sim::SessionOptions options;
                options.trace = true;
                const auto verdict = sim::RunFieldSession(plan, dir.Path("session"), options);
                const std::string where = "type " + std::to_string(type) + ", unit " +
                                          std::to_string(unit) + ", " + std::to_string(delay) +
                                          " ms: ";
                for (const auto& line : verdict.violations) {
                    ADD_FAILURE() << where << line << "\n" << Story(verdict);
                }
                EXPECT_TRUE(verdict.succeeded) << where << verdict.lastStatus;
            }
        }
    }
}

// ---- the fault matrix's rows that wait out a receiver's silence or a late ACK ----

struct MatrixCase {
    const char* name;
    std::function<FieldPlan()> plan;
    bool succeeds;
    const char* lastStatus;
    std::chrono::seconds bound;  // the run ends within this
    friend void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }
};

FieldPlan MatrixDownload() {
    return Quiet(0, {4000, 4000, 4000});
}
FieldPlan MatrixUpload(std::uint8_t type = 2) {
    auto plan = Quiet(type);
    plan.blockLengths.assign(130, 12000);
    return plan;
}
// Falls silent at the first unit of this kind it would send, or after that many packets.
std::function<FieldPlan()> Silent(FieldPlan (*make)(), std::string_view what,
                                  std::uint32_t afterPackets = 0) {
    return [make, what, afterPackets] {
        auto plan = make();
        plan.shape = [what, afterPackets](Outgoing& out) {
            out.silence = out.what == what && (afterPackets == 0 || out.packets > afterPackets);
        };
        return plan;
    };
}
std::function<FieldPlan()> LateAck(FieldPlan (*make)(), std::uint32_t unit,
                                   std::chrono::milliseconds tick) {
    return [make, unit, tick] {
        auto plan = make();
        plan.lateAckAt = unit;
        plan.adapterTick = tick;
        return plan;
    };
}
FieldPlan WholeFlash() {
    return Quiet(5);
}
FieldPlan DefaultUpload() {
    return MatrixUpload(2);
}

class MatrixSessionTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MatrixSessionTest, EndsCleanlyAndKeepsFilesSafe) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const FieldPlan plan = c.plan();
    sim::SessionOptions options;
    options.trace = true;
    const Bytes old = dld::MakeSampleImage(1, 300, 9);  // what the user had under OUT
    if (plan.type != 0) {
        options.existingFile = old;
    }
    const auto verdict = sim::RunFieldSession(plan, dir.Path("session"), options);
    for (const auto& line : verdict.violations) {
        ADD_FAILURE() << line;
    }
    EXPECT_EQ(verdict.succeeded, c.succeeds) << verdict.lastStatus;
    EXPECT_EQ(verdict.lastStatus, c.lastStatus);
    std::string story;
    for (std::size_t i = 0; i < verdict.trace.size() && i < 60; ++i) {
        story += verdict.trace[i] + "\n";
    }
    EXPECT_LT(verdict.virtualSeconds, static_cast<double>(c.bound.count())) << story;
    if (plan.type == 0) {
        return;
    }
    if (c.succeeds) {
        ASSERT_GE(verdict.fileAfter.size(), dld::kHeaderSize);
        dld::DownloadHeader header;
        std::copy_n(verdict.fileAfter.begin(), dld::kHeaderSize, header.bytes.begin());
        EXPECT_EQ(header.TotalSize(), verdict.fileAfter.size());
        EXPECT_TRUE(header.ChecksumValid());
        return;
    }
    EXPECT_EQ(verdict.fileAfter, old) << "a failed upload replaced the user's file";
    if (!verdict.partial.empty()) {
        ASSERT_GE(verdict.partial.size(), dld::kHeaderSize);
        EXPECT_EQ(Bytes(verdict.partial.begin() + 61, verdict.partial.begin() + 64),
                  (Bytes{0, 0, 0}))
            << "a partial file must not carry a total size";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, MatrixSessionTest,
    ::testing::Values(
        MatrixCase{"DownloadHeaderSilence", Silent(MatrixDownload, "header-ack"), false,
                   "Ident check failed!", 70s},
        MatrixCase{"DownloadSectionsSilence", Silent(MatrixDownload, "record-ack"), false,
                   "Transfer failed!", 70s},
        MatrixCase{"DownloadSilenceMidSection", Silent(MatrixDownload, "packet-ack", 2), false,
                   "Transfer failed!", 70s},
        MatrixCase{"DownloadLateAck", LateAck(MatrixDownload, 4, 0ms), true, "Update Success!",
                   25s},
        MatrixCase{"DownloadLateAckThroughUsbAdapter", LateAck(MatrixDownload, 4, 16ms), true,
                   "Update Success!", 25s},
        MatrixCase{"UploadHeaderSilence", Silent(DefaultUpload, "header"), false,
                   "Ident check failed!", 30s},
        MatrixCase{"UploadPartitionSilence", Silent(DefaultUpload, "partition-ack"), false,
                   "Transfer failed!", 70s},
        MatrixCase{"UploadBlocksSilence", Silent(DefaultUpload, "record"), false,
                   "Transfer failed!", 30s},
        MatrixCase{"UploadSilenceMidBlock", Silent(DefaultUpload, "packet", 30), false,
                   "Transfer failed!", 30s},
        MatrixCase{"UploadLateAck", LateAck(DefaultUpload, 1, 0ms), true, "Update Success!", 25s},
        MatrixCase{"UploadLateAckThroughUsbAdapter", LateAck(DefaultUpload, 1, 16ms), true,
                   "Update Success!", 25s},
        // The whole flash's partition info goes in two packets; the ACK of the last is late.
        MatrixCase{"WholeFlashPartitionInfoAcknowledgedLate", LateAck(WholeFlash, 2, 0ms), true,
                   "Update Success!", 60s}),
    test::CaseName());

}  // namespace
}  // namespace korbalind
