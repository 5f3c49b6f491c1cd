// The field receiver's upload side: the receiver sends, the tool answers.
#include <algorithm>

#include "dld/crc32.h"
#include "dld/sample.h"
#include "dld/section.h"
#include "link/units.h"
#include "sim/field_receiver.h"
#include "sim/upload_file.h"
#include "upload/flash_blocks.h"

namespace korbalind::sim {
namespace {

using namespace std::chrono_literals;

// The tool's waits for the receiver's header or a record, and for a packet.
constexpr auto kHeaderLimit = 1001ms;
constexpr auto kPacketLimit = 501ms;
constexpr auto kNearMargin = 80ms;
constexpr auto kApartBoth = 60ms;
// A unit that is not answered goes again after this; this many times at most.
constexpr auto kAnswerTimeout = 3000ms;
constexpr int kSendTries = 12;
constexpr std::uint32_t kEndlessCopies = 20000;

// The record a receiver sends: its own size-in-thousands byte (here 0), which the tool
// replaces, with a checksum that matches what was sent.
dld::SectionRecord ReceiverRecord(std::uint32_t dataLength, std::uint32_t address) {
    auto record = dld::MakeSectionRecord(dataLength, address);
    record[dld::rec::kSizeInThousands] = 0;
    dld::StoreLe32(std::span<std::uint8_t>(record).subspan<dld::rec::kChecksum, 4>(),
                   dld::RecordComputedChecksum(record));
    return record;
}

bool IsControl(std::span<const std::uint8_t> bytes, std::uint8_t control) {
    return bytes.size() == 1 && bytes[0] == control;
}

}  // namespace

void FieldReceiver::SendCurrent(std::chrono::milliseconds after) {
    if (++tries_ > kSendTries) {
        Note("gives up: no answer");
        refused_ = true;
        silent_ = true;
        return;
    }
    Bytes unit = current_;
    if (sent_ == Sent::Packet && tries_ == 1 && !repeating_ && random_.Percent(plan_.nakPercent)) {
        unit.back() ^= 0xFF;  // damaged on the line: the tool refuses it, the good one follows
        Note("a damaged packet");
    }
    if (random_.Percent(plan_.nearLimitPercent)) {
        // A unit sent again comes while the tool may already wait for the next one,
        // a packet (the shorter wait) after a record.
        const auto limit =
            sent_ == Sent::Packet || repeating_ || tries_ > 1 ? kPacketLimit : kHeaderLimit;
        const auto wire = std::chrono::ceil<std::chrono::milliseconds>(
            kByteTime * static_cast<std::int64_t>(unit.size() + 8));
        after = limit - wire - plan_.adapterTick - kApartBoth - kNearMargin;
    }
    const Time at = Now() + after;
    // Behind what is still on the line, the unit leaves later than asked.
    sendsAt_ = std::max(at, port_.LineFree());
    Emit(unit, at, false,
         sent_ == Sent::Header   ? "header"
         : sent_ == Sent::Record ? "record"
                                 : "packet");
    port_.PeerTimer(++timer_,
                    at + kByteTime * static_cast<std::int64_t>(unit.size()) + kAnswerTimeout);
}

std::uint32_t FieldReceiver::BlockPackets() const {
    const std::size_t data = blocksSent_[block_].size() - dld::kSectionRecordSize;
    return static_cast<std::uint32_t>(data / link::kPayloadSize + 1);
}

Bytes FieldReceiver::BlockPacket(std::uint32_t packet) const {
    const Bytes& sent = blocksSent_[block_];
    const std::size_t offset = dld::kSectionRecordSize + (packet - 1) * link::kPayloadSize;
    const std::size_t take = std::min(link::kPayloadSize, sent.size() - offset);
    const auto built =
        link::BuildDataPacket(plan_.firstSequence + packet - 1,
                              std::span<const std::uint8_t>(sent).subspan(offset, take));
    return Bytes(built.begin(), built.end());
}

void FieldReceiver::PrepareBlocks(std::span<const std::uint8_t> packet) {
    const std::size_t length = packet[1] | static_cast<std::size_t>(packet[2]) << 8;
    const std::size_t entries = length >= 8 ? (length - 8) / 8 : 0;
    for (std::size_t n = 0; n < entries && 4 + 8 * n + 8 <= packet.size(); ++n) {
        const auto* entry = packet.data() + 4 + 8 * n;
        const std::uint32_t address = dld::LoadLe32(std::span<const std::uint8_t, 4>(entry + 1, 4));
        const std::size_t index = blocks_.size();
        const std::uint32_t length32 =
            index < plan_.blockLengths.size() ? plan_.blockLengths[index] : 0;
        blocks_.emplace_back(address, length32);
        const auto record = ReceiverRecord(length32, address);
        Bytes data = dld::MakeSectionData(dld::SeededBytes(length32 + 4, plan_.seed + address));
        data.resize(dld::RecordBlockBytes(record), 0);
        Bytes sent(record.begin(), record.end());
        sent.insert(sent.end(), data.begin(), data.end());
        blocksSent_.push_back(std::move(sent));
    }
    partitionsDue_ = packet[3] > upload::kEntriesPerPacket ? 2 : 1;
}

void FieldReceiver::Advance() {
    tries_ = 0;
    const bool lastOfBlock = sent_ == Sent::Packet && packet_ == BlockPackets();
    const bool repeatLast = lastOfBlock && plan_.repeatLastOfBlock &&
                            *plan_.repeatLastOfBlock == block_ + 1 && block_ + 1 < blocks_.size();
    if (sent_ == Sent::Packet && plan_.repeatForeverAt && *plan_.repeatForeverAt == packets_ &&
        endless_ < kEndlessCopies) {
        ++endless_;
        tries_ = 0;
        SendCurrent(QuickDelay());  // the same packet, again and again
        return;
    }
    if (!repeating_ && sent_ != Sent::Header &&
        (repeatLast || random_.Percent(plan_.repeatPercent))) {
        repeating_ = true;
        Note(repeatLast ? "the block's last packet again" : "a unit again");
        SendCurrent(QuickDelay());
        return;
    }
    repeating_ = false;
    if (sent_ == Sent::Packet && !lastOfBlock) {
        current_ = BlockPacket(++packet_);
        ++packets_;
    } else if (sent_ == Sent::Record) {
        packet_ = 1;
        current_ = BlockPacket(packet_);
        sent_ = Sent::Packet;
        ++packets_;
    } else {
        if (sent_ == Sent::Packet) {
            ++block_;
        }
        if (block_ >= blocks_.size()) {
            Note("every block sent");
            step_ = FieldStep::Done;
            sent_ = Sent::None;
            ++timer_;
            return;
        }
        packet_ = 0;
        current_.assign(blocksSent_[block_].begin(),
                        blocksSent_[block_].begin() + dld::kSectionRecordSize);
        sent_ = Sent::Record;
    }
    SendCurrent(QuickDelay());
}

void FieldReceiver::ReceiveUpload(std::span<const std::uint8_t> bytes) {
    const bool ack = IsControl(bytes, link::kAck);
    const bool nak = IsControl(bytes, link::kNak);
    const bool partition = bytes.size() == link::kPacketSize && bytes[0] == link::kStx;
    if (step_ == FieldStep::Verify) {
        if (sent_ == Sent::Header && ack) {
            ++timer_;
            sent_ = Sent::None;
        } else if (sent_ == Sent::Header && nak) {
            SendCurrent(QuickDelay());
        } else if (bytes.size() == 4 && bytes[0] == link::kStx && bytes[1] == 0x04) {
            ++timer_;
            sent_ = Sent::None;
            if (bytes[2] == 0x01) {
                step_ = FieldStep::Partition;
            } else {
                Note("the tool refused the header");
                refused_ = true;
            }
        }
        return;
    }
    if (partition && std::find(partitions_.begin(), partitions_.end(),
                               Bytes(bytes.begin(), bytes.end())) != partitions_.end()) {
        Note("the partition info again");
        if (plan_.copyAnswer != CopyAnswer::Ignore) {
            Emit({link::kAck}, Now() + QuickDelay(), true, "copy-ack");
        }
        return;
    }
    if (step_ == FieldStep::Partition && partition) {
        ++unitsTaken_;
        partitions_.emplace_back(bytes.begin(), bytes.end());
        PrepareBlocks(bytes);
        ++partitionsTaken_;
        const auto acked = Ack(unitsTaken_, "partition-ack");
        if (partitionsTaken_ < partitionsDue_) {
            if (!acked) {
                // The tool waits for this ACK without sending the first packet again.
                Note("the first partition packet's ACK is lost; nothing asks for it again");
                unrepeated_ = true;
            }
            return;
        }
        step_ = FieldStep::Blocks;
        block_ = 0;
        packet_ = 0;
        sent_ = Sent::Record;
        current_.assign(blocksSent_.front().begin(),
                        blocksSent_.front().begin() + dld::kSectionRecordSize);
        tries_ = 0;
        const Time from = acked.value_or(Now());
        SendCurrent(std::chrono::ceil<std::chrono::milliseconds>(from - Now()) + 2ms +
                    QuickDelay());
        return;
    }
    if (step_ != FieldStep::Blocks || sent_ == Sent::None) {
        return;
    }
    if (ack && Now() < sendsAt_ + kByteTime * static_cast<std::int64_t>(current_.size())) {
        // The answer to a copy that went out before (sent again on a time-out); the unit
        // now due has not reached the tool whole yet, so this ACK cannot be its answer.
        return;
    }
    if (ack) {
        if (random_.Percent(plan_.lostAckPercent)) {
            Note("misses the tool's ACK");
            return;
        }
        ++timer_;
        Advance();
    } else if (nak && Now() >= sendsAt_) {
        // One NAK asks for the unit again; more before it went out ask for nothing more.
        SendCurrent(QuickDelay());
    }
}

Bytes FieldReceiver::UploadFile() const {
    return UploadFileOf(headerSent_, blocksSent_, static_cast<std::uint8_t>(blocksSent_.size()));
}

}  // namespace korbalind::sim
