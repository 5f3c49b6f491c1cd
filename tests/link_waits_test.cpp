// The waits of the link on a virtual port and clock: what they say and when they end,
// with minutes of silence or floods passing in microseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/user_interface.h"
#include "link/link.h"
#include "sim/virtual_port.h"

namespace korbalind::link {
namespace {

using namespace std::chrono_literals;
using Clock = serial::Port::Clock;

// Copies the text into a string of its own, since a string_view need not outlive the call; the
// tests read infos after the wait has ended.
class InfoWindow : public SilentUserInterface {
  public:
    void AppendInfo(std::string_view text) override { infos.emplace_back(text); }
    std::vector<std::string> infos;
};

// A receiver that sends scripted bytes at scripted times after the port opens.
class ScriptPeer : public sim::VirtualPeer {
  public:
    struct Send {
        std::chrono::nanoseconds at;
        sim::Bytes bytes;
    };
    ScriptPeer(sim::VirtualPort& port, std::vector<Send> sends)
        : port_(port), sends_(std::move(sends)) {}
    // The whole script is handed to the port at once with absolute times. Nothing the link sends
    // changes it, as OnReceive and OnTimer do nothing.
    void OnOpen() override {
        for (const Send& send : sends_) {
            port_.PeerSend(send.bytes, port_.Opened() + send.at);
        }
    }
    void OnReceive(std::span<const std::uint8_t>) override {}
    void OnTimer(std::uint64_t) override {}

  private:
    sim::VirtualPort& port_;
    std::vector<Send> sends_;
};

class LinkWaitsTest : public ::testing::Test {
  protected:
    // The peer is set before the port opens, because OnOpen is where its script gets queued.
    // start_ is virtual time, read from the port's clock as in Elapsed.
    void Open(std::vector<ScriptPeer::Send> sends) {
        peer_ = std::make_unique<ScriptPeer>(port_, std::move(sends));
        port_.SetPeer(peer_.get());
        ASSERT_TRUE(port_.OpenPort("virtual"));
        start_ = port_.Now();
    }
    [[nodiscard]] Clock::duration Elapsed() const { return port_.Now() - start_; }

    sim::VirtualPort port_;
    std::unique_ptr<ScriptPeer> peer_;
    InfoWindow ui_;
    Link link_{port_, ui_};
    Clock::time_point start_{};
};

TEST_F(LinkWaitsTest, ConnectWaitSaysOnceWhatToCheckAndEndsAtItsTimeout) {
    Open({});
    // Long enough for a second hint to show up: one repeated every 30 s would leave three texts,
    // not one.
    EXPECT_EQ(WaitForReceiver(link_, 95s), ConnectResult::TimedOut);
    EXPECT_GE(Elapsed(), 95s);
    EXPECT_LT(Elapsed(), 96s);
    ASSERT_EQ(ui_.infos.size(), 1U);
    EXPECT_EQ(ui_.infos[0], kConnectHint);
}

TEST_F(LinkWaitsTest, ConnectWaitWithoutTimeoutTakesAReceiverSwitchedOnLate) {
    Open({{10min, {kStx, 1, 0, kEtx}}});
    EXPECT_EQ(WaitForReceiver(link_, std::nullopt), ConnectResult::Connected);
    EXPECT_GE(Elapsed(), 10min);
    EXPECT_EQ(ui_.infos.size(), 1U);  // the hint, once
}

TEST_F(LinkWaitsTest, NoHintForAReceiverThatAnswersWithin30Seconds) {
    Open({{29s, {kStx, 1, 0, kEtx}}});
    EXPECT_EQ(WaitForReceiver(link_, std::nullopt), ConnectResult::Connected);
    EXPECT_TRUE(ui_.infos.empty());
}

TEST_F(LinkWaitsTest, FrameWaitEndsAtItsBound) {
    Open({});
    // Silence ends in nullopt, not in a status; the two checks below let the wait overrun its
    // bound by less than a second.
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget, kEraseFrameBound), std::nullopt);
    EXPECT_GE(Elapsed(), kEraseFrameBound);
    EXPECT_LT(Elapsed(), kEraseFrameBound + 1s);
}

// A receiver that floods the line with stray ACKs while it erases: a line now and then
// with the count, not one line per unit.
TEST_F(LinkWaitsTest, StrayUnitsOfAFloodAreCountedNotLoggedOneByOne) {
    std::vector<ScriptPeer::Send> sends;
    constexpr int kStrays = 9200;
    for (int i = 0; i < kStrays; ++i) {
        sends.push_back({std::chrono::microseconds(i * 2000), {kAck}});  // 18.4 s of them
    }
    // The last stray comes at 9199 * 2 ms = 18.398 s, so this frame follows it by 1.6 s and is
    // found only if the flood has not ended the wait.
    sends.push_back({20s, {kStx, 6, 1, kEtx}});
    Open(std::move(sends));
    EXPECT_EQ(WaitStatusFrame(link_, kStatusFrameBudget, kEraseFrameBound),
              StatusCode::EraseSuccess);
    // Strays counted since the last line may still be untold when the wait returns; without this
    // the sum below could fall short.
    FlushStrays(link_);
    ASSERT_FALSE(ui_.infos.empty());
    EXPECT_EQ(ui_.infos[0], "Dropped, not expected here: ACK 06");
    EXPECT_LE(ui_.infos.size(), 6U);
    // The first stray got a line of its own, without a count.
    std::uint64_t counted = 1;
    for (std::size_t i = 1; i < ui_.infos.size(); ++i) {
        const std::string& line = ui_.infos[i];
        ASSERT_EQ(line.rfind("Dropped ", 0), 0U) << line;
        std::string digits;
        // Reads the number after the 8 characters of "Dropped " up to the next space, leaving out
        // the thousands commas: 1,234 becomes 1234.
        for (const char ch : line.substr(8)) {
            if (ch == ' ') {
                break;
            }
            if (ch != ',') {
                digits += ch;
            }
        }
        counted += std::stoull(digits);
    }
    EXPECT_EQ(counted, static_cast<std::uint64_t>(kStrays));
}

}  // namespace
}  // namespace korbalind::link
