#include "upload/upload_sequence.h"

#include <array>
#include <thread>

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
using namespace std::chrono_literals;

// An ACK that must get through; each failed write is logged and tried again, a bounded
// number of times. After a good packet a failed ACK also sets the failure count to 1.
bool SendAckPersistently(RunContext& ctx, const char* logLine, int* failures) {
    for (int rewrite = 0; rewrite <= link::kUnitAttempts; ++rewrite) {
        if (link::SendAck(ctx.link)) {
            return true;
        }
        ctx.ui.AppendInfo(logLine);
        if (failures != nullptr) {
            *failures = 1;
        }
        if (!ctx.port.PortOpen()) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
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

bool ReceiveSectionHeader(RunContext& ctx, File& file, int polls, std::uint64_t recordOffset,
                          ReceivedRecord& received) {
    dld::SectionRecord record{};
    if (!link::PollUntil(ctx.link, record, polls,
                         [&] { return record[0] == dld::kSectionRecordMarker; })) {
        return false;
    }
    if (!dld::RecordChecksumValid(record)) {
        return false;
    }
    const std::uint32_t dataLength = dld::RecordDataLength(record);
    dld::PrepareRecordForStore(record);
    if (!file.WriteAt(recordOffset, record)) {
        ctx.ui.AppendInfo("Cannot write the new file: " + ErrnoText());
        return false;
    }
    received.dataOffset = recordOffset + dld::kSectionRecordSize;
    received.dataLength = dataLength + 8;
    return true;
}

bool ReceiveDataPacket(RunContext& ctx, File& file, int polls, std::size_t q,
                       std::uint64_t& dataOffset) {
    link::DataPacket packet{};
    if (!link::PollUntil(ctx.link, packet, polls, [] { return true; })) {
        return false;
    }
    auto& state = ctx.upload;
    const std::int32_t sequence = link::PacketSequence(packet);
    if (state.lastSequence == 0 || sequence == state.lastSequence + 1) {
        state.lastSequence = sequence;
    } else {
        // Its ACK was lost: answer again and write nothing.
        state.packetRepeated = true;
        SendAckPersistently(ctx, "Packet Repeat : Send ACK Error......", nullptr);
        return false;
    }
    if (!link::DataPacketValid(packet)) {
        state.lastSequence -= 1;  // so that the same packet sent again passes
        return false;
    }
    const auto payload = std::span<const std::uint8_t>(packet).subspan(link::kPayloadOffset, q);
    if (!file.WriteAt(dataOffset, payload)) {
        ctx.ui.AppendInfo("Cannot write the new file: " + ErrnoText());
        state.lastSequence -= 1;
        return false;
    }
    dataOffset += q;
    return true;
}

bool ReceiveSections(RunContext& ctx, File& file) {
    if (!RequestPartitionTable(ctx.link, static_cast<std::uint8_t>(ctx.type))) {
        ctx.ui.AppendInfo("Set Partition Info NAK!");
        return false;
    }
    ctx.ui.AppendInfo("Set Partition Info ACK!");
    const std::uint64_t planned = PlannedBytes(static_cast<std::uint8_t>(ctx.type));
    std::uint64_t receivedBytes = 0;
    std::uint64_t recordOffset = ctx.upload.uploadOffset;
    int failures = 0;
    std::uint32_t block = 1;
    while (block <= ctx.sectionCount && failures < link::kUnitAttempts) {
        ctx.ui.PumpEvents();
        if (!ctx.port.PortOpen()) {
            return false;
        }
        ReceivedRecord record;
        if (!ReceiveSectionHeader(ctx, file, kRecordPolls, recordOffset, record)) {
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
        ctx.upload.lastSequence = 0;
        while (more && failures < link::kUnitAttempts) {
            ctx.ui.PumpEvents();
            if (!ctx.port.PortOpen()) {
                return false;
            }
            std::size_t q = link::kPayloadSize;
            if (remaining < link::kPayloadSize) {
                q = static_cast<std::size_t>(remaining);
                more = false;
            }
            ctx.upload.packetRepeated = false;
            if (ReceiveDataPacket(ctx, file, kPacketPolls, q, dataOffset)) {
                failures = 0;
                remaining -= q;
                receivedBytes += q;
                ctx.ui.TransferProgress(std::min(receivedBytes, planned), planned);
                if (!SendAckPersistently(ctx, "Get Data: Send ACK Error......", &failures)) {
                    return false;
                }
            } else if (ctx.upload.packetRepeated) {
                more = true;
            } else {
                link::SendNak(ctx.link);
                more = true;
                ++failures;
            }
        }
        ++block;
    }
    return failures < link::kUnitAttempts;
}

bool UploadSequence(RunContext& ctx, const std::string& path) {
    ctx.ui.LockRunControls();
    ctx.ui.SetStatus(link::StatusText(StatusCode::ConnectSuccess));
    ctx.ui.PumpEvents();
    auto temp = TempFile::CreateBeside(path);
    if (!temp) {
        // Nothing has been asked of the receiver yet.
        ctx.ui.SetStatus("Cannot create the upload file: " + temp.error());
        return false;
    }
    File& file = temp.value().file();
    link::SendStatusFrame(ctx.link, StatusCode::StartUpload);
    if (!UploadHeaderExchange(ctx, file)) {
        return false;  // the temporary file goes; an existing file at path is untouched
    }
    ctx.ui.SetStatus(link::StatusText(StatusCode::Transfer));
    ctx.ui.PumpEvents();
    if (!ReceiveSections(ctx, file)) {
        if (auto partial = temp.value().KeepAsPartial()) {
            ctx.ui.AppendInfo("What arrived is kept in " + partial.value() + " (incomplete; " +
                              path + " was not written).");
        }
        ctx.ui.SetStatus(link::StatusText(StatusCode::TransferFailed));
        return false;
    }
    ctx.ui.SetStatus(link::StatusText(StatusCode::TransferSuccess));
    ctx.ui.PumpEvents();
    // The new file's own header, then its size, before it takes the user's name.
    dld::ClearHeader(ctx.header);
    const auto loaded = dld::LoadHeader(temp.value().path(), ctx.header);
    const auto sized = loaded ? dld::UpdateTotalSize(ctx.header, temp.value().path())
                              : Status(Error{loaded.error()});
    const auto committed = sized ? temp.value().Commit(true) : sized;
    if (!committed) {
        ctx.ui.SetStatus("Cannot complete the upload file: " + committed.error());
        return false;
    }
    return true;
}

}  // namespace korbalind::upload
