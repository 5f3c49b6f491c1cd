/*
 * Plays one receiver after another on the simulated wire: each announces itself until the tool
 * answers with a start frame, then a download or upload conversation runs and its outcome is
 * stored. Create has to succeed before Run, because a wire without its pseudo-terminal counts as
 * hung up and Run would return at once. The options in force are chosen anew for each receiver,
 * while the upload header and the flashed blocks carry over from one to the next. Fault helpers
 * report true when they have ended the conversation, and the sending helpers add configured noise
 * around otherwise normal units.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <array>
#include <thread>

#include "core/file.h"
#include "dld/crc32.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "link/units.h"
#include "sim/simulator_parts.h"

namespace korbalind::sim {

using namespace detail;

// log_ is read without mutex_, so SetLog belongs before Run starts on another thread.
void Simulator::Log(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

// Logs before taking mutex_, so a log callback may itself call Sessions without deadlocking.
void Simulator::Record(Session session) {
    Log(std::string(session.completed ? "conversation complete" : "conversation ended") +
        (session.note.empty() ? "" : ": " + session.note));
    std::lock_guard lock(mutex_);
    sessions_.push_back(std::move(session));
}

// Returns a copy made under the lock, so the caller can go through it while Run appends further
// sessions.
std::vector<Session> Simulator::Sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

// Resets only the faults member: settings beside it, such as oddFrameEnd, burst or the baud rate,
// still hold for the healthy receiver.
SimOptions WithoutFaults(const SimOptions& options) {
    SimOptions healthy = options;
    healthy.faults = Faults{};
    return healthy;
}

void Simulator::Run() {
    std::uint32_t served = 0;
    while (!wire_.stopped() && !wire_.hungUp() &&
           (options_.receivers == 0 || served < options_.receivers)) {
        // With faultyReceivers at 2, served values 0 and 1 get the configured faults and 2 onwards
        // gets none. Starting from configured_ each time keeps one receiver's choice from
        // affecting the next.
        options_ = configured_.faultyReceivers == 0 || served < configured_.faultyReceivers
                       ? configured_
                       : WithoutFaults(configured_);
        if (options_.faults.hangUpAt == Phase::Connect) {
            // Long enough for the tool to have opened the line and be waiting on it.
            std::this_thread::sleep_for(1s);
            PhaseFault(Phase::Connect);
            break;
        }
        if (options_.faults.silenceAt == Phase::Connect) {
            // A receiver that never announces itself: only a stop ends this.
            while (!wire_.stopped())
                std::this_thread::sleep_for(20ms);
            break;
        }
        // An unanswered announcement does not raise served, so the loop announces again as the
        // same receiver with the same faults.
        const Start start = Announce();
        if (start == Start::None) {
            continue;
        }
        // State of a single conversation: left over, it would make the new receiver behave as if
        // the last one's exchange were still going on.
        nakDone_ = badDone_ = repeatDone_ = damageDone_ = lateDone_ = false;
        lastPacket_.clear();
        partitionInfo_.clear();
        Session session;
        if (start == Start::Download) {
            ServeDownload(session);
        } else {
            ServeUpload(session);
        }
        const bool completed = session.completed;
        Record(std::move(session));
        ++served;
        // After a broken conversation the tool may still be sending. Half a second of silence,
        // with whatever arrives thrown away, keeps those bytes from being read as the answer to
        // the next announcement.
        if (!completed && !wire_.hungUp()) {
            wire_.WaitQuiet(500ms);
        }
        // A receiver restarts after its flash is written; its next announcement must not
        // reach the tool together with the last program frame.
        std::this_thread::sleep_for(100ms);
    }
}

Simulator::Start Simulator::Announce() {
    wire_.Discard();
    // The tool purges its input when it opens the port, so the receiver keeps
    // announcing itself until it is answered.
    if (!SendFrame(0x01, 0x00)) {
        return Start::None;
    }
    const auto deadline = std::chrono::steady_clock::now() + 250ms;
    Bytes frame;
    while (std::chrono::steady_clock::now() < deadline) {
        const int first = wire_.Peek(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (first < 0) {
            break;
        }
        // Peek leaves the byte in place, and a Receive that times out takes nothing. Either way
        // exactly one byte is dropped before the scan resumes: a stray 0x41 ahead of a start frame
        // costs one pass, and the next pass reads the frame whole.
        if (first != link::kStx || !wire_.Receive(4, frame, 100ms)) {
            wire_.Receive(1, frame, 0ms);
            continue;
        }
        if (frame[1] == 0x0B) {
            Log("start-download frame received");
            return Start::Download;
        }
        if (frame[1] == 0x0A) {
            Log("start-upload frame received");
            return Start::Upload;
        }
    }
    return Start::None;
}

std::array<std::uint8_t, 4> Simulator::Frame(std::uint8_t command, std::uint8_t result) const {
    return {link::kStx, command, result, options_.oddFrameEnd ? kOddFrameEnd : link::kEtx};
}

void Simulator::AppendUnit(Bytes& out, std::span<const std::uint8_t> unit) const {
    out.insert(out.end(), unit.begin(), unit.end());
    if (options_.faults.noiseAfterUnits) {
        out.insert(out.end(), kGarbageFrame.begin(), kGarbageFrame.end());
    }
}

bool Simulator::SendUnit(std::span<const std::uint8_t> unit) {
    Bytes bytes;
    AppendUnit(bytes, unit);
    return wire_.Send(bytes);
}

// The garbage must be taken by the tool before the real frame goes out, or both could arrive in a
// single read. Its own send result is ignored because a stopped or closed line makes SendUnit fail
// as well.
bool Simulator::SendFrame(std::uint8_t command, std::uint8_t result) {
    if (options_.faults.garbage) {
        wire_.Send(kGarbageFrame);
        wire_.WaitTaken();
    }
    return SendUnit(Frame(command, result));
}

// The stray byte and the ACK go out in one Send, with no wait between them as there is after the
// garbage byte. That path bypasses SendUnit, so no noise follows the ACK.
bool Simulator::SendControl(std::uint8_t byte) {
    if (options_.faults.garbage) {
        const std::array<std::uint8_t, 1> noise{0x41};
        wire_.Send(noise);
        wire_.WaitTaken();
    }
    if (byte == link::kAck && options_.faults.strayBeforeAck) {
        const std::array<std::uint8_t, 2> both{*options_.faults.strayBeforeAck, byte};
        return wire_.Send(both);
    }
    return SendUnit(std::array<std::uint8_t, 1>{byte});
}

// Only the length of the copy is checked, not its content. If it does not arrive in full, no
// second ACK is sent and the bytes stay buffered for the next read. Peek serves as a delay that
// ends early when the next unit starts, and leaves that unit untouched.
void Simulator::AcknowledgeCopy(std::size_t size) {
    Bytes copy;
    if (!wire_.Receive(size, copy, kAnswerTimeout)) {
        return;
    }
    // A slow receiver: the tool, which took the late ACK for the copy's, has sent its
    // next unit by the time this one comes.
    (void)wire_.Peek(kCopyAckDelay);
    Log("the copy sent after the late ACK came: ACK again");
    SendControl(link::kAck);
}

std::optional<Phase> PhaseNamed(const std::string& name) {
    static const std::pair<const char*, Phase> kNames[] = {{"connect", Phase::Connect},
                                                           {"header", Phase::Header},
                                                           {"ident", Phase::Ident},
                                                           {"sections", Phase::Sections},
                                                           {"erase", Phase::Erase},
                                                           {"program", Phase::Program},
                                                           {"upload-header", Phase::UploadHeader},
                                                           {"partition", Phase::Partition},
                                                           {"blocks", Phase::Blocks}};
    for (const auto& [text, phase] : kNames) {
        if (name == text)
            return phase;
    }
    return std::nullopt;
}

// A hang-up wins when both faults name the same phase, and it also ends Run. Silence leaves the
// line open: the tool's bytes are discarded, and each arrival restarts the six seconds, so a tool
// that keeps retrying prolongs it.
bool Simulator::PhaseFault(Phase phase) {
    if (options_.faults.hangUpAt == phase) {
        wire_.WaitTaken();  // what was sent before reaches the tool first
        Log("hanging up (as configured)");
        wire_.HangUp();
        return true;
    }
    if (options_.faults.silenceAt == phase) {
        Log("falling silent (as configured)");
        wire_.WaitQuiet(6s);
        return true;
    }
    return false;
}

// Compares for equality, so a limit of 3 strikes on the call with 3 and not with 2 or 4; the
// caller must not skip counts.
bool Simulator::PacketFault(std::uint32_t packets) {
    if (options_.faults.hangUpAfter && *options_.faults.hangUpAfter == packets) {
        Log("hanging up after packet " + std::to_string(packets));
        wire_.WaitTaken();
        wire_.HangUp();
        return true;
    }
    if (options_.faults.silenceAfter && *options_.faults.silenceAfter == packets) {
        Log("falling silent after packet " + std::to_string(packets));
        wire_.WaitQuiet(6s);
        return true;
    }
    return false;
}

// Sleeps in 10 ms steps so that a stop or hang-up is noticed quickly. Time is rounded up to whole
// steps: 25 ms takes three, about 30 ms.
bool Simulator::Hold(std::chrono::milliseconds time) {
    for (auto waited = 0ms; waited < time; waited += 10ms) {
        if (wire_.stopped() || wire_.hungUp()) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

Status Simulator::Create() {
    // The sample header is only the default and has to come first, since loading an upload source
    // overwrites it.
    uploadHeader_ = dld::MakeSampleHeader();
    if (!options_.uploadSource.empty()) {
        if (auto loaded = LoadUploadSource(); !loaded) {
            return loaded;
        }
    }
    // The wire counts bytes over its whole life, not per receiver, so the limit is set once,
    // before the tool can open the device.
    if (options_.stopReadingAfter) {
        wire_.StopReadingAfter(*options_.stopReadingAfter);
    }
    // The wire keeps the pointer to stop_, which is declared before wire_ and therefore outlives
    // it.
    return wire_.Create(options_.baud, &stop_, std::chrono::milliseconds(options_.usbLatencyMs));
}

// An image that cannot be inspected leaves the header and blocks held so far as they were.
void Simulator::HoldFlashed(const Bytes& image) {
    const MemoryBytes bytes(image);
    const auto inspection = dld::InspectDownloadImage(bytes, "the flashed image");
    if (!inspection) {
        return;
    }
    // The receiver's header from now on is the flashed one, as sent.
    uploadHeader_ = inspection.value().header;
    std::size_t held = 0;
    for (const auto& section : inspection.value().sections) {
        if (!section.record) {
            continue;  // only the receiver's 26-byte record form names a flash address
        }
        Bytes data(section.layout.hasData ? section.layout.dataBlockBytes : 0);
        bytes.ReadAt(section.layout.dataOffset, data);
        const std::uint32_t address =
            dld::LoadLe32(std::span<const std::uint8_t>(*section.record).subspan<2, 4>());
        // A later download replaces the block at the same address; blocks at addresses it does not
        // name remain from earlier downloads.
        flashed_[address] = {*section.record, std::move(data)};
        ++held;
    }
    Log("holds the flashed image: " + std::to_string(held) + " block(s)");
}

// Runs before the pseudo-terminal exists, so an unreadable source makes Create fail without
// opening a device. The header is replaced only after both the inspection and the opening have
// succeeded.
Status Simulator::LoadUploadSource() {
    auto inspection = dld::InspectDownloadFile(options_.uploadSource);
    if (!inspection) {
        return Error{inspection.error()};
    }
    auto file = File::OpenRead(options_.uploadSource);
    if (!file) {
        return Error{file.error()};
    }
    uploadHeader_ = inspection.value().header;
    for (const auto& section : inspection.value().sections) {
        if (!section.record) {
            continue;  // only the receiver's 26-byte record form can be sent back
        }
        // A section without data still gets an entry, with an empty block, so the list keeps the
        // file's order of records.
        Bytes data(section.layout.hasData ? section.layout.dataBlockBytes : 0);
        file.value().ReadAt(section.layout.dataOffset, data);
        sourceBlocks_.emplace_back(*section.record, std::move(data));
    }
    return Ok();
}

}  // namespace korbalind::sim
