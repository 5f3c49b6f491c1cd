#include "sim/field_session.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "core/file.h"
#include "core/temp_file.h"
#include "core/user_interface.h"
#include "dld/header.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "link/units.h"
#include "runner/run_driver.h"
#include "sim/field_receiver.h"
#include "sim/virtual_port.h"
#include "upload/flash_blocks.h"

namespace korbalind::sim {
namespace {

using namespace std::chrono_literals;

// The longest the tool waits for one erase frame and one program frame together.
constexpr std::chrono::seconds kLongestFlashWait = std::chrono::minutes(30);
// A stop ends the session within this.
constexpr auto kStopGrace = 2s;

// Remembers the status line and nothing else of what a run shows.
class StatusWindow final : public SilentUserInterface {
  public:
    void SetStatus(std::string_view text) override {
        if (statuses.empty() || statuses.back() != text) {
            statuses.emplace_back(text);
        }
    }
    void AppendInfo(std::string_view) override { ++infos; }
    bool Confirm(std::string_view) override { return true; }
    std::vector<std::string> statuses;
    std::size_t infos = 0;
};

Bytes DownloadImage(const FieldPlan& plan) {
    dld::DownloadFileBuilder builder(dld::MakeSampleHeader());
    std::uint32_t address = 0xA0050000U;
    for (std::size_t i = 0; i < plan.sections.size(); ++i, address += 0x10000U) {
        if (plan.sections[i]) {
            builder.AddPayloadSection(dld::SeededBytes(*plan.sections[i], plan.seed + i), address);
        } else {
            builder.AddSection(dld::MakeSectionRecord(0, address), {});
        }
    }
    return builder.Finish();
}

// The conversations' steps in order, as far as the tool and the receiver can tell them
// apart: a failure text names one, the receiver is at one.
int StepRank(FieldStep step) {
    switch (step) {
        case FieldStep::Connect:
            return 0;
        case FieldStep::Header:
        case FieldStep::Verify:
            return 1;
        case FieldStep::Transfer:
        case FieldStep::Partition:
        case FieldStep::Blocks:
            return 2;
        case FieldStep::Erase:
            return 3;
        case FieldStep::Program:
            return 4;
        case FieldStep::Done:
            return 5;
    }
    return 0;
}

// The step a failure text names; -1 for a text that names none.
int NamedStep(const std::string& text, bool upload) {
    static constexpr std::array<std::pair<std::string_view, int>, 6> kTexts{{
        {"Connect failed!", 0},
        {"Ident check failed!", 1},
        {"Client receiver is different mode, not allow to upgrade SW.", 1},
        {"Transfer failed!", 2},
        {"Erase flash failed!", 3},
        {"Program flash failed!", 4},
    }};
    for (const auto& [failure, rank] : kTexts) {
        if (text == failure) {
            return upload && rank > 2 ? -1 : rank;
        }
    }
    return -1;
}

std::uint64_t Packets(std::uint64_t blockBytes) {
    return blockBytes / link::kPayloadSize + 1;
}

}  // namespace

std::string FieldVerdict::ReplayLine() const {
    return "korbalind-soak --seed " + std::to_string(seed);
}

std::chrono::seconds SessionBound(const FieldPlan& plan) {
    // Every unit may take all its attempts at the longest wait for an answer; a
    // silent receiver may hold the tool for the longest erase and program waits
    // (kLongestFlashWait); the flash and verdict times come on top.
    std::uint64_t units = 4;
    if (plan.type == 0) {
        for (const auto& section : plan.sections) {
            units += 1 + (section ? Packets(*section + 4) : 0);
        }
    } else {
        const auto blocks = upload::UploadBlockCount(plan.type);
        for (std::size_t b = 0; b < blocks && b < plan.blockLengths.size(); ++b) {
            units += 1 + Packets(plan.blockLengths[b] + 8);
        }
    }
    const auto perUnit = std::chrono::seconds(link::kUnitAttempts * 6);
    const auto flash = std::chrono::duration_cast<std::chrono::seconds>(
        2 * plan.flashTime * static_cast<std::int64_t>(plan.sections.size()));
    return std::chrono::seconds(120) + kLongestFlashWait +
           perUnit * static_cast<std::int64_t>(units) + flash +
           std::chrono::duration_cast<std::chrono::seconds>(plan.verdictTime);
}

FieldVerdict RunFieldSession(const FieldPlan& plan, const std::string& scratch,
                             const SessionOptions& options) {
    FieldVerdict verdict;
    verdict.seed = plan.seed;
    verdict.plan = plan.Describe();
    verdict.benign = plan.Benign();
    const auto fail = [&verdict](std::string what) {
        verdict.violations.push_back(std::move(what));
    };

    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    std::filesystem::create_directories(scratch, ignored);
    const bool upload = plan.type != 0;
    const std::string path = scratch + (upload ? "/upload.dld" : "/download.dld");
    const Bytes image = upload ? Bytes{} : DownloadImage(plan);
    dld::HeaderState header;
    if (!upload) {
        const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
        if (auto written = WriteWholeFile(path, bytes, true); !written) {
            fail("cannot write the download file: " + written.error());
            return verdict;
        }
        (void)dld::LoadHeader(path, header);
    } else if (!options.existingFile.empty()) {
        const std::string_view bytes(reinterpret_cast<const char*>(options.existingFile.data()),
                                     options.existingFile.size());
        (void)WriteWholeFile(path, bytes, true);
    }

    VirtualPort port;
    FieldReceiver receiver(port, plan, image);
    port.SetPeer(&receiver);
    port.SetBound(SessionBound(plan));
    if (plan.stopAt) {
        port.StopAt(port.Now() + *plan.stopAt);
    }
    const auto started = port.Now();
    if (options.trace) {
        port.SetTraceSink(
            [&](serial::Port::Direction direction, std::span<const std::uint8_t> bytes) {
                const auto us =
                    std::chrono::duration_cast<std::chrono::microseconds>(port.Now() - started);
                std::string line = std::to_string(us.count() / 1000) + "." +
                                   std::to_string(1000 + us.count() % 1000).substr(1) + " ms " +
                                   (direction == serial::Port::Direction::Sent ? "tool:" : "rcvr:");
                for (std::size_t i = 0; i < bytes.size() && i < 12; ++i) {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    line += ' ';
                    line += kHex[bytes[i] >> 4];
                    line += kHex[bytes[i] & 0xF];
                }
                if (bytes.size() > 12) {
                    line += " ... (" + std::to_string(bytes.size()) + " bytes)";
                }
                verdict.trace.push_back(std::move(line));
            });
    }
    StatusWindow window;
    RunDriver driver(port, window, header);
    driver.SetPause([](auto) {});
    RunRequest request;
    request.device = "virtual";
    request.type = static_cast<UpgradeType>(plan.type);
    request.file = path;
    request.passes = 1;
    request.replaceConfirmed = true;
    request.runId = "soak";
    if (!upload) {
        request.image = MemoryBytes(image);
    }
    const RunOutcome outcome = driver.Start(request);
    const auto ended = port.Now();

    verdict.virtualSeconds = std::chrono::duration<double>(ended - started).count();
    verdict.succeeded = outcome.end == RunEnd::PassesDone && outcome.passesSucceeded == 1;
    verdict.stopped = outcome.end == RunEnd::Stopped || outcome.passesStopped > 0;
    verdict.imitated = receiver.Imitated();
    // A scripted receiver may fall silent or hang up without its plan saying so.
    verdict.benign = verdict.benign && !receiver.FellSilent() && !receiver.Gone() &&
                     !receiver.LostWhereNothingRepeats();
    verdict.lastStatus = outcome.lastStatus;
    verdict.receiverStep = FieldStepName(receiver.Step());
    verdict.receiverNotes = receiver.Notes();
    verdict.statuses = window.statuses;
    verdict.infoLines = window.infos;
    const auto readBack = [](const std::string& file) {
        auto read = ReadWholeFile(file, 64U << 20);
        return read ? Bytes(read.value().bytes().begin(), read.value().bytes().end()) : Bytes{};
    };
    verdict.fileAfter = readBack(path);
    if (upload) {
        verdict.partial = readBack(path + ".partial");
    }

    // 1. Success only for what the receiver holds.
    if (verdict.succeeded) {
        if (!upload && (!receiver.Completed() || receiver.Image() != image)) {
            fail("success, but the receiver does not hold the image (it is at " +
                 verdict.receiverStep + ")");
        }
        if (upload) {
            auto written = ReadWholeFile(path, 64U << 20);
            const auto expected = receiver.UploadFile();
            const bool same = written && std::equal(written.value().bytes().begin(),
                                                    written.value().bytes().end(), expected.begin(),
                                                    expected.end());
            if (!same) {
                fail("success, but the file is not what the receiver sent");
            }
        }
    }
    // 2. Within its bound.
    if (port.BoundPassed()) {
        fail("did not end within " + std::to_string(SessionBound(plan).count()) +
             " s; last status \"" + verdict.lastStatus + "\"");
    } else if (plan.stopAt && ended - started > *plan.stopAt + kStopGrace) {
        fail("a stop did not end the session within 2 s");
    }
    // 3. A receiver that did everything right.
    if (verdict.benign && !verdict.imitated && !verdict.succeeded && !port.BoundPassed()) {
        fail("failed with \"" + verdict.lastStatus + "\" although the receiver only had faults " +
             "a tool must live with");
    }
    // 4. A failure names its step, and the receiver agrees.
    if (!verdict.succeeded && !port.BoundPassed()) {
        const int named = NamedStep(verdict.lastStatus, upload);
        const int at = StepRank(receiver.Step());
        if (verdict.stopped) {
            if (named >= 0) {
                fail("stopped, but the status line says \"" + verdict.lastStatus + "\"");
            }
        } else if (named < 0 && outcome.end == RunEnd::PortLost && at == 0) {
            // The line dropped before the receiver announced itself: the run says so.
        } else if (named < 0) {
            fail("failed with \"" + verdict.lastStatus + "\", which names no step");
        } else if (at > named + (verdict.imitated ? 5 : 1) || at < named - 1) {
            // A stray that imitated an answer (a NAK, say) may hold the tool back any
            // number of steps, never carry it ahead.
            // The receiver may be a step ahead (it moved on where the tool saw no proof)
            // or behind (it went away right after the unit that ended its step).
            fail("failed with \"" + verdict.lastStatus + "\" while the receiver is at " +
                 verdict.receiverStep);
        }
    }
    return verdict;
}

}  // namespace korbalind::sim
