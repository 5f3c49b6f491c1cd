// One upload pass after the receiver has connected: its header, the partition info,
// then every flash block's section header record and data, written into a new file.
#pragma once

#include <cstdint>
#include <string>

#include "core/file.h"
#include "link/run_context.h"

namespace korbalind::upload {

// How long the tool waits for a record or a packet before it answers NAK, in polls (ms).
inline constexpr int kRecordPolls = 1001;
inline constexpr int kPacketPolls = 501;

struct ReceivedRecord {
    std::uint64_t dataOffset = 0;
    std::uint32_t dataLength = 0;  // D + 8 bytes follow in packets
};

// Takes a 26-byte record beginning with 0x22 whose checksum matches, rewrites its size
// in thousands and checksum, and writes it at recordOffset.
bool ReceiveSectionHeader(RunContext& ctx, File& file, int polls, std::uint64_t recordOffset,
                          ReceivedRecord& record);

// Takes one packet and writes its first q payload bytes at dataOffset (moving it on).
// A repeat is answered with ACK here and reported through ctx.upload.packetRepeated.
bool ReceiveDataPacket(RunContext& ctx, File& file, int polls, std::size_t q,
                       std::uint64_t& dataOffset);

// Requests the partition table, then receives every block.
bool ReceiveSections(RunContext& ctx, File& file);

// The whole upload into path. The file is written under a temporary name beside it and
// moved over path only when complete, so a failed or stopped upload never leaves a
// complete-looking file there, nor damages one that was there.
bool UploadSequence(RunContext& ctx, const std::string& path);

}  // namespace korbalind::upload
