// The upload side of the simulated receiver: the receiver sends, the tool answers.
#include <algorithm>

#include "dld/crc32.h"
#include "dld/header.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "link/units.h"
#include "sim/simulator.h"
#include "sim/simulator_parts.h"

namespace korbalind::sim {
namespace {

using namespace detail;

// The record a receiver sends: its own size-in-thousands byte (here 0), which the tool
// replaces, with a checksum that matches what was sent.
dld::SectionRecord ReceiverRecord(std::uint32_t dataLength, std::uint32_t address) {
    auto record = dld::MakeSectionRecord(dataLength, address);
    // Cleared before the checksum is computed, so that the checksum is taken from the record as it
    // will be sent.
    record[dld::rec::kSizeInThousands] = 0;
    dld::StoreLe32(std::span<std::uint8_t>(record).subspan<dld::rec::kChecksum, 4>(),
                   dld::RecordComputedChecksum(record));
    return record;
}

}  // namespace

// Sends the unit until an ACK comes, at most tries times. A NAK, another byte or 3 s of silence
// all lead to another attempt. The damaged copies in SendBlock use a single try and ignore the
// result.
bool Simulator::SendAnswered(std::span<const std::uint8_t> unit, std::size_t garbageSize,
                             int tries) {
    Bytes answer;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // The noise goes out again before each attempt, not just the first.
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
        // Receive has already taken the STX, so one byte less than a packet is left to read. The
        // unit is then sent again, which uses up one of the tries.
        if (answered && answer[0] == link::kStx && !partitionInfo_.empty()) {
            // The partition info again: our ACK of it came late. It is held already.
            Bytes rest;
            if (wire_.Receive(link::kPacketSize - 1, rest, 1s)) {
                Log("the partition info came again: ACK");
                SendControl(link::kAck);
                continue;
            }
        }
        // Checked before the next attempt so that a stopped or closed line does not use up the
        // remaining tries.
        if (wire_.stopped() || wire_.hungUp()) {
            return false;
        }
        Log("a unit of " + std::to_string(unit.size()) + " bytes was " +
            (answered ? "answered with " + std::to_string(answer[0]) : "not answered") +
            ": sending it again");
    }
    return false;
}

// Gathers address and size pairs until there are as many as the packet's count byte asks for.
// Refused packets are kept in the session as well, and use up tries just as good ones do. A
// partition fault returns without an ACK.
bool Simulator::ReceivePartitionInfo(Session& session,
                                     std::vector<std::pair<std::uint32_t, std::uint32_t>>& blocks) {
    Bytes packet;
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (!wire_.Receive(link::kPacketSize, packet, kUnitTimeout)) {
            return false;
        }
        session.partitionPackets.push_back(packet);
        // Bytes 1 and 2 hold the length, low byte first. Eight bytes are overhead: four in front
        // of the entries and a four-byte CRC behind them. A length of 24 means two entries, with
        // the CRC at offset 20 covering the 20 bytes before it.
        const std::size_t length = packet[1] | static_cast<std::size_t>(packet[2]) << 8;
        const bool shaped = packet[0] == link::kStx && length >= 8 && length <= link::kPacketSize &&
                            (length - 8) % 8 == 0;
        const std::size_t entries = shaped ? (length - 8) / 8 : 0;
        // An unshaped packet is refused before the CRC is read, so an untested length never sets
        // the offset. For a shaped one, the CRC ends within the packet.
        if (!shaped || dld::Crc32(std::span<const std::uint8_t>(packet).first(4 + 8 * entries)) !=
                           dld::LoadLe32(std::span<const std::uint8_t, 4>(
                               packet.data() + 4 + 8 * entries, 4))) {
            Log("partition info refused: NAK");
            SendControl(link::kNak);
            continue;
        }
        if (PhaseFault(Phase::Partition)) {
            return false;
        }
        for (std::size_t n = 0; n < entries; ++n) {
            // In each eight-byte entry the address starts at byte 1 and the three-byte size at
            // byte 5; byte 0 is not used.
            const auto* entry = packet.data() + 4 + 8 * n;
            blocks.emplace_back(dld::LoadLe32(std::span<const std::uint8_t, 4>(entry + 1, 4)),
                                dld::LoadLe24(std::span<const std::uint8_t, 3>(entry + 5, 3)));
        }
        // Stored before the ACK goes out: SendAnswered takes an STX for repeated partition info
        // only once this is filled.
        partitionInfo_ = packet;
        // Whole flash: the info comes in two packets, and only the last one is sent again
        // when its ACK is late (the tool waits for the first one's ACK without sending).
        const bool complete = blocks.size() >= packet[3];
        if (options_.faults.lateAck && !lateDone_ && complete) {
            lateDone_ = true;
            Log("holding the ACK of the partition info (as configured)");
            if (!Hold(kLateAckHold)) {
                return false;
            }
            SendControl(link::kAck);
            AcknowledgeCopy(link::kPacketSize);
        } else {
            SendControl(link::kAck);
            if (options_.faults.doubleAck) {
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

// Picks the block's contents from the first source that has them: what a download flashed at this
// address, then the source block with this index, then generated bytes. The seed plus the address
// makes the generated bytes the same on each upload.
void Simulator::HeldBlock(std::size_t index, std::uint32_t address, std::uint32_t size,
                          dld::SectionRecord& record, Bytes& data) const {
    if (const auto held = flashed_.find(address); held != flashed_.end()) {
        record = held->second.first;
        data = held->second.second;
    } else if (index < sourceBlocks_.size()) {
        record = sourceBlocks_[index].first;
        data = sourceBlocks_[index].second;
    } else {
        // A flash block of size bytes: a data block of exactly that length.
        const std::uint32_t payloadBytes = size >= 4 ? size - 4 : 0;
        data = dld::MakeSectionData(dld::SeededBytes(payloadBytes, options_.seed + address));
        record = ReceiverRecord(payloadBytes >= 4 ? payloadBytes - 4 : 0, address);
    }
    // The record decides how much is sent: data from whichever source is cut or filled with zeros
    // to the length it announces.
    data.resize(dld::RecordBlockBytes(record), 0);
}

// Sends the record and then the data in packets, each repeated until acknowledged. The packet
// count carries on from the caller's earlier blocks.
bool Simulator::SendBlock(Session& session, std::size_t index, std::uint32_t address,
                          std::uint32_t size, std::uint32_t& packets) {
    dld::SectionRecord record{};
    Bytes data;
    HeldBlock(index, address, size, record, data);
    // The position counts data bytes over the whole upload, without records. With 1000 bytes
    // already sent, position 1500 flips byte 500 of this block. The first comparison keeps the
    // unsigned subtraction from wrapping.
    if (const auto wrong = options_.faults.wrongByte;
        wrong && *wrong >= dataSent_ && *wrong - dataSent_ < data.size()) {
        data[*wrong - dataSent_] ^= 0xFF;
        Log("block " + std::to_string(index + 1) + " holds byte " +
            std::to_string(*wrong - dataSent_) + " of its data wrong (as configured)");
    }
    dataSent_ += data.size();
    // Copied after the byte was flipped, so the session records what really goes out.
    Bytes sent(record.begin(), record.end());
    sent.insert(sent.end(), data.begin(), data.end());
    session.blocksSent.push_back(sent);
    if (!SendAnswered(record, options_.faults.garbage ? dld::kSectionRecordSize : 0, kSendTries)) {
        session.note = "section header of block " + std::to_string(index + 1) + " not acknowledged";
        return false;
    }
    // The numbering starts again for each block, unlike a download, where it runs on across
    // sections.
    std::uint32_t sequence = options_.firstSequence;
    for (std::size_t offset = 0;; ++sequence) {
        // A packet that is not full ends the block, so data that fills its packets exactly is
        // followed by one with no data.
        const std::size_t take = std::min(link::kPayloadSize, data.size() - offset);
        const auto packet = link::BuildDataPacket(
            sequence, std::span<const std::uint8_t>(data).subspan(offset, take));
        // Counts packets of the upload, not attempts: a resend keeps its number, and the fault
        // settings below refer to these numbers.
        ++packets;
        // Only a copy is damaged. It goes out once, and the good packet follows below whatever the
        // answer was.
        if (options_.faults.badPacket && *options_.faults.badPacket == packets && !badDone_) {
            badDone_ = true;
            auto bad = packet;
            bad[link::kPacketSize - 1] ^= 0xFF;
            Log("sending packet " + std::to_string(packets) + " corrupted (as configured)");
            SendAnswered(bad, 0, 1);
        }
        if (options_.faults.damageSequence && *options_.faults.damageSequence == packets &&
            !damageDone_) {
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
        // Sent after its ACK with the same sequence number, so the tool sees a packet it has
        // already taken.
        if (options_.faults.repeatPacket && *options_.faults.repeatPacket == packets &&
            !repeatDone_) {
            repeatDone_ = true;
            Log("repeating packet " + std::to_string(packets) + " (as configured)");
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

// Walks through header, the tool's verdict, partition info and blocks. The blocks sent are those
// the tool listed, in its order.
void Simulator::ServeUpload(Session& session) {
    session.kind = Session::Kind::Upload;
    session.headerSent.assign(uploadHeader_.bytes.begin(), uploadHeader_.bytes.end());
    // Starts the data byte count afresh, since the wrongByte position is relative to this upload.
    dataSent_ = 0;
    if (PhaseFault(Phase::UploadHeader)) {
        session.note = "fault injected before the header";
        return;
    }
    if (options_.faults.noiseBeforeHeader) {
        // Sent with the header in one write.
        Bytes noise(dld::kHeaderSize, 0x47);
        noise[0] = 0x12;
        noise[9] = dld::kHeaderMarker1;
        noise[50] = dld::kHeaderMarker1;
        noise.insert(noise.end(), session.headerSent.begin(), session.headerSent.end());
        wire_.Send(noise);
        Bytes answer;
        if (!wire_.Receive(1, answer, kAnswerTimeout) || answer[0] != link::kAck) {
            session.note = "the header behind noise was not acknowledged";
            return;
        }
    } else if (!SendAnswered(session.headerSent, options_.faults.garbage ? dld::kHeaderSize : 0,
                             kSendTries)) {
        session.note = "header not acknowledged";
        return;
    }
    Bytes verdict;
    // Only bytes 1 and 2 are checked. They must be the pair that SendVerdict sends for Accept.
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
    std::uint32_t packets = 0;
    // A block that fails leaves its own note and ends the upload without setting completed. An
    // empty list goes straight through and completes.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!SendBlock(session, i, blocks[i].first, blocks[i].second, packets)) {
            return;
        }
    }
    Log("sent " + std::to_string(blocks.size()) + " blocks in " + std::to_string(packets) +
        " packets");
    session.completed = true;
}

}  // namespace korbalind::sim
