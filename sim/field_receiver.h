// A receiver as one may behave on a bench, played on a virtual port (sim/virtual_port.h)
// from a plan drawn from a seed (sim/field_plan.h). It holds both conversations, answers
// what the tool sends as a receiver does, and keeps what it accepted and what it sent,
// so that the tool's verdict can be judged against it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/field_plan.h"
#include "sim/virtual_port.h"

namespace korbalind::sim {

// How far the receiver got, in the order of the conversations.
enum class FieldStep : std::uint8_t {
    Connect,   // announcing itself
    Header,    // download: waiting for the header
    Transfer,  // download: taking records and packets
    Erase,
    Program,
    Done,       // download: flashed; upload: every block sent and acknowledged
    Verify,     // upload: sending its header, waiting for the verdict
    Partition,  // upload: waiting for the partition info
    Blocks,     // upload: sending its blocks
};
const char* FieldStepName(FieldStep step);

class FieldReceiver final : public VirtualPeer {
  public:
    // image: what a download sends (header and sections); empty for an upload.
    FieldReceiver(VirtualPort& port, const FieldPlan& plan, std::span<const std::uint8_t> image);

    void OnOpen() override;
    void OnReceive(std::span<const std::uint8_t> bytes) override;
    void OnTimer(std::uint64_t id) override;

    [[nodiscard]] FieldStep Step() const { return step_; }
    // Download: flashed, and what it flashed; upload: everything sent was acknowledged.
    [[nodiscard]] bool Completed() const { return step_ == FieldStep::Done && !refused_; }
    [[nodiscard]] const Bytes& Image() const { return image_; }
    // Upload: what the tool must write, from what was sent.
    [[nodiscard]] Bytes UploadFile() const;
    // A stray byte that any tool would take for the answer it awaited was sent.
    [[nodiscard]] bool Imitated() const { return imitated_; }
    // The receiver said no (ident, erase or program failure) or fell silent or hung up.
    [[nodiscard]] bool Refused() const { return refused_; }
    [[nodiscard]] bool Gone() const { return gone_; }
    // It fell silent of its own accord (not giving up on a tool that did not answer).
    [[nodiscard]] bool FellSilent() const { return quiet_; }
    // An answer got lost where the conversation never repeats the unit it answers.
    [[nodiscard]] bool LostWhereNothingRepeats() const { return unrepeated_; }
    [[nodiscard]] const std::vector<std::string>& Notes() const { return notes_; }

  private:
    using Time = serial::Port::Clock::time_point;
    enum class Sent : std::uint8_t { None, Header, Record, Packet, Partition };

    [[nodiscard]] Time Now() const { return port_.Now(); }
    // Sends a unit at 'at' with the faults the plan draws for it; false when the
    // receiver has fallen silent or hung up instead.
    bool Emit(Bytes unit, Time at, bool ackWaited, std::string_view what);
    Bytes Strays();
    void Answer(std::uint8_t control, Time at, std::string_view what = {});
    std::optional<serial::Port::Clock::time_point> Ack(std::uint32_t unitIndex,
                                                       std::string_view what);
    void Note(const std::string& line);
    [[nodiscard]] std::chrono::milliseconds QuickDelay();
    void ArmTimer(std::chrono::milliseconds after);

    // Download.
    void ReceiveDownload(std::span<const std::uint8_t> bytes);
    void TakeHeader(std::span<const std::uint8_t> bytes);
    void TakeRecord(std::span<const std::uint8_t> bytes);
    void TakePacket(std::span<const std::uint8_t> bytes);
    void AnswerCopy(bool header);
    void SendVerdict(Time at, bool withAck);
    void SectionsDone(bool ackFirst);
    // An erase or program frame (or the ACK with every erase frame) due at 'at'; the
    // receiver is at 'after' once it is out, or has refused when it fails.
    struct FlashFrame {
        Time at;
        Bytes bytes;
        std::string_view what;
        bool ackWaited;
        FieldStep after;
        bool fails;
    };
    static constexpr std::uint64_t kFlashTimer = std::uint64_t{1} << 63;
    void Flood(Time from);
    void QueueFrames(std::uint8_t command, Time from, std::optional<std::uint32_t> failFrom,
                     FieldStep after);
    void QueueFlash(FlashFrame frame);
    void SendNextFlash();

    // Upload.
    void ReceiveUpload(std::span<const std::uint8_t> bytes);
    void SendCurrent(std::chrono::milliseconds after);
    void Advance();
    [[nodiscard]] Bytes BlockPacket(std::uint32_t packet) const;
    [[nodiscard]] std::uint32_t BlockPackets() const;
    void PrepareBlocks(std::span<const std::uint8_t> partition);

    VirtualPort& port_;
    const FieldPlan& plan_;
    SeededRandom random_;
    Bytes file_;  // download: the image the tool should send
    FieldStep step_ = FieldStep::Connect;
    Bytes image_;
    Bytes header_;
    Bytes lastUnit_;
    std::uint32_t sectionsTaken_ = 0;
    std::uint32_t sectionCount_ = 0;
    std::uint32_t totalSize_ = 0;
    bool inBlock_ = false;
    std::uint64_t blockBytes_ = 0;
    std::uint64_t blockStored_ = 0;
    std::uint32_t sequence_ = 1;
    std::uint32_t unitsTaken_ = 0;
    std::uint32_t packets_ = 0;  // download: packets taken; upload: packets sent
    bool lastPacket_ = false;    // download: the transfer's last packet was just taken
    std::uint32_t endless_ = 0;
    std::uint32_t actions_ = 0;
    std::size_t unitBytes_ = 0;  // bytes of units sent so far
    std::uint32_t nakRun_ = 0;
    bool silent_ = false;
    bool quiet_ = false;
    bool unrepeated_ = false;
    bool gone_ = false;
    bool refused_ = false;
    bool imitated_ = false;
    bool lateUsed_ = false;
    std::uint64_t timer_ = 0;  // a timer of an older generation is ignored
    // Upload.
    Sent sent_ = Sent::None;
    Bytes current_;           // the unit last sent, awaiting its answer
    bool repeating_ = false;  // current_ went out again as a repeat
    int tries_ = 0;
    Time sendsAt_{};  // when current_ goes out (again)
    std::uint32_t partitionsDue_ = 1;
    std::uint32_t partitionsTaken_ = 0;
    std::vector<Bytes> partitions_;  // the partition info packets taken
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks_;  // address, data length
    std::size_t block_ = 0;
    std::uint32_t packet_ = 0;  // 0: the record is due
    Bytes headerSent_;
    std::vector<Bytes> blocksSent_;  // record, then data
    std::vector<std::string> notes_;
    std::deque<FlashFrame> flash_;
};

}  // namespace korbalind::sim
