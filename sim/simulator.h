// A simulated receiver on a pseudo-terminal: it plays the receiver's side of both
// conversations, receiver after receiver, with faults injected on request. Used for
// offline demos, training and the end-to-end tests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "dld/header.h"
#include "dld/section.h"
#include "sim/faults.h"
#include "sim/sim_wire.h"

namespace korbalind::sim {

// "connect", "header", ... as the command line names them; nothing for an unknown name.
std::optional<Phase> PhaseNamed(const std::string& name);

struct SimOptions {
    // What goes wrong with this receiver; every fault is off unless set.
    Faults faults;
    std::uint32_t firstSequence = 1;  // upload: number of each block's first packet
    std::uint32_t flashDelayMs = 0;   // time the receiver takes per erased or programmed section
    std::uint32_t baud = 0;           // 0: unpaced; else hold each byte for 11 bits at this rate
    // A USB adapter's latency timer between receiver and tool (0: a direct line): what
    // the receiver sends reaches the tool only at each tick.
    std::uint32_t usbLatencyMs = 0;
    // A quick receiver: units it sends without waiting for an answer go out back to back
    // in one write (the header's ACK with the verdict, all erase frames, all program frames).
    bool burst = false;
    // Status frames end in 0x00 instead of ETX (receivers do; the byte is not tested).
    bool oddFrameEnd = false;
    // The receiver stops reading after this many bytes from the tool (its input fills).
    std::optional<std::uint64_t> stopReadingAfter;
    // Upload: the blocks come from this download file (its header, then its sections in
    // order); without one, a sample header and seeded bytes.
    std::string uploadSource;
    std::uint64_t seed = 1;
    // Download: every received image is saved here (replacing the previous one).
    std::string savePath;
    // Receivers to serve before Run returns; 0: until stopped.
    std::uint32_t receivers = 0;
    // The faults strike only the first this many receivers; 0: every receiver.
    std::uint32_t faultyReceivers = 0;
};

// The same receiver without its faults.
SimOptions WithoutFaults(const SimOptions& options);

// What one conversation did, for the tests and the log.
struct Session {
    enum class Kind { None, Download, Upload } kind = Kind::None;
    bool completed = false;
    std::string note;
    // Download: the image as received (header and the sections as sent).
    std::vector<std::uint8_t> image;
    std::uint32_t packetsNaked = 0;
    // Upload: the header sent and each block as sent (record, then data).
    std::vector<std::uint8_t> headerSent;
    std::vector<std::vector<std::uint8_t>> blocksSent;
    std::vector<std::vector<std::uint8_t>> partitionPackets;
};

class Simulator {
  public:
    explicit Simulator(SimOptions options) : configured_(options), options_(std::move(options)) {}
    // Creates the pseudo-terminal and loads the upload source, if any.
    Status Create();
    [[nodiscard]] const std::string& DevicePath() const { return wire_.DevicePath(); }

    // Serves receivers until Stop, a hang-up, or options.receivers have been served.
    void Run();
    void Stop() { stop_ = true; }

    [[nodiscard]] std::vector<Session> Sessions() const;
    [[nodiscard]] std::uint64_t BytesFromTool() const { return wire_.bytesFromTool(); }
    // Called with one line per event (the executable prints them).
    void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  private:
    enum class Start { None, Download, Upload };
    Start Announce();
    void ServeDownload(Session& session);
    void ServeUpload(Session& session);
    bool ReceiveHeader(std::vector<std::uint8_t>& header);
    // Takes the next section header record; one equal to the last (whose ACK was lost)
    // is acknowledged again and skipped.
    bool ReceiveRecord(std::vector<std::uint8_t>& record);
    bool ReadRecord(std::vector<std::uint8_t>& record);
    bool DataBlockFollows(const Session& session, bool last);
    bool ReceiveSectionData(Session& session, const std::vector<std::uint8_t>& record,
                            std::uint32_t& sequence, std::uint32_t& packets);
    // The time the receiver takes to erase or program, or to answer late; false when
    // stopped or hung up.
    bool Hold(std::chrono::milliseconds time);
    bool SendFlashFrames(std::uint8_t command, std::uint32_t sections,
                         std::optional<std::uint32_t> failFrom);
    bool ReceivePartitionInfo(Session& session,
                              std::vector<std::pair<std::uint32_t, std::uint32_t>>& blocks);
    bool SendBlock(Session& session, std::size_t index, std::uint32_t address, std::uint32_t size,
                   std::uint32_t& packets);
    bool SendAnswered(std::span<const std::uint8_t> unit, std::size_t garbageSize, int tries);
    bool SendFrame(std::uint8_t command, std::uint8_t result);
    [[nodiscard]] std::array<std::uint8_t, 4> Frame(std::uint8_t command,
                                                    std::uint8_t result) const;
    // A unit, and noise right behind it when so configured.
    void AppendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) const;
    // The header's ACK and the verdict frame; false when the verdict ends the conversation.
    bool SendVerdict(Session& session);
    bool SendControl(std::uint8_t byte);
    // Sends a unit, with noise right behind it when so configured.
    bool SendUnit(std::span<const std::uint8_t> unit);
    // Takes the copy of a unit the tool sent again after its ACK came late, and answers
    // it too: the receiver holds it already.
    void AcknowledgeCopy(std::size_t size);
    // True when a packet fault ends the conversation here.
    bool PacketFault(std::uint32_t packets);
    // True when a phase fault ends the conversation at this step.
    bool PhaseFault(Phase phase);
    void Log(const std::string& line) const;
    void Record(Session session);
    Status LoadUploadSource();
    // Keeps the image of a completed download as what the receiver holds.
    void HoldFlashed(const std::vector<std::uint8_t>& image);
    // The block the receiver holds at address: what it was flashed with, else what the
    // upload source or the seed gives.
    void HeldBlock(std::size_t index, std::uint32_t address, std::uint32_t size,
                   dld::SectionRecord& record, std::vector<std::uint8_t>& data) const;

    // What the simulator was given, and what holds for the current receiver.
    const SimOptions configured_;
    SimOptions options_;
    std::atomic<bool> stop_{false};
    SimWire wire_;
    mutable std::mutex mutex_;
    std::vector<Session> sessions_;
    std::function<void(const std::string&)> log_;
    dld::DownloadHeader uploadHeader_;
    std::vector<std::pair<dld::SectionRecord, std::vector<std::uint8_t>>> sourceBlocks_;
    // What the receiver was flashed with, by the flash address its section header names:
    // an upload of a block at that address sends it back.
    std::map<std::uint32_t, std::pair<dld::SectionRecord, std::vector<std::uint8_t>>> flashed_;
    // Section data bytes sent in this upload so far (where a wrong byte falls).
    std::uint64_t dataSent_ = 0;
    bool nakDone_ = false;
    bool badDone_ = false;
    bool repeatDone_ = false;
    bool damageDone_ = false;
    bool lateDone_ = false;
    // What the tool may send again when an answer of ours reached it late.
    std::vector<std::uint8_t> lastPacket_;
    std::vector<std::uint8_t> partitionInfo_;
};

}  // namespace korbalind::sim
