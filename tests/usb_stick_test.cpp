// USB sticks: FAT and exFAT refuse hard links, and the exFAT driver refuses rename flags
// too. Upload files, their .new and .partial forms and sample files must work there all
// the same. Each test mounts a fresh image as a stick would be: FAT through fusefat,
// exFAT through a loop device and exfat-fuse (both need root and /dev/fuse).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

#include "core/file.h"
#include "core/temp_file.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "tests/case_name.h"
#include "tests/harness.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Runs the command-line tool, and TempFile directly, on files that lie on a mounted stick image.
// The test parameter picks the StickKind, SetUp builds a MountedStick from it, and a stick that
// could not be mounted skips the test with the reason it recorded. Test bodies therefore use
// Path() without checking the mount. MountedStick works by shell commands, through Succeeds for a
// yes or no and CommandOutput for a printed device name, and its destructor undoes the mount
// before the loop device.
enum class StickKind { Fat, ExFat };

struct StickCase {
    const char* name;
    // gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const StickCase& c, std::ostream* os) { *os << c.name; }
    StickKind kind;
};

// The first line a shell command prints; empty when it fails.
std::string CommandOutput(const std::string& command) {
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return "";
    }
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    // Output counts only when the command also exits with 0, so text printed before a failure is
    // dropped. "/dev/loop0\n" becomes "/dev/loop0" once the loop below has cut the newline.
    std::string text = got && status == 0 ? line : "";
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// A program that is not installed makes the shell exit with 127, so a missing tool reads as false
// like any other failure.
bool Succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A freshly formatted stick, mounted for the test's lifetime.
class MountedStick {
  public:
    // A failed step sets why_ and returns instead of throwing, so the object is complete and its
    // destructor still runs; mounted_ turns true only after the last step.
    explicit MountedStick(StickKind kind) {
        const std::string image = (scratch_.dir() / "stick.img").string();
        mountPoint_ = (scratch_.dir() / "stick").string();
        std::filesystem::create_directory(mountPoint_);
        if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse")) {
            why_ = "mounting a stick image needs root and /dev/fuse";
            return;
        }
        if (!Succeeds("truncate -s 32M '" + image + "'")) {
            why_ = "cannot make the image file";
            return;
        }
        if (kind == StickKind::Fat) {
            // The mount is tried only if formatting succeeded, as || stops at the first failure.
            if (!Succeeds("mkfs.vfat '" + image + "'") ||
                !Succeeds("fusefat -o rw+ '" + image + "' '" + mountPoint_ + "'")) {
                why_ = "cannot format or mount FAT (needs dosfstools and fusefat)";
                return;
            }
        } else {
            if (!Succeeds("mkfs.exfat '" + image + "'")) {
                why_ = "cannot format exFAT (needs exfatprogs)";
                return;
            }
            // Kept in the member at once: if the mount below fails, the destructor still finds the
            // device and detaches it.
            loop_ = CommandOutput("losetup -f --show '" + image + "'");
            if (loop_.empty() ||
                !Succeeds("mount.exfat-fuse '" + loop_ + "' '" + mountPoint_ + "'")) {
                why_ = "cannot mount exFAT through a loop device (needs losetup and exfat-fuse)";
                return;
            }
        }
        mounted_ = true;
    }
    ~MountedStick() {
        // A plain umount fails while something still holds the mount busy; the lazy one then takes
        // it out of the tree at once.
        if (mounted_ && !Succeeds("umount '" + mountPoint_ + "'")) {
            (void)Succeeds("umount -l '" + mountPoint_ + "'");
        }
        // Comes after the unmount because the exFAT mount uses this device. FAT sticks leave loop_
        // empty and skip it.
        if (!loop_.empty()) {
            (void)Succeeds("losetup -d '" + loop_ + "'");
        }
    }
    // A copy would unmount the same directory and detach the same device a second time.
    MountedStick(const MountedStick&) = delete;
    MountedStick& operator=(const MountedStick&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    // An empty name gives the stick's root with a trailing slash, which the tests use to list it.
    [[nodiscard]] std::string Path(const std::string& name) const {
        return mountPoint_ + "/" + name;
    }

  private:
    test::ScratchDir scratch_;
    std::string mountPoint_;
    std::string loop_;
    std::string why_;
    bool mounted_ = false;
};

// The size computed from the header must equal the size on disk, so a file cut short or with extra
// bytes at its end fails. The && order matters: value() is read only after the inspection
// succeeded.
bool CompleteFile(const std::string& path) {
    auto inspection = dld::InspectDownloadFile(path);
    return inspection && dld::CheckDownloadable(inspection.value()).ok() &&
           inspection.value().header.TotalSize() == inspection.value().fileSize;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class UsbStickTest : public ::testing::TestWithParam<StickCase> {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so stick_ is mounted wherever a body
    // uses it.
    void SetUp() override {
        stick_.emplace(GetParam().kind);
        if (!stick_->mounted()) {
            GTEST_SKIP() << GetParam().name << " stick not mounted: " << stick_->why();
        }
    }
    std::optional<MountedStick> stick_;
};

TEST_P(UsbStickTest, UploadsToNewAndAgreedNames) {
    const std::string out = stick_->Path("up.dld");
    test::RunningSim sim({});
    for (const bool force : {false, true}) {  // new, then replacing the first upload
        std::vector<std::string> args{"upload", "--port", sim.device(), "--type", "key"};
        if (force) {
            args.emplace_back("--force");
        }
        args.push_back(out);
        const auto result = test::RunCli(args, 60s);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_TRUE(CompleteFile(out));
    }
    EXPECT_TRUE(LeftoversBeside(out).empty());
    // Exactly one entry, up.dld: the forced second upload replaced it and left no .new file next
    // to it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stick_->Path("")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_P(UsbStickTest, FileAppearingMeanwhileIsKeptAndTheUploadIsNew) {
    const std::string out = stick_->Path("up.dld");
    sim::SimOptions options;
    options.baud = 1000000;
    test::RunningSim sim(options);
    test::CliHooks hooks;
    hooks.when = "Transfering Data:";
    // Puts a foreign four-byte file under the target name during the run. It must survive
    // unchanged, with the whole upload beside it as up.dld.new and exit code 1.
    hooks.action = [&out] { test::WriteBytes(out, {'m', 'i', 'n', 'e'}); };
    const auto result =
        test::RunCliWith({"upload", "--port", sim.device(), "--type", "key", out}, hooks, 60s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(test::ReadBytes(out), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(CompleteFile(out + ".new")) << result.out << result.err;
}

TEST_P(UsbStickTest, FailedUploadLeavesPartial) {
    const std::string out = stick_->Path("up.dld");
    sim::SimOptions options;
    options.faults.hangUpAfter = 30;
    test::RunningSim sim(options);
    const auto result =
        test::RunCli({"upload", "--port", sim.device(), "--type", "default", out}, 60s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    // More than a header's worth of bytes shows that section data received before the hang-up was
    // kept too.
    EXPECT_GT(test::ReadBytes(out + ".partial").size(), dld::kHeaderSize)
        << result.out << result.err;
    EXPECT_TRUE(LeftoversBeside(out).empty());
}

TEST_P(UsbStickTest, SampleWritesAndReplacesOnlyWithForce) {
    const std::string out = stick_->Path("s.dld");
    const auto first = test::RunCli({"sample", out});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(CompleteFile(out));
    // Another seed gives other bytes, so the forced run below can be told from one that left the
    // file alone.
    const auto again = test::RunCli({"sample", "--seed", "2", out});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_TRUE(Contains(again.err, "--force")) << again.err;
    const Bytes before = test::ReadBytes(out);
    const auto forced = test::RunCli({"sample", "--seed", "2", "--force", out});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(test::ReadBytes(out), before);
    EXPECT_TRUE(LeftoversBeside(out).empty());
}

TEST_P(UsbStickTest, CommitReplacesOnlyTheAgreedFile) {
    // Without an atomic exchange the agreed file is moved aside and looked at there.
    const std::string target = stick_->Path("out.dld");
    test::WriteBytes(target, {9});
    // Taken while the target still holds {9}. The first commit matches this identity and replaces
    // the file; the second is given the same identity, finds another file there and must refuse.
    auto agreed = FileIdentity::Of(target);
    ASSERT_TRUE(agreed) << agreed.error();
    auto replacing = TempFile::CreateBeside(target);
    ASSERT_TRUE(replacing) << replacing.error();
    ASSERT_TRUE(replacing.value().file().WriteAt(0, Bytes{1}));
    ASSERT_TRUE(replacing.value().Commit(&agreed.value()));
    EXPECT_EQ(test::ReadBytes(target), Bytes{1});

    auto late = TempFile::CreateBeside(target);  // agreed to a file that is gone now
    ASSERT_TRUE(late) << late.error();
    ASSERT_TRUE(late.value().file().WriteAt(0, Bytes{2}));
    EXPECT_FALSE(late.value().Commit(&agreed.value()));
    EXPECT_EQ(test::ReadBytes(target), Bytes{1});
    // A refused commit leaves the temporary file usable, so its {2} can still be kept under the
    // .new name.
    const auto kept = late.value().KeepBeside(".new");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(test::ReadBytes(kept.value()), Bytes{2});
    EXPECT_TRUE(LeftoversBeside(target).empty());
}

// A stick ignores case: IMG.DLD and img.dld are one file there, and its FUSE drivers
// give the two spellings different inode numbers. A forced trace must not replace the
// image or the upload file it is about to write.
TEST_P(UsbStickTest, TraceNamingTheFileInOtherCaseIsRefused) {
    const std::string image = stick_->Path("img.dld");
    const Bytes imageBytes = dld::MakeSampleImage(2, 3000, 4);
    test::WriteBytes(image, imageBytes);
    test::RunningSim sim({});
    // The first run's trace name meets an image that exists; in the second neither file exists
    // yet, so the clash must be seen from the names alone.
    const std::vector<std::vector<std::string>> runs{
        {"download", "--port", sim.device(), "--force", "--trace", stick_->Path("IMG.DLD"), image},
        {"upload", "--port", sim.device(), "--type", "key", "--trace", stick_->Path("UP.DLD"),
         stick_->Path("up.dld")},
    };
    for (const auto& args : runs) {
        const auto result = test::RunCli(args, 60s);
        EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "differ only in case")) << result.err;
    }
    EXPECT_EQ(test::ReadBytes(image), imageBytes);
    // Only img.dld is there: neither run created a trace or an upload file before it was refused.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stick_->Path("")),
                            std::filesystem::directory_iterator()),
              1);
}

// Each TEST_P above runs once per stick kind.
INSTANTIATE_TEST_SUITE_P(Sticks, UsbStickTest,
                         ::testing::Values(StickCase{"Fat", StickKind::Fat},
                                           StickCase{"ExFat", StickKind::ExFat}),
                         test::CaseName());

}  // namespace
}  // namespace korbalind
