/*
 * Plays the receiver's side of the protocol on a SimWire and injects the configured faults.
 * Create() prepares the upload data and opens the wire, and must succeed before Run(). For each
 * receiver Run() chooses the options, resets the state of the last conversation, announces itself
 * until the tool answers, and passes a Session to the download or upload side. Helpers return
 * false or a fault returns true to break a conversation off, usually with a note in the session.
 * Finished sessions are stored under a mutex, so another thread may read them while Run() works.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <array>
#include <thread>

#include "core/file.h"
#include "core/temp_file.h"
#include "dld/crc32.h"
#include "dld/header.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "link/units.h"

namespace korbalind::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// As long as a status frame. It goes out ahead of frames with --garbage and behind units with
// --noise-after-units.
constexpr std::array<std::uint8_t, 4> kGarbageFrame{0x05, 0x04, 0x01, 0x03};
constexpr std::uint8_t kNoiseByte = 0x55;
constexpr std::uint8_t kOddFrameEnd = 0x00;
// Longer than the tool waits for an ACK (5 s), with room for a busy machine.
constexpr auto kLateAckHold = 6s;
// An upper limit: the wait ends sooner if the tool's next unit shows up.
constexpr auto kCopyAckDelay = 300ms;
// For a unit the tool has to start by itself; the shorter time below is for its answer to a unit
// just sent.
constexpr auto kUnitTimeout = 10s;
constexpr auto kAnswerTimeout = 3s;
// Bounds resending as well as the refusals of a bad header or partition info. A unit that gets no
// answer at all is given up after 12 waits of 3 s, about 36 s.
constexpr int kSendTries = 12;

// bytes must hold at least kHeaderSize bytes, as the copy does not check; ReceiveHeader() passes
// exactly that many.
bool HeaderAcceptable(const Bytes& bytes) {
    dld::DownloadHeader header;
    std::copy_n(bytes.begin(), dld::kHeaderSize, header.bytes.begin());
    return header.HasMarker1() && header.ChecksumValid();
}

// The record a receiver sends: its own size-in-thousands byte (here 0), which the tool
// replaces, with a checksum that matches what was sent.
dld::SectionRecord ReceiverRecord(std::uint32_t dataLength, std::uint32_t address) {
    auto record = dld::MakeSectionRecord(dataLength, address);
    // Cleared before the checksum is computed; the other way round the checksum would belong to
    // the record as it was before the change.
    record[dld::rec::kSizeInThousands] = 0;
    dld::StoreLe32(std::span<std::uint8_t>(record).subspan<dld::rec::kChecksum, 4>(),
                   dld::RecordComputedChecksum(record));
    return record;
}

}  // namespace

// Does nothing until a log function is set, which is how --quiet works.
void Simulator::Log(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

// Logs before taking the lock, so the log function does not run under mutex_ and may itself call
// Sessions(). The line is also built before the session is moved away.
void Simulator::Record(Session session) {
    Log(std::string(session.completed ? "conversation complete" : "conversation ended") +
        (session.note.empty() ? "" : ": " + session.note));
    std::lock_guard lock(mutex_);
    sessions_.push_back(std::move(session));
}

// Returns a copy made under the lock, so the caller can go through it while Run() adds more.
std::vector<Session> Simulator::Sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

// The options for receivers after the first faultyReceivers ones. Settings not reset here stay in
// force, among them burst, baud, flash delay, first sequence number and the odd frame end. A new
// fault option has to be cleared here, or it strikes the later receivers too.
SimOptions WithoutFaults(const SimOptions& options) {
    SimOptions healthy = options;
    healthy.verdict = IdentVerdict::Accept;
    healthy.nakPacket = healthy.badPacket = healthy.repeatPacket = std::nullopt;
    healthy.damageSequence = std::nullopt;
    healthy.silenceAfter = healthy.hangUpAfter = std::nullopt;
    healthy.silenceAt = healthy.hangUpAt = std::nullopt;
    healthy.eraseFailFrom = healthy.programFailFrom = std::nullopt;
    healthy.garbage = false;
    healthy.doubleAck = healthy.extraFrame = false;
    healthy.noiseAfterUnits = healthy.noiseBetweenFrames = false;
    healthy.lateAck = std::nullopt;
    return healthy;
}

void Simulator::Run() {
    std::uint32_t served = 0;
    while (!wire_.stopped() && !wire_.hungUp() &&
           (options_.receivers == 0 || served < options_.receivers)) {
        // Chosen afresh each round from configured_, which stays untouched. With faultyReceivers =
        // 2, the rounds with served at 0 and 1 have the faults and later ones do not. An
        // unanswered announcement leaves served as it is, so it uses up no faulty receiver.
        options_ = configured_.faultyReceivers == 0 || served < configured_.faultyReceivers
                       ? configured_
                       : WithoutFaults(configured_);
        if (options_.hangUpAt == Phase::Connect) {
            // Long enough for the tool to have opened the line and be waiting on it.
            std::this_thread::sleep_for(1s);
            PhaseFault(Phase::Connect);
            break;
        }
        if (options_.silenceAt == Phase::Connect) {
            // A receiver that never announces itself: only a stop ends this.
            while (!wire_.stopped())
                std::this_thread::sleep_for(20ms);
            break;
        }
        const Start start = Announce();
        // Also the result when the wire was stopped or hung up; the loop condition then ends the
        // run. Otherwise the receiver announces itself again.
        if (start == Start::None) {
            continue;
        }
        // Lets each once-only fault strike once per conversation. The two buffers are used to
        // recognise units sent again, so contents left from the last conversation could make a new
        // unit pass for a repeat.
        nakDone_ = badDone_ = repeatDone_ = damageDone_ = lateDone_ = false;
        lastPacket_.clear();
        partitionInfo_.clear();
        Session session;
        if (start == Start::Download) {
            ServeDownload(session);
        } else {
            ServeUpload(session);
        }
        // Read now, because the next line moves the session away.
        const bool completed = session.completed;
        Record(std::move(session));
        ++served;
        // After a broken conversation the tool may still be resending. Waiting for half a second
        // of silence keeps those bytes from being read as the answer to the next announcement.
        if (!completed && !wire_.hungUp()) {
            wire_.WaitQuiet(500ms);
        }
        // A receiver restarts after its flash is written; its next announcement must not
        // reach the tool together with the last program frame.
        std::this_thread::sleep_for(100ms);
    }
}

// Sends one announcement and listens 250 ms for a start frame. None means that Run() should try
// again, so an idle receiver announces itself about four times a second.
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
        // Receive() takes nothing when fewer than 4 bytes arrive in time, so in both cases the
        // first byte is still there. Dropping just that one lets the search find a frame that
        // begins at the next byte.
        if (first != link::kStx || !wire_.Receive(4, frame, 100ms)) {
            wire_.Receive(1, frame, 0ms);
            continue;
        }
        // Only the command byte decides. A frame with another command has been taken from the
        // stream and is passed over.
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

// Acknowledges the header and sends the verdict frame: 04 01 to accept, 04 00 for a failed ident
// check, 03 00 for a different mode. Returns true only if the download is to go on.
bool Simulator::SendVerdict(Session& session) {
    const auto [command, result] = options_.verdict == IdentVerdict::Accept ? std::pair{0x04, 0x01}
                                   : options_.verdict == IdentVerdict::Fail ? std::pair{0x04, 0x00}
                                                                            : std::pair{0x03, 0x00};
    const auto verdictCommand = static_cast<std::uint8_t>(command);
    const auto verdictResult = static_cast<std::uint8_t>(result);
    // One write leaves no place for a fault or garbage between the ACK and the verdict, so any
    // configured step fault or garbage selects the separate sends, even a fault meant for a later
    // step.
    if (options_.burst && !options_.hangUpAt && !options_.silenceAt && !options_.garbage) {
        Bytes both;
        for (int ack = options_.doubleAck ? 2 : 1; ack > 0; --ack) {
            AppendUnit(both, std::array<std::uint8_t, 1>{link::kAck});
        }
        AppendUnit(both, Frame(verdictCommand, verdictResult));
        wire_.Send(both);
    } else {
        SendControl(link::kAck);
        if (options_.doubleAck) {
            SendControl(link::kAck);
        }
        wire_.Gap();
        // Strikes between the ACK and the verdict: the tool knows its header arrived but gets no
        // decision.
        if (PhaseFault(Phase::Ident)) {
            session.note = "fault injected before the verdict";
            return false;
        }
        SendFrame(verdictCommand, verdictResult);
    }
    if (options_.verdict == IdentVerdict::Fail) {
        session.note = "ident check failed (as configured)";
        return false;
    }
    if (options_.verdict == IdentVerdict::DifferentMode) {
        session.note = "different mode (as configured)";
        return false;
    }
    return true;
}

std::array<std::uint8_t, 4> Simulator::Frame(std::uint8_t command, std::uint8_t result) const {
    return {link::kStx, command, result, options_.oddFrameEnd ? kOddFrameEnd : link::kEtx};
}

// Puts noise into the same buffer as the unit, so that both leave in one send and the tool can
// find the noise right behind the unit.
void Simulator::AppendUnit(Bytes& out, std::span<const std::uint8_t> unit) const {
    out.insert(out.end(), unit.begin(), unit.end());
    if (options_.noiseAfterUnits) {
        out.insert(out.end(), kGarbageFrame.begin(), kGarbageFrame.end());
    }
}

bool Simulator::SendUnit(std::span<const std::uint8_t> unit) {
    Bytes bytes;
    AppendUnit(bytes, unit);
    return wire_.Send(bytes);
}

// Waits until the garbage is taken, so that the frame arrives apart from it. The result speaks for
// the frame only, and says that it was sent, not that the tool read it.
bool Simulator::SendFrame(std::uint8_t command, std::uint8_t result) {
    if (options_.garbage) {
        wire_.Send(kGarbageFrame);
        wire_.WaitTaken();
    }
    return SendUnit(Frame(command, result));
}

// Like SendFrame(), but with a single noise byte, matching the size of a control byte.
bool Simulator::SendControl(std::uint8_t byte) {
    if (options_.garbage) {
        const std::array<std::uint8_t, 1> noise{0x41};
        wire_.Send(noise);
        wire_.WaitTaken();
    }
    return SendUnit(std::array<std::uint8_t, 1>{byte});
}

// Second half of the late ACK fault: takes the copy the tool sent while the ACK was held, so that
// it is not read as the next unit. Only its size is relied on, and if no copy comes within 3 s
// nothing is sent.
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

// The match is exact, including case. An empty result is what the command line check turns into an
// error.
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

// Called just before a step; true means that the fault struck and the caller must end the
// conversation without doing the step. A step that is not configured costs nothing and returns
// false.
bool Simulator::PhaseFault(Phase phase) {
    if (options_.hangUpAt == phase) {
        wire_.WaitTaken();  // what was sent before reaches the tool first
        Log("hanging up (as configured)");
        wire_.HangUp();
        return true;
    }
    if (options_.silenceAt == phase) {
        Log("falling silent (as configured)");
        // Reads and drops what the tool sends until it has been quiet for 6 s. The line stays up,
        // so the next receiver can announce itself afterwards.
        wire_.WaitQuiet(6s);
        return true;
    }
    return false;
}

// The counterpart of PhaseFault() for a packet count. It is called after the packet was dealt with
// and acknowledged, so the fault falls between that packet and the next unit.
bool Simulator::PacketFault(std::uint32_t packets) {
    if (options_.hangUpAfter && *options_.hangUpAfter == packets) {
        Log("hanging up after packet " + std::to_string(packets));
        wire_.WaitTaken();
        wire_.HangUp();
        return true;
    }
    if (options_.silenceAfter && *options_.silenceAfter == packets) {
        Log("falling silent after packet " + std::to_string(packets));
        wire_.WaitQuiet(6s);
        return true;
    }
    return false;
}

// ---- download: the tool sends, the receiver answers ----

bool Simulator::ReceiveHeader(Bytes& header) {
    // A header refused with NAK may be sent again, up to 12 headers in all, while a timeout ends
    // the wait at once.
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (!wire_.Receive(dld::kHeaderSize, header, kUnitTimeout)) {
            return false;
        }
        if (HeaderAcceptable(header)) {
            return true;
        }
        Log("download header refused (marker or checksum): NAK");
        SendControl(link::kNak);
    }
    return false;
}

void Simulator::ServeDownload(Session& session) {
    session.kind = Session::Kind::Download;
    Bytes header;
    if (!ReceiveHeader(header)) {
        session.note = "no acceptable download header";
        return;
    }
    // The header has been accepted but not acknowledged yet: SendVerdict() sends that ACK.
    if (PhaseFault(Phase::Header)) {
        session.note = "fault injected at the header";
        return;
    }
    if (!SendVerdict(session)) {
        return;
    }
    const std::uint32_t sections = header[dld::hdr::kSectionCount];
    // The image grows in the order of arrival: header, then each record followed by its data
    // block. DataBlockFollows() relies on this when it compares the image's size with the total in
    // the header.
    session.image = header;
    // Shared by all sections: ReceiveSectionData() advances it by reference, so the numbering does
    // not start again with a new section.
    std::uint32_t sequence = 1;
    std::uint32_t packets = 0;
    Bytes record;
    for (std::uint32_t s = 1; s <= sections; ++s) {
        // record still holds the previous section's record here, which is how ReceiveRecord()
        // tells a repeat from a new one.
        if (!ReceiveRecord(record)) {
            session.note = "no section header for section " + std::to_string(s);
            return;
        }
        if (s == 1 && PhaseFault(Phase::Sections)) {
            session.note = "fault injected at the sections";
            return;
        }
        // Goes out before looking for data, since the tool's next unit is what shows whether a
        // data block follows.
        SendControl(link::kAck);
        session.image.insert(session.image.end(), record.begin(), record.end());
        if (DataBlockFollows(session, s == sections) &&
            !ReceiveSectionData(session, record, sequence, packets)) {
            return;
        }
    }
    Log("received " + std::to_string(sections) + " sections in " + std::to_string(packets) +
        " packets");
    // The order of the operands is the order of the steps, and the first one that fails skips the
    // rest. Reported erase failures do not count as failing here: the program frames still go out.
    if (PhaseFault(Phase::Erase) || !SendFlashFrames(0x06, sections, options_.eraseFailFrom) ||
        PhaseFault(Phase::Program) || !SendFlashFrames(0x07, sections, options_.programFailFrom)) {
        session.note = "stopped during erase or program";
        return;
    }
    // A receiver that reported a failed erase or program has no image to keep.
    const auto failed = [sections](std::optional<std::uint32_t> from) {
        // A failure set to begin beyond the last section was not reported, so with N = 5 and 3
        // sections the download counts as complete.
        return from && *from <= sections;
    };
    if (failed(options_.eraseFailFrom) || failed(options_.programFailFrom)) {
        session.note = std::string(failed(options_.eraseFailFrom) ? "erase" : "program") +
                       " failure reported (as configured)";
        return;
    }
    session.completed = true;
    if (!options_.savePath.empty()) {
        const std::string_view bytes(reinterpret_cast<const char*>(session.image.data()),
                                     session.image.size());
        // A failed save is logged only; the conversation itself stays completed.
        if (auto saved = WriteWholeFile(options_.savePath, bytes, true); !saved) {
            Log("cannot save the image: " + saved.error());
        } else {
            Log("image saved to " + options_.savePath);
        }
    }
}

// Reads a record of either length: the second byte tells how many bytes follow the first two, so
// 24 there means 26 in all. The marker is only peeked at, so a unit of another kind stays in the
// stream, and record is left unchanged on failure.
bool Simulator::ReadRecord(Bytes& record) {
    Bytes head;
    Bytes body;
    if (wire_.Peek(kUnitTimeout) != dld::kSectionRecordMarker || !wire_.Receive(2, head, 1s) ||
        !wire_.Receive(head[1], body, 1s)) {
        return false;
    }
    record = head;
    record.insert(record.end(), body.begin(), body.end());
    return true;
}

bool Simulator::ReceiveRecord(Bytes& record) {
    const Bytes previous = record;
    for (;;) {
        // A data packet where a record is due can only be the last packet of the previous block
        // sent again. It must equal the stored one byte for byte; anything else ends the
        // conversation. Before the first packet of a conversation there is nothing to compare
        // with, so this is skipped.
        if (!lastPacket_.empty() && wire_.Peek(kUnitTimeout) == link::kStx) {
            Bytes copy;
            if (!wire_.Receive(link::kPacketSize, copy, 1s) || copy != lastPacket_) {
                return false;
            }
            SendControl(link::kAck);  // our ACK of the block's last packet was lost
            continue;
        }
        if (!ReadRecord(record)) {
            return false;
        }
        // For the first section previous is empty, so whatever record arrives counts as new.
        if (record != previous) {
            return true;
        }
        SendControl(link::kAck);  // our ACK of the last record was lost: it came again
    }
}

bool Simulator::DataBlockFollows(const Session& session, bool last) {
    // Before the last section the next unit tells: a data packet or the next record.
    // After the last record, the header's total size says whether its block is still
    // due; only a header without one leaves a pause to tell.
    const std::uint32_t total = dld::LoadLe24(
        std::span<const std::uint8_t>(session.image).subspan<dld::hdr::kTotalSize, 3>());
    // With a total of 1000, an image of 700 bytes after the last record means that its block is
    // still to come, and one of 1000 bytes means that it has none.
    if (last && total > 0) {
        return session.image.size() < total;
    }
    // False may also mean that nothing came. Before the last section this then shows up as a
    // missing record in the next round.
    return wire_.Peek(last ? 500ms : kUnitTimeout) == link::kStx;
}

bool Simulator::ReceiveSectionData(Session& session, const Bytes& record, std::uint32_t& sequence,
                                   std::uint32_t& packets) {
    std::uint64_t blockBytes = 0;
    std::uint64_t stored = 0;
    Bytes raw;
    for (;;) {
        // Possible only while nothing of the block is stored. Later the first byte is not examined
        // here, and whatever comes is taken as a packet.
        if (wire_.Peek(kUnitTimeout) == dld::kSectionRecordMarker && stored == 0) {
            Bytes again;
            if (!ReadRecord(again) || again != record) {
                session.note = "a new section header where data was due";
                return false;
            }
            SendControl(link::kAck);  // our ACK of the record was lost: it came again
            continue;
        }
        if (!wire_.Receive(link::kPacketSize, raw, kUnitTimeout)) {
            session.note = "no data packet after packet " + std::to_string(packets);
            return false;
        }
        // Counts arrivals, including repeats and packets answered with NAK, so the N of the
        // download options refers to packets as they come in, across all sections.
        ++packets;
        link::DataPacket packet{};
        std::copy(raw.begin(), raw.end(), packet.begin());
        // The packet carries only the low byte of the number: after 255 comes 0, while sequence
        // itself goes on to 256.
        const auto expected = static_cast<std::uint8_t>(sequence);
        // Nothing is stored and sequence stays, so the packet sent again is accepted under the
        // same number. Without the flag a new conversation resets, the fault would not be limited
        // to once.
        if (options_.nakPacket && *options_.nakPacket == packets && !nakDone_) {
            nakDone_ = true;
            ++session.packetsNaked;
            Log("NAK packet " + std::to_string(packets) + " (as configured)");
            SendControl(link::kNak);
            continue;
        }
        // With 5 expected, a valid packet numbered 4 is the one already stored. It gets its ACK
        // but is not added to the image, which would otherwise hold it twice. Any other wrong
        // number falls through to the NAK below.
        if (link::DataPacketValid(packet) && link::PacketSequence(packet) != expected &&
            stored > 0 && link::PacketSequence(packet) == static_cast<std::uint8_t>(sequence - 1)) {
            SendControl(link::kAck);  // our ACK of it was lost: take it once only
            continue;
        }
        if (!link::DataPacketValid(packet) || link::PacketSequence(packet) != expected) {
            ++session.packetsNaked;
            SendControl(link::kNak);
            continue;
        }
        // Kept whole for ReceiveRecord(), which needs it if the ACK of the block's last packet is
        // lost.
        lastPacket_ = raw;
        const auto* payload = packet.data() + link::kPayloadOffset;
        if (stored == 0) {
            if (payload[0] != dld::kSectionDataMarker) {
                session.note = "data block does not begin with 0x33";
                return false;
            }
            // The block is its marker byte, three length bytes and the contents: a length of 1000
            // makes 1004 bytes to store.
            blockBytes = dld::LoadLe24(std::span<const std::uint8_t, 3>(payload + 1, 3)) + 4U;
        }
        // The last packet may hold less of the block than its payload has room for; what lies
        // beyond the block's end is not stored.
        const auto take = std::min<std::uint64_t>(blockBytes - stored, link::kPayloadSize);
        session.image.insert(session.image.end(), payload, payload + take);
        stored += take;
        ++sequence;
        // The packet is stored before its ACK is held back. The copy is then taken by
        // AcknowledgeCopy(), so it neither raises the packet count nor reaches the sequence check.
        if (options_.lateAck && *options_.lateAck == packets && !lateDone_) {
            lateDone_ = true;
            Log("holding the ACK of packet " + std::to_string(packets) + " (as configured)");
            if (!Hold(kLateAckHold)) {
                return false;
            }
            SendControl(link::kAck);
            AcknowledgeCopy(link::kPacketSize);
        } else {
            SendControl(link::kAck);
        }
        if (PacketFault(packets)) {
            session.note = "fault injected after packet " + std::to_string(packets);
            return false;
        }
        // A payload that is not full ends the block. If the block's size is an exact multiple of
        // the payload size, one more packet with none of its data must follow: take is then 0 and
        // the loop ends there.
        if (take < link::kPayloadSize) {
            return true;
        }
    }
}

// Sleeps in steps of 10 ms so that a stop is noticed soon; a time of 25 ms becomes 30. False means
// stopped or hung up. The tool's bytes are not read meanwhile and wait on the line.
bool Simulator::Hold(std::chrono::milliseconds time) {
    for (auto waited = 0ms; waited < time; waited += 10ms) {
        if (wire_.stopped() || wire_.hungUp()) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Reports the erase (06) or program (07) of each section. True means that the frames were sent,
// even if they reported failure; the caller looks at failFrom itself.
bool Simulator::SendFlashFrames(std::uint8_t command, std::uint32_t sections,
                                std::optional<std::uint32_t> failFrom) {
    // One more program frame after the last, when so configured.
    const std::uint32_t frameCount = sections + (options_.extraFrame && command == 0x07 ? 1 : 0);
    // Garbage needs a write of its own before each frame, so it rules out the single write. The
    // wait is then the delay of all sections together: 3 sections at 100 ms give 300 ms.
    if ((options_.burst || options_.noiseBetweenFrames) && !options_.garbage) {
        // Every section's frame in one write, once the whole flash is done.
        if (!Hold(std::chrono::milliseconds(options_.flashDelayMs * sections))) {
            return false;
        }
        Bytes frames;
        for (std::uint32_t s = 1; s <= frameCount; ++s) {
            // Only between frames: three frames get two noise bytes, with none before the first or
            // after the last.
            if (s > 1 && options_.noiseBetweenFrames) {
                frames.push_back(kNoiseByte);
            }
            // Failure begins at section failFrom and lasts to the end: with 2 of 3 sections the
            // results are 01, 00, 00.
            const bool fail = failFrom && s >= *failFrom;
            AppendUnit(frames, Frame(command, fail ? 0x00 : 0x01));
        }
        return wire_.Send(frames);
    }
    for (std::uint32_t s = 1; s <= frameCount; ++s) {
        if (!Hold(std::chrono::milliseconds(options_.flashDelayMs))) {
            return false;
        }
        wire_.Gap();
        const bool fail = failFrom && s >= *failFrom;
        if (s > sections) {
            // The extra frame comes after the receiver's work is done, right behind the
            // last one: whether it still reaches the tool changes nothing. Its garbage goes
            // in the same write, since the tool reads nothing while it pauses after a
            // success, and waiting for that would hold the frame until the next receiver.
            Bytes extra;
            if (options_.garbage) {
                extra.assign(kGarbageFrame.begin(), kGarbageFrame.end());
            }
            AppendUnit(extra, Frame(command, fail ? 0x00 : 0x01));
            (void)wire_.Send(extra);
        } else if (!SendFrame(command, fail ? 0x00 : 0x01)) {
            return false;
        }
    }
    return true;
}

// ---- upload: the receiver sends, the tool answers ----

bool Simulator::SendAnswered(std::span<const std::uint8_t> unit, std::size_t garbageSize,
                             int tries) {
    Bytes answer;
    // Sends the unit until an ACK comes, at most tries times. A NAK, another byte or 3 s without
    // an answer leads to the next try; a stopped or closed line ends it at once.
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Goes ahead of every try, not just the first, and is taken by the tool before the unit
        // follows.
        if (garbageSize > 0) {
            const Bytes noise(garbageSize, 0x47);
            wire_.Send(noise);
            wire_.WaitTaken();
        }
        if (!SendUnit(unit)) {
            return false;
        }
        const bool answered = wire_.Receive(1, answer, kAnswerTimeout);
        if (answered && answer[0] == link::kAck) {
            return true;
        }
        // The stored partition info shows that this can be a repeat. The first byte is already
        // taken, so the rest is one byte short of a packet. Going on to the next try sends the
        // unit again, because its own answer has not come.
        if (answered && answer[0] == link::kStx && !partitionInfo_.empty()) {
            // The partition info again: our ACK of it came late. It is held already.
            Bytes rest;
            if (wire_.Receive(link::kPacketSize - 1, rest, 1s)) {
                Log("the partition info came again: ACK");
                SendControl(link::kAck);
                continue;
            }
        }
        if (wire_.stopped() || wire_.hungUp()) {
            return false;
        }
        Log("a unit of " + std::to_string(unit.size()) + " bytes was " +
            (answered ? "answered with " + std::to_string(answer[0]) : "not answered") +
            ": sending it again");
    }
    return false;
}

bool Simulator::ReceivePartitionInfo(Session& session,
                                     std::vector<std::pair<std::uint32_t, std::uint32_t>>& blocks) {
    Bytes packet;
    // The tries are shared by refused packets and by the parts of a list that comes in two
    // packets.
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (!wire_.Receive(link::kPacketSize, packet, kUnitTimeout)) {
            return false;
        }
        // Refused packets are kept as well, so the session shows everything of full size that
        // came.
        session.partitionPackets.push_back(packet);
        const std::size_t length = packet[1] | static_cast<std::size_t>(packet[2]) << 8;
        // The length covers 4 leading bytes, 8 for each entry and 4 for the CRC. Two entries make
        // 24, with the CRC at offset 20 over the 20 bytes before it. The limits keep these reads
        // inside the packet, so the shape has to be tested before the CRC.
        const bool shaped = packet[0] == link::kStx && length >= 8 && length <= link::kPacketSize &&
                            (length - 8) % 8 == 0;
        const std::size_t entries = shaped ? (length - 8) / 8 : 0;
        if (!shaped || dld::Crc32(std::span<const std::uint8_t>(packet).first(4 + 8 * entries)) !=
                           dld::LoadLe32(std::span<const std::uint8_t, 4>(
                               packet.data() + 4 + 8 * entries, 4))) {
            Log("partition info refused: NAK");
            SendControl(link::kNak);
            continue;
        }
        // Strikes after the packet was found valid but before its ACK.
        if (PhaseFault(Phase::Partition)) {
            return false;
        }
        for (std::size_t n = 0; n < entries; ++n) {
            const auto* entry = packet.data() + 4 + 8 * n;
            // Address in bytes 1 to 4 of the entry, size in bytes 5 to 7; byte 0 is not used here.
            blocks.emplace_back(dld::LoadLe32(std::span<const std::uint8_t, 4>(entry + 1, 4)),
                                dld::LoadLe24(std::span<const std::uint8_t, 3>(entry + 5, 3)));
        }
        partitionInfo_ = packet;
        // Whole flash: the info comes in two packets, and only the last one is sent again
        // when its ACK is late (the tool waits for the first one's ACK without sending).
        const bool complete = blocks.size() >= packet[3];
        // The fourth byte of the packet gives the number of blocks in the whole list. With 150
        // there and 100 entries so far, the loop goes on to the second packet and the late ACK
        // waits for that one.
        if (options_.lateAck && !lateDone_ && complete) {
            lateDone_ = true;
            Log("holding the ACK of the partition info (as configured)");
            if (!Hold(kLateAckHold)) {
                return false;
            }
            SendControl(link::kAck);
            AcknowledgeCopy(link::kPacketSize);
        } else {
            SendControl(link::kAck);
            if (options_.doubleAck) {
                SendControl(link::kAck);
            }
        }
        if (complete) {
            // The first record follows; the tool must have taken the ACK alone first.
            wire_.Gap();
            return true;
        }
    }
    return false;
}

// Sends one block as a record and its data packets, each of which must be acknowledged. index
// picks the block of the source file by position; address and size matter only for blocks made up
// beyond those.
bool Simulator::SendBlock(Session& session, std::size_t index, std::uint32_t address,
                          std::uint32_t size, std::uint32_t& packets) {
    dld::SectionRecord record{};
    Bytes data;
    if (index < sourceBlocks_.size()) {
        record = sourceBlocks_[index].first;
        data = sourceBlocks_[index].second;
        // Pads or cuts the data to the length the record announces, so that the two agree.
        data.resize(dld::RecordBlockBytes(record), 0);
    } else {
        // A flash block of size bytes: a data block of exactly that length.
        const std::uint32_t payloadBytes = size >= 4 ? size - 4 : 0;
        // The address is added to the seed, so blocks at different addresses start from different
        // seeds. Sizes below 4 were turned into an empty payload above, where the unsigned
        // subtraction would have wrapped round.
        data = dld::MakeSectionData(dld::SeededBytes(payloadBytes, options_.seed + address));
        record = ReceiverRecord(payloadBytes >= 4 ? payloadBytes - 4 : 0, address);
        data.resize(dld::RecordBlockBytes(record), 0);
    }
    Bytes sent(record.begin(), record.end());
    sent.insert(sent.end(), data.begin(), data.end());
    // Noted before sending, so a block that is not acknowledged is listed too.
    session.blocksSent.push_back(sent);
    if (!SendAnswered(record, options_.garbage ? dld::kSectionRecordSize : 0, kSendTries)) {
        session.note = "section header of block " + std::to_string(index + 1) + " not acknowledged";
        return false;
    }
    std::uint32_t sequence = options_.firstSequence;
    // Has no condition because a packet that is not full ends the block. Data that fills its last
    // packet exactly is followed by one with no data, the same rule the download side follows.
    for (std::size_t offset = 0;; ++sequence) {
        const std::size_t take = std::min(link::kPayloadSize, data.size() - offset);
        const auto packet = link::BuildDataPacket(
            sequence, std::span<const std::uint8_t>(data).subspan(offset, take));
        // Counts different packets, not sends: a packet that has to be sent again keeps its
        // number.
        ++packets;
        if (options_.badPacket && *options_.badPacket == packets && !badDone_) {
            badDone_ = true;
            auto bad = packet;
            bad[link::kPacketSize - 1] ^= 0xFF;
            Log("sending packet " + std::to_string(packets) + " corrupted (as configured)");
            // One try with the result ignored: whatever the tool answers, the correct packet goes
            // out next.
            SendAnswered(bad, 0, 1);
        }
        if (options_.damageSequence && *options_.damageSequence == packets && !damageDone_) {
            damageDone_ = true;
            auto damaged = packet;
            damaged[1] ^= 0x01;  // a bit lost on the line in the sequence number
            Log("sending packet " + std::to_string(packets) +
                " with a damaged number (as configured)");
            SendAnswered(damaged, 0, 1);
        }
        if (!SendAnswered(packet, 0, kSendTries)) {
            session.note = "packet " + std::to_string(packets) + " not acknowledged";
            return false;
        }
        if (options_.repeatPacket && *options_.repeatPacket == packets && !repeatDone_) {
            repeatDone_ = true;
            Log("repeating packet " + std::to_string(packets) + " (as configured)");
            // The packet was acknowledged just before, so here the tool gets a number it has
            // already taken, and an ACK is awaited once more.
            SendAnswered(packet, 0, kSendTries);
        }
        if (PacketFault(packets)) {
            session.note = "fault injected after packet " + std::to_string(packets);
            return false;
        }
        offset += take;
        if (take < link::kPayloadSize) {
            return true;
        }
    }
}

// Runs the upload in its fixed order: header, the tool's verdict, partition info, then the blocks
// asked for. completed is set only at the very end, so an early return leaves a session marked as
// broken off.
void Simulator::ServeUpload(Session& session) {
    session.kind = Session::Kind::Upload;
    session.headerSent.assign(uploadHeader_.bytes.begin(), uploadHeader_.bytes.end());
    if (PhaseFault(Phase::UploadHeader)) {
        session.note = "fault injected before the header";
        return;
    }
    if (!SendAnswered(session.headerSent, options_.garbage ? dld::kHeaderSize : 0, kSendTries)) {
        session.note = "header not acknowledged";
        return;
    }
    Bytes verdict;
    // The same pair that SendVerdict() uses to accept. Only the command and result bytes are
    // tested.
    if (!wire_.Receive(4, verdict, kUnitTimeout) || verdict[1] != 0x04 || verdict[2] != 0x01) {
        session.note = "the tool refused the header";
        return;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    if (!ReceivePartitionInfo(session, blocks)) {
        session.note = "no valid partition info";
        return;
    }
    Log("partition info: " + std::to_string(blocks.size()) + " blocks");
    if (PhaseFault(Phase::Blocks)) {
        session.note = "fault injected before the blocks";
        return;
    }
    // Runs on through all blocks, so the N of the upload faults may fall in any of them.
    std::uint32_t packets = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!SendBlock(session, i, blocks[i].first, blocks[i].second, packets)) {
            return;
        }
    }
    Log("sent " + std::to_string(blocks.size()) + " blocks in " + std::to_string(packets) +
        " packets");
    session.completed = true;
}

// The source file is loaded before the pseudo-terminal is created, so an unusable file fails
// first. Without a source the sample header is used and the blocks are made up.
Status Simulator::Create() {
    uploadHeader_ = dld::MakeSampleHeader();
    if (!options_.uploadSource.empty()) {
        if (auto loaded = LoadUploadSource(); !loaded) {
            return loaded;
        }
    }
    if (options_.stopReadingAfter) {
        wire_.StopReadingAfter(*options_.stopReadingAfter);
    }
    // The wire keeps the address of stop_ and checks it in its waits, which lets a stop end a
    // conversation midway.
    return wire_.Create(options_.baud, &stop_, std::chrono::milliseconds(options_.usbLatencyMs));
}

// The inspection finds where the sections lie, then the file is opened again to read their data.
// Only the kept sections are added, so a position in sourceBlocks_ can differ from the section's
// place in the file.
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
        // Sized before the read, which fills the buffer it is given. A section without data gets
        // an empty one, and SendBlock() later sets the length its record states.
        Bytes data(section.layout.hasData ? section.layout.dataBlockBytes : 0);
        file.value().ReadAt(section.layout.dataOffset, data);
        sourceBlocks_.emplace_back(*section.record, std::move(data));
    }
    return Ok();
}

}  // namespace korbalind::sim
