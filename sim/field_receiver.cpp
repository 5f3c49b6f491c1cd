// The field receiver's common part and its download side: the tool sends, the receiver
// answers. Long: the download side's steps and faults are one state machine.
#include "sim/field_receiver.h"

#include <algorithm>
#include <array>

#include "dld/crc32.h"
#include "dld/header.h"
#include "dld/section.h"
#include "link/units.h"

namespace korbalind::sim {
namespace {

using namespace std::chrono_literals;

// How long the tool waits for an ACK; a late one comes just after it.
constexpr auto kAckLimit = 5000ms;
constexpr auto kNearMargin = 80ms;
constexpr auto kLateBy = 150ms;
// Strays in a read of their own come this long before or after the unit.
constexpr auto kApart = 30ms;
constexpr std::uint32_t kMostNaksInARow = 3;
constexpr std::array<std::uint8_t, 6> kStrayValues{0x02, 0x06, 0x11, 0x15, 0x22, 0x33};

bool IsFrame(std::span<const std::uint8_t> bytes, std::uint8_t command) {
    return bytes.size() == 4 && bytes[0] == link::kStx && bytes[1] == command;
}

Bytes Frame(std::uint8_t command, std::uint8_t result) {
    return {link::kStx, command, result, link::kEtx};
}

}  // namespace

const char* FieldStepName(FieldStep step) {
    static constexpr std::array<const char*, 9> kNames{"connect", "header",    "transfer",
                                                       "erase",   "program",   "done",
                                                       "verify",  "partition", "blocks"};
    return kNames[static_cast<std::size_t>(step)];
}

FieldReceiver::FieldReceiver(VirtualPort& port, const FieldPlan& plan,
                             std::span<const std::uint8_t> image)
    : port_(port),
      plan_(plan),
      random_(plan.seed ^ 0x5EEDF1E1DULL),
      file_(image.begin(), image.end()) {
    port_.SetAdapterTick(plan.adapterTick);
}

void FieldReceiver::Note(const std::string& line) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - port_.Opened());
    notes_.push_back(std::to_string(ms.count()) + " ms: " + line);
}

std::chrono::milliseconds FieldReceiver::QuickDelay() {
    return std::chrono::milliseconds(random_.Below(3));
}

void FieldReceiver::ArmTimer(std::chrono::milliseconds after) {
    port_.PeerTimer(++timer_, Now() + after);
}

Bytes FieldReceiver::Strays() {
    Bytes strays(1 + random_.Below(3));
    for (auto& byte : strays) {
        byte = random_.OneIn(2) ? kStrayValues[random_.Below(kStrayValues.size())]
                                : static_cast<std::uint8_t>(random_.Below(256));
        const bool control = byte == link::kAck || byte == link::kNak;
        if (control && !plan_.strayControlBytes) {
            byte = 0x55;
        }
    }
    return strays;
}

bool FieldReceiver::Emit(Bytes unit, Time at, bool ackWaited, std::string_view what) {
    ++actions_;
    if (silent_ || gone_) {
        return false;
    }
    if (plan_.shape) {
        Outgoing out;
        out.what = what;
        out.packets = packets_;
        out.lastPacket = lastPacket_;
        out.bytes = std::move(unit);
        plan_.shape(out);
        if (out.silence) {
            Note("falls silent (scripted) at " + std::string(what));
            silent_ = true;
            quiet_ = true;
            refused_ = refused_ || step_ != FieldStep::Done;
            return false;
        }
        unit = std::move(out.bytes);
        at += out.delay;
        if (!out.apartBefore.empty()) {
            port_.PeerSend(out.apartBefore, at);
            at += kApart;
        }
    }
    if (plan_.silenceAt && *plan_.silenceAt == actions_) {
        Note("falls silent");
        silent_ = true;
        quiet_ = true;
        refused_ = refused_ || step_ != FieldStep::Done;
        return false;
    }
    const bool cutHere =
        plan_.hangUpAfterBytes && unitBytes_ + unit.size() >= *plan_.hangUpAfterBytes;
    if ((plan_.hangUpAt && *plan_.hangUpAt == actions_) || cutHere) {
        const std::size_t part =
            cutHere ? *plan_.hangUpAfterBytes - unitBytes_ : random_.Below(unit.size() + 1);
        port_.PeerSend(std::span<const std::uint8_t>(unit).first(part), at);
        port_.PeerHangUp(at + kByteTime * static_cast<std::int64_t>(part + 1));
        Note("hangs up after " + std::to_string(part) + " bytes of a unit of " +
             std::to_string(unit.size()));
        gone_ = true;
        // A unit that got out whole before the line dropped counts as sent.
        const bool whole = part == unit.size();
        refused_ = refused_ || (!whole && step_ != FieldStep::Done);
        return whole;
    }
    // Strays sent apart may land later, when the tool does wait for an answer: in a
    // download it almost always does.
    const bool answerDue = ackWaited || plan_.type == 0 || step_ == FieldStep::Partition;
    const auto judge = [&](const Bytes& strays, bool apart) {
        for (const std::uint8_t byte : strays) {
            const bool control = byte == link::kAck || byte == link::kNak;
            // An STX in a read of its own may begin a frame with what comes next.
            const bool frameStart = byte == link::kStx && apart && answerDue;
            imitated_ = imitated_ || (control && answerDue) || frameStart;
        }
    };
    Bytes write;
    std::vector<std::size_t> strayAt;  // where the strays of this write are
    if (random_.Percent(plan_.strayPercent)) {
        Bytes before = Strays();
        const bool apart = random_.Percent(plan_.apartPercent);
        judge(before, apart);
        if (apart) {
            port_.PeerSend(before, at);
            at += kApart;
        } else {
            write = before;
            for (std::size_t k = 0; k < before.size(); ++k) {
                strayAt.push_back(k);
            }
        }
    }
    write.insert(write.end(), unit.begin(), unit.end());
    Bytes after;
    if (random_.Percent(plan_.strayPercent)) {
        after = Strays();
        const bool apart = !random_.Percent(plan_.apartPercent);
        judge(after, apart);
        if (!apart) {
            for (std::size_t k = 0; k < after.size(); ++k) {
                strayAt.push_back(write.size() + k);
            }
            write.insert(write.end(), after.begin(), after.end());
            after.clear();
        }
    }
    // A stray STX with three bytes behind it is a frame to any tool: it can be told from
    // the unit only when the unit is a frame that ends in ETX and the stray one does not.
    const bool unitIsFrame = unit.size() == 4 && unit[0] == link::kStx && unit[3] == link::kEtx;
    // One with fewer behind it may begin a frame with the next write.
    for (const std::size_t k : strayAt) {
        const bool whole = write.size() - k >= 4;
        if (write[k] == link::kStx &&
            ((whole && (!unitIsFrame || write[k + 3] == link::kEtx)) || (!whole && answerDue))) {
            imitated_ = true;
        }
    }
    unitBytes_ += unit.size();
    port_.PeerSend(write, at);
    if (!after.empty()) {
        port_.PeerSend(after, at + kApart);
    }
    return true;
}

void FieldReceiver::Answer(std::uint8_t control, Time at, std::string_view what) {
    Emit({control}, at, true, what.empty() ? (control == link::kAck ? "ack" : "nak") : what);
}

// The ACK of a unit just taken: quick, near the tool's limit, late by a unit, or lost.
// When it leaves the receiver, or nothing when it is lost.
std::optional<serial::Port::Clock::time_point> FieldReceiver::Ack(std::uint32_t unitIndex,
                                                                  std::string_view what) {
    if (!lateUsed_ && plan_.lateAckAt && *plan_.lateAckAt == unitIndex) {
        lateUsed_ = true;
        Note("ACK late");
        const Time at = Now() + kAckLimit + kLateBy;
        Answer(link::kAck, at, what);
        return at;
    }
    if (random_.Percent(plan_.lostAckPercent)) {
        Note("ACK lost");
        ++actions_;
        return std::nullopt;
    }
    const auto delay = random_.Percent(plan_.nearLimitPercent)
                           ? kAckLimit - kNearMargin - plan_.adapterTick - 2 * kApart
                           : QuickDelay();
    const Time at = Now() + delay;
    Answer(link::kAck, at, what);
    return at;
}

void FieldReceiver::OnOpen() {
    if (plan_.silentAtConnect) {
        Note("never announces itself");
        refused_ = true;
        return;
    }
    ArmTimer(QuickDelay() + 1ms);
}

void FieldReceiver::OnTimer(std::uint64_t id) {
    if (id == kFlashTimer && !gone_ && !silent_) {
        SendNextFlash();
        return;
    }
    if (id != timer_ || gone_ || silent_) {
        return;
    }
    if (step_ == FieldStep::Connect) {
        // Announces itself until the tool answers.
        Emit(Frame(0x01, 0x00), Now(), false, "connect");
        ArmTimer(250ms);
        return;
    }
    if (step_ == FieldStep::Verify || step_ == FieldStep::Blocks || step_ == FieldStep::Partition) {
        SendCurrent(0ms);  // no answer came: the unit goes again
    }
}

void FieldReceiver::OnReceive(std::span<const std::uint8_t> bytes) {
    if (gone_ || silent_) {
        return;
    }
    if (step_ == FieldStep::Connect) {
        if (IsFrame(bytes, 0x0B)) {
            ++timer_;
            step_ = FieldStep::Header;
        } else if (IsFrame(bytes, 0x0A)) {
            ++timer_;
            step_ = FieldStep::Verify;
            const auto header = dld::MakeSampleHeader();
            headerSent_.assign(header.bytes.begin(), header.bytes.end());
            current_ = headerSent_;
            sent_ = Sent::Header;
            SendCurrent(QuickDelay());
        }
        return;
    }
    if (plan_.type == 0) {
        ReceiveDownload(bytes);
    } else {
        ReceiveUpload(bytes);
    }
}

// ---- download ----

void FieldReceiver::ReceiveDownload(std::span<const std::uint8_t> bytes) {
    if (refused_) {
        return;  // a receiver that said no takes nothing more
    }
    const Bytes unit(bytes.begin(), bytes.end());
    if (step_ == FieldStep::Header) {
        TakeHeader(bytes);
        return;
    }
    if (!header_.empty() && unit == header_) {
        AnswerCopy(true);
        return;
    }
    if (!lastUnit_.empty() && unit == lastUnit_) {
        AnswerCopy(false);
        return;
    }
    if (step_ != FieldStep::Transfer) {
        Note("ignores a unit of " + std::to_string(bytes.size()) + " bytes while flashing");
        return;
    }
    if (bytes.size() == link::kPacketSize && bytes[0] == link::kStx) {
        TakePacket(bytes);
    } else if (!bytes.empty() && bytes[0] == dld::kSectionRecordMarker && bytes.size() >= 2 &&
               bytes.size() == static_cast<std::size_t>(bytes[1]) + 2 && !inBlock_) {
        TakeRecord(bytes);
    } else {
        Note("refuses a unit of " + std::to_string(bytes.size()) + " bytes");
        Answer(link::kNak, Now() + QuickDelay());
    }
}

void FieldReceiver::TakeHeader(std::span<const std::uint8_t> bytes) {
    dld::DownloadHeader header;
    if (bytes.size() != dld::kHeaderSize) {
        Answer(link::kNak, Now() + QuickDelay());
        return;
    }
    std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
    if (!header.HasMarker1() || !header.ChecksumValid()) {
        Note("header refused");
        Answer(link::kNak, Now() + QuickDelay());
        return;
    }
    ++unitsTaken_;
    if (nakRun_ < kMostNaksInARow && random_.Percent(plan_.nakPercent)) {
        ++nakRun_;
        Note("NAK for a good header");
        Answer(link::kNak, Now() + QuickDelay());
        return;
    }
    nakRun_ = 0;
    header_.assign(bytes.begin(), bytes.end());
    image_ = header_;
    sectionCount_ = header.SectionCount();
    totalSize_ = header.TotalSize();
    step_ = FieldStep::Transfer;
    if (random_.Percent(plan_.mergePercent)) {
        SendVerdict(Now() + QuickDelay() + plan_.verdictTime, true);  // ACK and verdict at once
    } else {
        const auto acked = Ack(unitsTaken_, "header-ack");
        SendVerdict(acked.value_or(Now()) + 1ms + plan_.verdictTime, false);
    }
}

void FieldReceiver::SendVerdict(Time at, bool withAck) {
    const auto [command, result] = plan_.verdict == IdentVerdict::Accept ? std::pair{0x04, 0x01}
                                   : plan_.verdict == IdentVerdict::Fail ? std::pair{0x04, 0x00}
                                                                         : std::pair{0x03, 0x00};
    Bytes unit = Frame(static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(result));
    if (withAck) {
        unit.insert(unit.begin(), link::kAck);
    }
    Emit(unit, at, withAck, withAck ? "ack+verdict" : "verdict");
    if (plan_.verdict != IdentVerdict::Accept) {
        Note("refuses the ident");
        refused_ = true;
    }
}

void FieldReceiver::AnswerCopy(bool header) {
    Note(header ? "the header again" : "a copy of the last unit");
    if (plan_.copyAnswer == CopyAnswer::Ignore) {
        return;
    }
    Answer(link::kAck, Now() + QuickDelay(), "copy-ack");
    if (header && plan_.copyAnswer == CopyAnswer::AsFirst) {
        SendVerdict(Now() + 3ms, false);
    }
}

void FieldReceiver::TakeRecord(std::span<const std::uint8_t> bytes) {
    if (sectionsTaken_ >= sectionCount_) {
        Answer(link::kNak, Now() + QuickDelay());
        return;
    }
    ++unitsTaken_;
    if (nakRun_ < kMostNaksInARow && random_.Percent(plan_.nakPercent)) {
        ++nakRun_;
        Note("NAK for a good record");
        Answer(link::kNak, Now() + QuickDelay());
        return;
    }
    nakRun_ = 0;
    lastUnit_.assign(bytes.begin(), bytes.end());
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    ++sectionsTaken_;
    if (sectionsTaken_ == sectionCount_ && image_.size() >= totalSize_) {
        SectionsDone(true);
        return;
    }
    Ack(unitsTaken_, "record-ack");
}

void FieldReceiver::TakePacket(std::span<const std::uint8_t> bytes) {
    link::DataPacket packet{};
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    const std::uint8_t* payload = packet.data() + link::kPayloadOffset;
    const bool starts = !inBlock_ && sectionsTaken_ > 0;
    if (!link::DataPacketValid(packet) ||
        link::PacketSequence(packet) != static_cast<std::uint8_t>(sequence_) ||
        (!inBlock_ && (!starts || payload[0] != dld::kSectionDataMarker))) {
        Note("refuses packet " + std::to_string(link::PacketSequence(packet)));
        Answer(link::kNak, Now() + QuickDelay());
        return;
    }
    ++unitsTaken_;
    if (nakRun_ < kMostNaksInARow && random_.Percent(plan_.nakPercent)) {
        ++nakRun_;
        Note("NAK for a good packet");
        Answer(link::kNak, Now() + QuickDelay());
        return;
    }
    nakRun_ = 0;
    if (!inBlock_) {
        inBlock_ = true;
        blockStored_ = 0;
        blockBytes_ = dld::LoadLe24(std::span<const std::uint8_t, 3>(payload + 1, 3)) + 4U;
    }
    const auto take = std::min<std::uint64_t>(blockBytes_ - blockStored_, link::kPayloadSize);
    image_.insert(image_.end(), payload, payload + take);
    blockStored_ += take;
    ++sequence_;
    ++packets_;
    lastUnit_.assign(bytes.begin(), bytes.end());
    if (take < link::kPayloadSize) {
        inBlock_ = false;
        if (sectionsTaken_ == sectionCount_) {
            lastPacket_ = true;
            SectionsDone(true);
            return;
        }
    }
    Ack(unitsTaken_, "packet-ack");
}

void FieldReceiver::SectionsDone(bool ackFirst) {
    step_ = FieldStep::Erase;
    const bool eraseFails = plan_.eraseFailFrom && *plan_.eraseFailFrom <= sectionCount_;
    Time from = Now();
    if (ackFirst && random_.Percent(plan_.mergePercent)) {
        // The ACK and every erase frame in one write, once the erase is done.
        Bytes all{link::kAck};
        for (std::uint32_t s = 1; s <= sectionCount_; ++s) {
            const bool fail = plan_.eraseFailFrom && s >= *plan_.eraseFailFrom;
            const Bytes frame = Frame(0x06, fail ? 0x00 : 0x01);
            all.insert(all.end(), frame.begin(), frame.end());
        }
        from += plan_.flashTime * sectionCount_;
        Flood(Now());
        QueueFlash({from, all, "ack+erase", true, FieldStep::Program, eraseFails});
    } else {
        if (ackFirst) {
            from = Ack(unitsTaken_, lastPacket_ ? "packet-ack" : "record-ack").value_or(from);
        }
        from += 1ms;
        Flood(from);
        QueueFrames(0x06, from, plan_.eraseFailFrom, FieldStep::Program);
        from += plan_.flashTime * sectionCount_;
    }
    if (!eraseFails) {
        QueueFrames(0x07, from + 1ms, plan_.programFailFrom, FieldStep::Done);
    }
}

void FieldReceiver::Flood(Time from) {
    if (plan_.floodBytes == 0) {
        return;
    }
    const std::uint8_t flood = plan_.strayControlBytes ? link::kAck : 0x55;
    const Time start = from + plan_.flashTime / 2;
    for (std::uint32_t sent = 0; sent < plan_.floodBytes; sent += 100) {
        port_.PeerSend(Bytes(100, flood), start);
    }
    Note("floods " + std::to_string(plan_.floodBytes) + " bytes while erasing");
}

void FieldReceiver::QueueFrames(std::uint8_t command, Time from,
                                std::optional<std::uint32_t> failFrom, FieldStep after) {
    const bool fails = failFrom && *failFrom <= sectionCount_;
    for (std::uint32_t s = 1; s <= sectionCount_; ++s) {
        const bool fail = failFrom && s >= *failFrom;
        const bool last = s == sectionCount_;
        QueueFlash({from + plan_.flashTime * s, Frame(command, fail ? 0x00 : 0x01),
                    command == 0x06 ? "erase" : "program", false,
                    last ? after : (command == 0x06 ? FieldStep::Erase : FieldStep::Program),
                    last && fails});
    }
}

void FieldReceiver::QueueFlash(FlashFrame frame) {
    if (flash_.empty()) {
        port_.PeerTimer(kFlashTimer, frame.at);
    }
    flash_.push_back(std::move(frame));
}

// The erase and program frames go out one by one in time, so that what the receiver
// has done is what it has said.
void FieldReceiver::SendNextFlash() {
    if (flash_.empty()) {
        return;
    }
    const FlashFrame frame = flash_.front();
    flash_.pop_front();
    const FieldStep before = step_;
    if (!Emit(frame.bytes, Now(), frame.ackWaited, frame.what)) {
        flash_.clear();
        return;
    }
    if (frame.fails) {
        Note(before == FieldStep::Erase ? "erase failed" : "program failed");
        refused_ = true;
        flash_.clear();
        return;
    }
    step_ = frame.after;
    if (!flash_.empty()) {
        port_.PeerTimer(kFlashTimer, flash_.front().at);
    }
}

}  // namespace korbalind::sim
