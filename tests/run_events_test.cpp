// The run driver's events and pass records, in this process against a simulated receiver.
#include <gtest/gtest.h>

#include <ostream>

#include "dld/sample.h"
#include "runner/pass_facts.h"
#include "runner/run_driver.h"
#include "serial/posix_port.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

// One event copied out of the sink. Text and record are held by value, so the checks can still
// read them after Start has returned. An event that carries no record gets a default PassRecord
// here, so look at the kind before trusting the record's fields.
struct Seen {
    RunEventKind kind;
    std::string text;
    PassRecord record;
};

struct EventCase {
    const char* name;
    friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
    UpgradeType type;
    // Changes the simulator's options before it starts; an empty body leaves them at their
    // defaults. The two counts below are exact, not lower limits.
    std::function<void(sim::SimOptions&)> fault;
    std::uint32_t naks;
    std::uint32_t resends;
};

class RunEventsTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(RunEventsTest, OnePassReportsItsRecordBetweenItsStatusTexts) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string image = dir.Path("image.dld");
    test::WriteBytes(image, dld::MakeSampleImage(2, 9000, 5));
    const bool download = c.type == UpgradeType::Download;
    // A download reads this path and an upload creates it, so the size and hash checks after the
    // run apply to whichever file the pass used.
    const std::string file = download ? image : dir.Path("out.dld");
    sim::SimOptions options;
    c.fault(options);
    test::RunningSim sim(options);

    serial::PosixPort port;
    test::RecordingWindow window;
    dld::HeaderState header;
    if (download) {
        ASSERT_TRUE(dld::LoadHeader(image, header));
    }
    RunDriver driver(port, window, header);
    std::vector<Seen> seen;
    driver.AddEventSink([&seen](const RunEvent& e) {
        EXPECT_EQ(e.port, "COM.07");
        seen.push_back({e.kind, std::string(e.text), e.record ? *e.record : PassRecord{}});
    });
    RunRequest request;
    request.device = sim.device();
    request.portName = "COM.07";
    request.type = c.type;
    request.file = file;
    request.passes = 1;
    ASSERT_EQ(driver.Start(request).end, RunEnd::PassesDone) << window.last();

    ASSERT_GE(seen.size(), 5U);
    EXPECT_EQ(seen.front().text, "Connectting...");
    EXPECT_EQ(seen.back().kind, RunEventKind::RunEnd);
    const auto kindAt = [&](RunEventKind kind) {
        return std::find_if(seen.begin(), seen.end(), [&](auto& s) { return s.kind == kind; });
    };
    const auto start = kindAt(RunEventKind::PassStart);
    const auto end = kindAt(RunEventKind::PassEnd);
    // Must hold before std::prev and the record are used. The order check after it also covers a
    // missing start: that iterator would be seen.end(), which is not less than end.
    ASSERT_NE(end, seen.end());
    EXPECT_LT(start, end);
    EXPECT_EQ(std::prev(end)->text, "Update Success!");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](auto& s) { return s.kind == RunEventKind::StatusText; }),
              static_cast<long>(window.statuses.size()) - 0)
        << "every status text the window got is an event, and nothing else";

    const PassRecord& r = end->record;
    EXPECT_TRUE(r.finished && r.succeeded);
    EXPECT_EQ(r.port, "COM.07");
    EXPECT_EQ(r.device, sim.device());
    EXPECT_EQ(r.direction, download ? "download" : "upload");
    EXPECT_EQ(r.uploadType, download ? "" : "data");
    EXPECT_EQ(r.filePath, file);
    const auto bytes = test::ReadBytes(file);
    EXPECT_EQ(r.fileSize, bytes.size());
    EXPECT_EQ(r.fileSha256, ReadFileFacts(file).sha256);
    // ReadFileFacts gives an empty hash for a missing file, and two empty hashes would pass the
    // comparison above; the length rules that out.
    EXPECT_EQ(r.fileSha256.size(), 64U);
    EXPECT_FALSE(r.manufactureIdent.empty());
    EXPECT_GT(r.bytesMoved, 0U);
    EXPECT_GT(r.bytesPerSecond, 0);
    // A refused download packet counts one NAK and one resend. A bad upload packet counts one NAK
    // and no resend, because there the data comes from the receiver.
    EXPECT_EQ(r.naks, c.naks);
    EXPECT_EQ(r.resends, c.resends);
    EXPECT_EQ(r.misses, 0U);
    // The times are text, so this comparison follows time only while both are written in the same
    // fixed-width form.
    EXPECT_LE(start->record.startTime, r.endTime);
    EXPECT_EQ(start->record.startTime, r.startTime);
    EXPECT_FALSE(start->record.finished);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, RunEventsTest,
    ::testing::Values(EventCase{"Download", UpgradeType::Download, [](auto&) {}, 0, 0},
                      EventCase{"DownloadPacketRefused", UpgradeType::Download,
                                [](auto& o) { o.faults.nakPacket = 3; }, 1, 1},
                      EventCase{"Upload", UpgradeType::UploadData, [](auto&) {}, 0, 0},
                      EventCase{"UploadBadPacket", UpgradeType::UploadData,
                                [](auto& o) { o.faults.badPacket = 2; }, 1, 0}),
    test::CaseName());

TEST(PassFactsTest, Sha256OfAKnownText) {
    test::ScratchDir dir;
    const std::string text = "abc";
    test::WriteBytes(dir.Path("abc"), {text.begin(), text.end()});
    const FileFacts facts = ReadFileFacts(dir.Path("abc"));
    EXPECT_EQ(facts.size, 3U);
    EXPECT_EQ(facts.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file gives an empty hash and no exception, so callers have to look at the hash to
    // notice it.
    EXPECT_EQ(ReadFileFacts(dir.Path("missing")).sha256, "");
}

}  // namespace
}  // namespace korbalind
