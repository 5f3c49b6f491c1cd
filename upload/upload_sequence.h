// One upload pass after the receiver has connected: its header, the partition info,
// then every flash block's section header record and data, written into a new file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "dld/section.h"
#include "session/run_context.h"
#include "upload/upload_sink.h"

namespace korbalind::upload {

// How long the tool waits for a record or a packet before it answers NAK.
inline constexpr std::chrono::milliseconds kRecordWait{1001};
inline constexpr std::chrono::milliseconds kPacketWait{501};

struct ReceivedRecord {
    std::uint64_t dataOffset = 0;
    std::uint32_t dataLength = 0;  // D + 8 bytes follow in packets
    dld::SectionRecord record{};   // as it arrived, for telling its copy
};

// Takes a 26-byte record beginning with 0x22 whose checksum matches, rewrites its size
// in thousands and checksum, and writes it at recordOffset. A failed write sets
// ctx.failure.
bool ReceiveSectionHeader(RunContext& ctx, UploadSink& file, std::chrono::milliseconds wait,
                          std::uint64_t recordOffset, ReceivedRecord& record);

enum class PacketOutcome {
    Written,      // accepted and its first q payload bytes written
    Repeat,       // its ACK was lost and it came again: answered here, nothing written
    Refused,      // missing or damaged: to be answered with NAK
    WriteFailed,  // the file refused it (disk full): the upload ends at once
};

// Takes one packet and writes its first q payload bytes at dataOffset (moving it on).
PacketOutcome ReceiveDataPacket(RunContext& ctx, UploadSink& file, std::chrono::milliseconds wait,
                                std::size_t q, std::uint64_t& dataOffset,
                                link::AnsweredUnit* record = nullptr);

// Requests the partition table, then receives every block.
bool ReceiveSections(RunContext& ctx, UploadSink& file);

// The whole upload into path. The file is written under a temporary name beside it and
// moved over path only when complete, so a failed or stopped upload never leaves a
// complete-looking file there, nor damages one that was there. Nothing received is
// thrown away: what cannot take its name is kept beside it, and the user told where.
// With also, every byte written to the file goes there too.
bool UploadSequence(RunContext& ctx, const std::string& path, UploadSink* also = nullptr);

// The same conversation into a sink alone, with no file anywhere: what a check of the
// receiver against an image uses.
bool UploadIntoSink(RunContext& ctx, UploadSink& sink);

}  // namespace korbalind::upload
