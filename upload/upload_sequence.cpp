/*
 * Runs an upload from the start frame to the finished file. UploadSequence writes through a
 * temporary file; UploadIntoSink takes the same steps into a sink the caller supplies. After the
 * header exchange, ReceiveSections requests the flash blocks and then, for each one, takes a
 * section header through ReceiveSectionHeader and its data through ReceiveDataPacket, answering
 * ACK or NAK. They share ctx: uploadOffset from the header exchange places the first record,
 * lastSequence and lastPacket serve to recognise repeats, and a reason in ctx.failure tells a
 * final error from one worth another try.
 */
#include "upload/upload_sequence.h"

#include <array>
#include <optional>

#include "core/temp_file.h"
#include "dld/header_edit.h"
#include "dld/section.h"
#include "link/units.h"
#include "upload/flash_blocks.h"
#include "upload/header_reception.h"
#include "upload/partition_request.h"

namespace korbalind::upload {
namespace {

using link::StatusCode;
// Before an ACK that could not be written is written again.
constexpr std::chrono::milliseconds kAckRewritePause{10};

// An ACK that must get through; each failed write is logged and tried again, a bounded
// number of times. After a good packet a failed ACK also sets the failure count to 1.
bool SendAckPersistently(RunContext& ctx, const char* logLine, int* failures) {
    // The bound is inclusive, so the ACK is written up to kUnitAttempts + 1 times. A stopped link
    // ends the loop before the next pause.
    for (int rewrite = 0; rewrite <= link::kUnitAttempts; ++rewrite) {
        if (link::SendAck(ctx.link)) {
            return true;
        }
        ctx.ui.AppendInfo(logLine);
        if (failures != nullptr) {
            *failures = 1;
        }
        if (link::Stopped(ctx.link)) {
            return false;
        }
        link::PauseBeforeRetry(ctx.link, kAckRewritePause);
    }
    return false;
}

std::uint64_t PlannedBytes(std::uint8_t type) {
    std::uint64_t total = 0;
    for (const FlashBlock& block : FlashBlockTable(type)) {
        total += block.size;
    }
    return total;
}

}  // namespace

bool ReceiveSectionHeader(RunContext& ctx, UploadSink& file, std::chrono::milliseconds wait,
                          std::uint64_t recordOffset, ReceivedRecord& received) {
    dld::SectionRecord record{};
    std::optional<link::AnsweredUnit> copy;
    // The last packet of the block before goes along as a unit already answered, since the
    // receiver may send it again if its ACK was lost. Before the first block there is none,
    // because ReceiveSections clears lastPacket.
    if (ctx.upload.lastPacket) {
        copy.emplace(link::AnsweredUnit{link::UnitKind::Packet, *ctx.upload.lastPacket});
    }
    if (!link::ReceiveWithin(ctx.link, link::UnitWait::Record, record, wait,
                             copy ? &*copy : nullptr)) {
        return false;
    }
    if (!dld::RecordChecksumValid(record)) {
        return false;
    }
    // The record and its length are taken as they came over the link, before PrepareRecordForStore
    // works on the local one. ReceiveSections hands this copy to ReceiveDataPacket as the unit
    // already answered.
    received.record = record;
    const std::uint32_t dataLength = dld::RecordDataLength(record);
    dld::PrepareRecordForStore(record);
    if (!file.WriteAt(recordOffset, record)) {
        // A reason in ctx.failure sets a write error apart from a late or damaged record, which
        // also returns false but leaves ctx.failure alone.
        ctx.failure = file.WriteFailure();
        return false;
    }
    received.dataOffset = recordOffset + dld::kSectionRecordSize;
    // The data runs for 8 bytes more than the length the record states. With a 26-byte record at
    // offset 79 that states 100, the data starts at 105, takes 108 bytes, and the next record goes
    // to 213.
    received.dataLength = dataLength + 8;
    return true;
}

// dataOffset, lastSequence and lastPacket move only after the payload has been written, so after
// Refused or Repeat the caller can ask again with the same q and offset.
PacketOutcome ReceiveDataPacket(RunContext& ctx, UploadSink& file, std::chrono::milliseconds wait,
                                std::size_t q, std::uint64_t& dataOffset,
                                link::AnsweredUnit* record) {
    link::DataPacket packet{};
    if (!link::ReceiveWithin(ctx.link, link::UnitWait::Packet, packet, wait, record)) {
        return PacketOutcome::Refused;
    }
    // A packet damaged on the line is refused before its sequence number is judged: a
    // damaged number must neither pass as a repeat nor move the count on.
    if (!link::DataPacketValid(packet)) {
        return PacketOutcome::Refused;
    }
    auto& last = ctx.upload.lastSequence;
    const std::int32_t sequence = link::PacketSequence(packet);
    // Numbers wrap from 255 to 0.
    if (last && sequence != ((*last + 1) & 0xFF)) {
        // Its ACK was lost: answer again and write nothing, but not for ever.
        if (++ctx.upload.repeats > link::kUnitAttempts) {
            ctx.failure = "the receiver kept sending packet " + std::to_string(sequence) +
                          " again instead of the next one (" + std::to_string(link::kUnitAttempts) +
                          " copies answered)";
            // This result stands for an upload that must end, although no write failed here:
            // ReceiveSections returns false on it without another try.
            return PacketOutcome::WriteFailed;
        }
        SendAckPersistently(ctx, "Packet Repeat : Send ACK Error......", nullptr);
        return PacketOutcome::Repeat;
    }
    ctx.upload.repeats = 0;
    // q must not exceed kPayloadSize. When it is smaller, the rest of the packet's payload is not
    // written.
    const auto payload = std::span<const std::uint8_t>(packet).subspan(link::kPayloadOffset, q);
    if (!file.WriteAt(dataOffset, payload)) {
        ctx.failure = file.WriteFailure();
        return PacketOutcome::WriteFailed;
    }
    last = sequence;
    ctx.upload.lastPacket = packet;
    dataOffset += q;
    return PacketOutcome::Written;
}

bool ReceiveSections(RunContext& ctx, UploadSink& file) {
    if (!RequestPartitionTable(ctx.link, static_cast<std::uint8_t>(ctx.type))) {
        ctx.ui.AppendInfo("Set Partition Info NAK!");
        return false;
    }
    ctx.ui.AppendInfo("Set Partition Info ACK!");
    const std::uint64_t planned = PlannedBytes(static_cast<std::uint8_t>(ctx.type));
    std::uint64_t receivedBytes = 0;
    std::uint64_t recordOffset = ctx.upload.uploadOffset;
    ctx.upload.lastPacket.reset();
    int failures = 0;
    std::uint32_t block = 1;
    // failures counts misses in a row and is shared with the packet loop. When that loop gives up,
    // this one ends too, although block has already moved on.
    while (block <= ctx.sectionCount && failures < link::kUnitAttempts) {
        ctx.ui.PumpEvents();
        if (link::Stopped(ctx.link)) {
            return false;
        }
        ReceivedRecord record;
        if (!ReceiveSectionHeader(ctx, file, kRecordWait, recordOffset, record)) {
            if (!ctx.failure.empty()) {
                return false;  // the disk refused it: asking again would not help
            }
            ++failures;
            link::SendNak(ctx.link);
            continue;
        }
        failures = 0;
        link::SendAck(ctx.link);
        recordOffset = record.dataOffset + record.dataLength;
        ctx.ui.StepProgress(ctx.sectionCount, 1);
        ctx.ui.SetStatus("Transfering Data:  " + std::to_string(block * 100 / ctx.sectionCount) +
                         "%");
        std::uint64_t remaining = record.dataLength;
        std::uint64_t dataOffset = record.dataOffset;
        bool more = true;
        // The number of the previous section's last packet must not be held against the first
        // packet of this one.
        ctx.upload.lastSequence.reset();
        ctx.upload.repeats = 0;
        link::AnsweredUnit recordCopy{link::UnitKind::Record, record.record};
        while (more && failures < link::kUnitAttempts) {
            ctx.ui.PumpEvents();
            if (link::Stopped(ctx.link)) {
                return false;
            }
            std::size_t q = link::kPayloadSize;
            // A block ends with a packet that carries fewer than kPayloadSize bytes. When the
            // length is an exact multiple, remaining reaches 0 and one more packet is taken with q
            // = 0: two full payloads mean three packets.
            if (remaining < link::kPayloadSize) {
                q = static_cast<std::size_t>(remaining);
                more = false;
            }
            switch (ReceiveDataPacket(ctx, file, kPacketWait, q, dataOffset, &recordCopy)) {
                case PacketOutcome::Written:
                    // Cleared before the ACK goes out, because SendAckPersistently may set the
                    // count to 1, and that must outlast this packet.
                    failures = 0;
                    remaining -= q;
                    receivedBytes += q;
                    // The lengths in the receiver's records drive receivedBytes, while planned
                    // comes from the type's table, so the progress is capped at the plan.
                    ctx.ui.TransferProgress(std::min(receivedBytes, planned), planned);
                    if (!SendAckPersistently(ctx, "Get Data: Send ACK Error......", &failures)) {
                        return false;
                    }
                    break;
                case PacketOutcome::Repeat:
                    more = true;  // the expected packet is still due
                    break;
                case PacketOutcome::Refused:
                    link::SendNak(ctx.link);
                    // A refused packet may have been the short last one, for which more is already
                    // false; without this the loop would end with that packet missing.
                    more = true;
                    ++failures;
                    break;
                case PacketOutcome::WriteFailed:
                    return false;
            }
        }
        ++block;
    }
    if (failures >= link::kUnitAttempts && ctx.failure.empty()) {
        ctx.failure = "the receiver's units stopped arriving whole (" +
                      std::to_string(link::kUnitAttempts) + " failures in a row)";
    }
    return failures < link::kUnitAttempts;
}

namespace {

// Keeps what arrived when the file cannot take its name, and says where.
void KeepWhatArrived(RunContext& ctx, TempFile& temp, const std::string& path, bool complete) {
    if (auto kept = temp.KeepBeside(complete ? ".new" : ".partial")) {
        const std::string where = complete
                                      ? "The complete upload is kept in " + kept.value()
                                      : "What arrived is kept in " + kept.value() + " (incomplete)";
        ctx.ui.AppendInfo(where + "; " + path + " was not written.");
        ctx.failure += (ctx.failure.empty() ? "" : "; ") + where;
    } else {
        ctx.failure += (ctx.failure.empty() ? "" : "; ") + kept.error();
    }
}

// Loads the new file's header, writes its total size and gives it the user's name.
Status FinishUpload(RunContext& ctx, TempFile& temp) {
    dld::ClearHeader(ctx.header);
    if (auto loaded = dld::LoadHeader(temp.path(), ctx.header); !loaded) {
        return Error{loaded.error()};
    }
    if (ctx.header.header.HasMarkers()) {
        // The total size goes into the temporary file before Commit, so the user's name is given
        // only to a file whose header is finished.
        if (auto sized = dld::UpdateTotalSize(ctx.header, temp.path()); !sized) {
            return sized;
        }
    } else {
        // A header without its second marker is never edited in a file: the upload is
        // complete, only its total size stays 0.
        ctx.ui.AppendInfo(
            "The receiver's header has no 0x4C marker: the total size was not "
            "written into the new file.");
    }
    return temp.Commit(ctx.replaceable ? &*ctx.replaceable : nullptr);
}

}  // namespace

// No file is finished here: the sink gets the header with a total size of 0, as
// ReceiveUploadHeader wrote it.
bool UploadIntoSink(RunContext& ctx, UploadSink& sink) {
    ctx.ui.LockRunControls();
    ctx.ui.SetStatus(link::StatusText(StatusCode::ConnectSuccess));
    ctx.ui.PumpEvents();
    link::SendStatusFrame(ctx.link, StatusCode::StartUpload);
    if (!UploadHeaderExchange(ctx, sink)) {
        return false;
    }
    ctx.ui.SetStatus(link::StatusText(StatusCode::Transfer));
    ctx.ui.PumpEvents();
    if (!ReceiveSections(ctx, sink)) {
        ctx.ui.SetStatus(link::StatusText(StatusCode::TransferFailed));
        return false;
    }
    ctx.ui.SetStatus(link::StatusText(StatusCode::TransferSuccess));
    ctx.ui.PumpEvents();
    return true;
}

bool UploadSequence(RunContext& ctx, const std::string& path, UploadSink* also) {
    ctx.ui.LockRunControls();
    ctx.ui.SetStatus(link::StatusText(StatusCode::ConnectSuccess));
    ctx.ui.PumpEvents();
    auto temp = TempFile::CreateBeside(path);
    if (!temp) {
        // Nothing has been asked of the receiver yet.
        ctx.failure = temp.error();
        ctx.ui.SetStatus("Cannot create the upload file: " + temp.error());
        return false;
    }
    FileSink fileSink(temp.value().file());
    std::optional<TeeSink> tee;
    if (also != nullptr) {
        tee.emplace(fileSink, *also);
    }
    UploadSink& file = tee ? static_cast<UploadSink&>(*tee) : fileSink;
    link::SendStatusFrame(ctx.link, StatusCode::StartUpload);
    if (!UploadHeaderExchange(ctx, file)) {
        return false;  // the temporary file goes; an existing file at path is untouched
    }
    ctx.ui.SetStatus(link::StatusText(StatusCode::Transfer));
    ctx.ui.PumpEvents();
    if (!ReceiveSections(ctx, file)) {
        // From the request for the sections on, what arrived is kept even when the link was
        // stopped; a failure in the header exchange keeps nothing.
        KeepWhatArrived(ctx, temp.value(), path, false);
        ctx.ui.SetStatus(link::StatusText(StatusCode::TransferFailed));
        return false;
    }
    ctx.ui.SetStatus(link::StatusText(StatusCode::TransferSuccess));
    ctx.ui.PumpEvents();
    if (auto finished = FinishUpload(ctx, temp.value()); !finished) {
        // Set before KeepWhatArrived, which appends to this reason where the file is kept.
        ctx.failure = "cannot complete " + path + ": " + finished.error();
        KeepWhatArrived(ctx, temp.value(), path, true);
        ctx.ui.SetStatus("Cannot complete the upload file: " + finished.error());
        return false;
    }
    return true;
}

}  // namespace korbalind::upload
