// The download side of the simulated receiver: the tool sends, the receiver answers.
#include <algorithm>

#include "core/temp_file.h"
#include "dld/crc32.h"
#include "dld/header.h"
#include "dld/section.h"
#include "link/units.h"
#include "sim/simulator.h"
#include "sim/simulator_parts.h"

namespace korbalind::sim {
namespace {

using namespace detail;

// Copies dld::kHeaderSize bytes without looking at the size, so the caller must pass at least that
// many. ReceiveHeader calls it only after a full-length Receive.
bool HeaderAcceptable(const Bytes& bytes) {
    dld::DownloadHeader header;
    std::copy_n(bytes.begin(), dld::kHeaderSize, header.bytes.begin());
    return header.HasMarker1() && header.ChecksumValid();
}

}  // namespace

// Acknowledges the header and then sends the verdict frame: 0x04 0x01 for Accept, 0x04 0x00 for
// Fail, 0x03 0x00 otherwise. False ends the session, with the reason already in session.note.
bool Simulator::SendVerdict(Session& session) {
    const auto [command, result] =
        options_.faults.verdict == IdentVerdict::Accept ? std::pair{0x04, 0x01}
        : options_.faults.verdict == IdentVerdict::Fail ? std::pair{0x04, 0x00}
                                                        : std::pair{0x03, 0x00};
    const auto verdictCommand = static_cast<std::uint8_t>(command);
    const auto verdictResult = static_cast<std::uint8_t>(result);
    // The single write leaves no point between the ACK and the verdict, so a configured hang-up,
    // silence or garbage takes the other branch, where the ident fault has its place.
    if (options_.burst && !options_.faults.hangUpAt && !options_.faults.silenceAt &&
        !options_.faults.garbage) {
        Bytes both;
        if (options_.faults.strayBeforeAck) {
            both.push_back(*options_.faults.strayBeforeAck);
        }
        for (int ack = options_.faults.doubleAck ? 2 : 1; ack > 0; --ack) {
            AppendUnit(both, std::array<std::uint8_t, 1>{link::kAck});
        }
        AppendUnit(both, Frame(verdictCommand, verdictResult));
        wire_.Send(both);
    } else {
        SendControl(link::kAck);
        if (options_.faults.doubleAck) {
            SendControl(link::kAck);
        }
        wire_.Gap();
        if (PhaseFault(Phase::Ident)) {
            session.note = "fault injected before the verdict";
            return false;
        }
        SendFrame(verdictCommand, verdictResult);
    }
    // The configured refusals are tested only after the frame went out, so the tool still gets its
    // answer before the session ends.
    if (options_.faults.verdict == IdentVerdict::Fail) {
        session.note = "ident check failed (as configured)";
        return false;
    }
    if (options_.faults.verdict == IdentVerdict::DifferentMode) {
        session.note = "different mode (as configured)";
        return false;
    }
    return true;
}

// Takes up to kSendTries headers and answers each refused one with a NAK. A timeout ends the wait
// at once. An accepted header is not acknowledged here, because SendVerdict sends that ACK.
bool Simulator::ReceiveHeader(Bytes& header) {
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

// Runs the session in a fixed order: header, verdict, sections, erase frames, program frames, then
// keeping the image. Each early return leaves a note and does not set completed.
void Simulator::ServeDownload(Session& session) {
    session.kind = Session::Kind::Download;
    Bytes header;
    if (!ReceiveHeader(header)) {
        session.note = "no acceptable download header";
        return;
    }
    if (PhaseFault(Phase::Header)) {
        session.note = "fault injected at the header";
        return;
    }
    if (!SendVerdict(session)) {
        return;
    }
    // A one-byte field, so 0 to 255 sections. With 0 the loop is skipped and the flash phases
    // follow at once.
    const std::uint32_t sections = header[dld::hdr::kSectionCount];
    // The image grows from here in file order, header first, then each record and its data.
    // DataBlockFollows relies on that: it reads the total size from the front and compares it with
    // the length so far.
    session.image = header;
    // Both counters run on across sections. The sequence moves only when a packet is taken, while
    // packets counts each arrival, including refused and repeated ones.
    std::uint32_t sequence = 1;
    std::uint32_t packets = 0;
    // Lives outside the loop because ReceiveRecord compares the next record with the one still
    // held here.
    Bytes record;
    for (std::uint32_t s = 1; s <= sections; ++s) {
        if (!ReceiveRecord(record)) {
            session.note = "no section header for section " + std::to_string(s);
            return;
        }
        if (s == 1 && PhaseFault(Phase::Sections)) {
            session.note = "fault injected at the sections";
            return;
        }
        SendControl(link::kAck);
        session.image.insert(session.image.end(), record.begin(), record.end());
        if (DataBlockFollows(session, s == sections) &&
            !ReceiveSectionData(session, record, sequence, packets)) {
            return;
        }
    }
    Log("received " + std::to_string(sections) + " sections in " + std::to_string(packets) +
        " packets");
    // The order of the terms is the order on the line: no program frame goes out until all the
    // erase frames were sent.
    if (PhaseFault(Phase::Erase) ||
        !SendFlashFrames(0x06, sections, options_.faults.eraseFailFrom) ||
        PhaseFault(Phase::Program) ||
        !SendFlashFrames(0x07, sections, options_.faults.programFailFrom)) {
        session.note = "stopped during erase or program";
        return;
    }
    // A receiver that reported a failed erase or program has no image to keep.
    const auto failed = [sections](std::optional<std::uint32_t> from) {
        // SendFlashFrames returns true for failure frames too, so the failure is worked out again
        // here. With 3 sections, a start of 3 spoils the image; a start of 4 can reach only the
        // extra program frame and does not count.
        return from && *from <= sections;
    };
    if (failed(options_.faults.eraseFailFrom) || failed(options_.faults.programFailFrom)) {
        session.note = std::string(failed(options_.faults.eraseFailFrom) ? "erase" : "program") +
                       " failure reported (as configured)";
        return;
    }
    session.completed = true;
    // The image is held before it is saved, and a save that fails is only logged: the session
    // stays completed.
    HoldFlashed(session.image);
    if (!options_.savePath.empty()) {
        const std::string_view bytes(reinterpret_cast<const char*>(session.image.data()),
                                     session.image.size());
        if (auto saved = WriteWholeFile(options_.savePath, bytes, true); !saved) {
            Log("cannot save the image: " + saved.error());
        } else {
            Log("image saved to " + options_.savePath);
        }
    }
}

// Looks at the marker before reading, so a different unit stays on the wire for the caller. The
// second byte gives the number of bytes after the first two. The caller's record changes only on
// success.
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

// Returns the next record that differs from the one passed in, and acknowledges repeats on the
// way. The new record itself is left for ServeDownload to acknowledge. Before the first section
// the previous record is empty, so whatever is read counts as new.
bool Simulator::ReceiveRecord(Bytes& record) {
    const Bytes previous = record;
    for (;;) {
        // Where a record is due, a data packet is accepted only as an exact copy of the last one
        // taken; a different one ends the session.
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
    // The last record is already in the image here. With a total of 5000, an image of 4200 bytes
    // still has its block due, and one of 5000 has not.
    if (last && total > 0) {
        return session.image.size() < total;
    }
    // No record follows the last one to settle the question, so half a second must do there
    // instead of the full unit timeout.
    return wire_.Peek(last ? 500ms : kUnitTimeout) == link::kStx;
}

// Appends one data block to the image, packet by packet. The block ends with the first packet that
// is not filled: a block of two payloads and 10 bytes takes three packets, and one of exactly two
// payloads also takes three, the last adding nothing.
bool Simulator::ReceiveSectionData(Session& session, const Bytes& record, std::uint32_t& sequence,
                                   std::uint32_t& packets) {
    std::uint64_t blockBytes = 0;
    std::uint64_t stored = 0;
    Bytes raw;
    for (;;) {
        // A repeated record can come only before the first packet is taken. Later, a unit that
        // starts with this byte is read as a packet and has to pass the packet checks.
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
        ++packets;
        link::DataPacket packet{};
        std::copy(raw.begin(), raw.end(), packet.begin());
        // The number on the line is one byte and wraps: sequence 256 is expected as 0.
        const auto expected = static_cast<std::uint8_t>(sequence);
        // Refused before its contents are checked. The sequence stays where it is, so the tool's
        // next copy is taken under the same number, though it counts as a new arrival.
        if (options_.faults.nakPacket && *options_.faults.nakPacket == packets && !nakDone_) {
            nakDone_ = true;
            ++session.packetsNaked;
            Log("NAK packet " + std::to_string(packets) + " (as configured)");
            SendControl(link::kNak);
            continue;
        }
        // With 5 expected, a valid packet 4 is acknowledged but not stored again. This needs
        // stored > 0, so that packet 4 belongs to this block; a copy of the previous block's last
        // packet is dealt with in ReceiveRecord.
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
        // Kept so that ReceiveRecord can recognise a copy that arrives after the block has ended.
        lastPacket_ = raw;
        const auto* payload = packet.data() + link::kPayloadOffset;
        if (stored == 0) {
            if (payload[0] != dld::kSectionDataMarker) {
                session.note = "data block does not begin with 0x33";
                return false;
            }
            // The length field does not count the marker or its own three bytes: a field of 1000
            // makes a block of 1004 bytes.
            blockBytes = dld::LoadLe24(std::span<const std::uint8_t, 3>(payload + 1, 3)) + 4U;
        }
        // Bytes of the last packet beyond the block's end are not stored.
        const auto take = std::min<std::uint64_t>(blockBytes - stored, link::kPayloadSize);
        session.image.insert(session.image.end(), payload, payload + take);
        stored += take;
        ++sequence;
        // The packet is already stored and the sequence advanced, so the copy that the tool sends
        // during the hold must be acknowledged without being taken.
        if (options_.faults.lateAck && *options_.faults.lateAck == packets && !lateDone_) {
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
        if (take < link::kPayloadSize) {
            return true;
        }
    }
}

// Sends one frame per section, with 0x01 for done and 0x00 from section failFrom on. True means
// that the frames went out, not that they reported success.
bool Simulator::SendFlashFrames(std::uint8_t command, std::uint32_t sections,
                                std::optional<std::uint32_t> failFrom) {
    // One more program frame after the last, when so configured.
    const std::uint32_t frameCount =
        sections + (options_.faults.extraFrame && command == 0x07 ? 1 : 0);
    if ((options_.burst || options_.faults.noiseBetweenFrames) && !options_.faults.garbage) {
        // Every section's frame in one write, once the whole flash is done.
        if (!Hold(std::chrono::milliseconds(options_.flashDelayMs * sections))) {
            return false;
        }
        Bytes frames;
        for (std::uint32_t s = 1; s <= frameCount; ++s) {
            if (s > 1 && options_.faults.noiseBetweenFrames) {
                frames.push_back(kNoiseByte);
            }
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
            if (options_.faults.garbage) {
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

}  // namespace korbalind::sim
