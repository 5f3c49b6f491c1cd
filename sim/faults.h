// What can go wrong with a simulated receiver. Every field is off by default, so a
// receiver without faults is Faults{} and a new fault cannot be left out of it.
#pragma once

#include <cstdint>
#include <optional>

namespace korbalind::sim {

enum class IdentVerdict { Accept, Fail, DifferentMode };

// The steps of the two conversations, where a phase fault strikes: at the start of the
// step, before the receiver does its part of it.
enum class Phase {
    Connect,       // before announcing itself
    Header,        // download: before acknowledging the header
    Ident,         // download: before the ident verdict
    Sections,      // download: before acknowledging the first section header
    Erase,         // download: before the first erase frame
    Program,       // download: before the first program frame
    UploadHeader,  // upload: before sending its header
    Partition,     // upload: before acknowledging the partition info
    Blocks,        // upload: before sending the first section header
};

// Packets are counted from 1 across one conversation, in either direction.
struct Faults {
    // How the receiver judges a download header.
    IdentVerdict verdict = IdentVerdict::Accept;
    std::optional<std::uint32_t> nakPacket;     // download: NAK this received packet once
    std::optional<std::uint32_t> badPacket;     // upload: send this packet corrupted once
    std::optional<std::uint32_t> repeatPacket;  // upload: send this packet twice
    std::optional<std::uint32_t>
        damageSequence;                          // upload: this packet once with its number damaged
    std::optional<std::uint32_t> silenceAfter;   // stop answering after this many packets
    std::optional<std::uint32_t> hangUpAfter;    // close the line after this many packets
    std::optional<Phase> silenceAt;              // stop answering at this step
    std::optional<Phase> hangUpAt;               // close the line at this step
    std::optional<std::uint32_t> eraseFailFrom;  // report erase failure from this section on
    std::optional<std::uint32_t> programFailFrom;
    bool garbage = false;  // send a unit of garbage before each frame, header and record
    // Download: the header is acknowledged twice; upload: the partition info.
    bool doubleAck = false;
    // Download: the ACK of this packet comes only after the tool has given up waiting for
    // it and sent the packet again, whose copy is acknowledged too. Upload (any value):
    // the same for the partition info.
    std::optional<std::uint32_t> lateAck;
    // Noise in the same write right behind every unit the receiver sends.
    bool noiseAfterUnits = false;
    // Download: the erase frames, then the program frames, each in one write with a noise
    // byte between two frames.
    bool noiseBetweenFrames = false;
    // Download: one more program frame after the last.
    bool extraFrame = false;
    // Upload: the receiver holds this byte of the section data it sends wrong (inverted),
    // counted from 0 across all blocks of the conversation, section headers not counted.
    std::optional<std::uint64_t> wrongByte;
    // This byte in the same write right in front of every ACK the receiver sends (with
    // --burst also in front of the header's ACK and verdict).
    std::optional<std::uint8_t> strayBeforeAck;
    // Upload: 79 stray bytes, beginning with 0x12 and holding the header marker 0x11, in
    // the same write right in front of the header.
    bool noiseBeforeHeader = false;
};

}  // namespace korbalind::sim
