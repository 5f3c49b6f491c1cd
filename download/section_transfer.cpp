/*
 * Walks the file with one shared TransferState, whose offset moves only past an acknowledged unit,
 * so a retry reads the same bytes again. TransferSections alternates SendSectionHeader and
 * SendSectionData until the section count is reached, and SendDataPacket sends the pieces of a
 * block. Headers and packets each have their own count of failures in a row, cleared by a success.
 * The last unit of the last section gets its own kind of wait, since the receiver may answer it by
 * starting on its flash.
 */
#include "download/section_transfer.h"

#include <array>
#include <string>
#include <vector>

#include "dld/crc32.h"
#include "dld/header.h"
#include "dld/section.h"
#include "link/units.h"

namespace korbalind::download {
namespace {

// An unreadable byte becomes 0, which matches neither section marker.
std::uint8_t ByteAt(const ByteSource& file, std::uint64_t offset) {
    std::array<std::uint8_t, 1> byte{};
    return file.ReadAt(offset, byte) == 1 ? byte[0] : 0;
}

// After the last unit of a download the receiver goes on to erase its flash: its first
// erase or program frame proves the ACK it sent.
link::UnitWait AnswerWait(bool lastUnit) {
    return lastUnit ? link::UnitWait::LastPacketAnswer : link::UnitWait::Answer;
}

}  // namespace

bool SendSectionHeader(link::Link& link, const ByteSource& file, TransferState& state) {
    if (ByteAt(file, state.offset) != dld::kSectionRecordMarker) {
        return false;
    }
    // The sum is cut to one byte: 24 gives 26, but 254 gives 0 and 255 gives 1, which the check
    // below refuses.
    const auto length = static_cast<std::uint8_t>(ByteAt(file, state.offset + 1) + 2);
    std::vector<std::uint8_t> record(length);
    if (length < 2 || file.ReadAt(state.offset, record) != record.size()) {
        return false;
    }
    // A last section without a data block ends the download with its record.
    const bool lastUnit =
        state.lastSection && ByteAt(file, state.offset + length) != dld::kSectionDataMarker;
    if (!link::SendAcknowledged(link, record, AnswerWait(lastUnit), state.resent)) {
        return false;
    }
    state.offset += length;
    return true;
}

bool SendDataPacket(link::Link& link, const ByteSource& file, TransferState& state,
                    std::size_t length) {
    std::array<std::uint8_t, link::kPayloadSize> payload{};
    // A file that ends inside its own block is never sent padded with zeros.
    if (file.ReadAt(state.offset, std::span<std::uint8_t>(payload).first(length)) != length) {
        return false;
    }
    const auto packet =
        link::BuildDataPacket(state.sequence, std::span<const std::uint8_t>(payload).first(length));
    // A packet below 1020 bytes closes its block, so in the last section it is the final unit.
    const bool lastUnit = state.lastSection && length < link::kPayloadSize;
    if (!link::SendAcknowledged(link, packet, AnswerWait(lastUnit), state.resent)) {
        return false;
    }
    state.offset += length;
    return true;
}

bool SendSectionData(link::Link& link, const ByteSource& file, TransferState& state) {
    std::array<std::uint8_t, dld::kSectionDataHeadSize> head{};
    if (file.ReadAt(state.offset, head) < 1 || head[0] != dld::kSectionDataMarker) {
        return true;  // no data block: the next record follows at this offset
    }
    // The marker and length bytes are sent as part of the block: a payload of 2000 makes 2004
    // bytes, so packets of 1020 and 984.
    const std::uint64_t end = state.offset +
                              dld::LoadLe24(std::span<const std::uint8_t>(head).subspan<1, 3>()) +
                              dld::kSectionDataHeadSize;
    if (const auto size = file.Size(); !size || end > size.value()) {
        link.ui.AppendInfo("The download file ends inside a data block; nothing more is sent.");
        return false;
    }
    int failures = 0;
    bool more = true;
    while (more && failures < link::kUnitAttempts) {
        const std::uint64_t remaining = end - state.offset;
        const std::size_t length = remaining >= link::kPayloadSize
                                       ? link::kPayloadSize
                                       : static_cast<std::size_t>(remaining);
        // A full packet is always followed by another; a block of exactly 1020 bytes therefore
        // ends with an empty packet.
        more = length == link::kPayloadSize;
        state.resent = failures > 0;
        if (SendDataPacket(link, file, state, length)) {
            failures = 0;
            ++state.sequence;
            link.ui.TransferProgress(state.offset - dld::kHeaderSize,
                                     state.streamEnd - dld::kHeaderSize);
        } else {
            ++failures;
            // A failed short packet had already cleared this, so it is set again to allow the
            // retry.
            more = true;
            if (link::Stopped(link)) {
                return false;  // every further attempt would be refused at once
            }
        }
    }
    return failures < link::kUnitAttempts;
}

bool TransferSections(link::Link& link, const ByteSource& file, std::uint8_t sectionCount) {
    TransferState state;
    state.streamEnd = file.Size().ok() ? file.Size().value() : state.offset;
    int headerFailures = 0;
    // Wider than the count's type: with 255 sections an 8-bit counter would wrap to 0 and never
    // pass it.
    std::uint32_t section = 1;
    while (section <= sectionCount && headerFailures < link::kUnitAttempts) {
        link.ui.PumpEvents();
        if (link::Stopped(link)) {
            break;
        }
        state.lastSection = section == sectionCount;
        state.resent = headerFailures > 0;
        if (!SendSectionHeader(link, file, state)) {
            ++headerFailures;
            continue;
        }
        headerFailures = 0;
        link.ui.StepProgress(sectionCount, 1);
        link.ui.SetStatus("Transfering Data:  " + std::to_string(section * 100 / sectionCount) +
                          "%");
        if (!SendSectionData(link, file, state)) {
            return false;
        }
        ++section;
    }
    // A stop or too many header failures leaves section at or below the count; a count of zero
    // gives true at once.
    return section > sectionCount;
}

}  // namespace korbalind::download
