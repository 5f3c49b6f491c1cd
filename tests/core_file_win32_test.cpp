// Replacing the user's file on Windows: a file held open for a moment by another program
// (antivirus, the indexer, OneDrive), a replacement that cannot finish, a read-only target.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include "core/file.h"
#include "core/temp_file.h"
#include "core/wide_text.h"
#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t FilesIn(const test::ScratchDir& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.dir()),
                                                  std::filesystem::directory_iterator()));
}

// Another program's handle on a file, as a virus scanner takes it: others may read and
// write, but nobody may rename or delete the file while it is held.
class Holder {
  public:
    explicit Holder(const std::string& path)
        : handle_(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    [[nodiscard]] bool Holds() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Release() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

  private:
    HANDLE handle_;
};

enum class Held { Target, NewFile };

struct SharingCase {
    const char* name;
    Held held;
    bool replace;
    std::chrono::milliseconds heldFor;  // zero: held until the commit has ended
    bool committed;
    friend void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }
};

class SharingRetryTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharingRetryTest, ABriefHoldIsWaitedOutAndALongOneKeepsTheUsersFile) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string target = dir.Path("out.dld");
    std::optional<FileIdentity> agreed;
    if (c.replace) {
        test::WriteBytes(target, {9, 9});
        agreed.emplace(std::move(FileIdentity::Of(target).value()));
    }
    auto temp = TempFile::CreateBeside(target);
    ASSERT_TRUE(temp) << temp.error();
    ASSERT_TRUE(temp.value().file().WriteAt(0, Bytes{1, 2, 3}));
    temp.value().file().Sync();
    Holder holder(c.held == Held::Target ? target : temp.value().path());
    ASSERT_TRUE(holder.Holds());
    std::thread releaser;
    if (c.heldFor.count() > 0) {
        releaser = std::thread([&holder, &c] {
            std::this_thread::sleep_for(c.heldFor);
            holder.Release();
        });
    }
    const auto committed = temp.value().Commit(agreed ? &*agreed : nullptr);
    if (releaser.joinable()) {
        releaser.join();
    }
    holder.Release();
    EXPECT_EQ(static_cast<bool>(committed), c.committed)
        << (committed ? std::string() : committed.error());
    if (c.committed) {
        EXPECT_EQ(test::ReadBytes(target), (Bytes{1, 2, 3}));
        EXPECT_EQ(FilesIn(dir), 1U);
        return;
    }
    // The user's file is under its own name, unchanged, and nothing lies beside it but
    // the new data the caller still holds.
    if (c.replace) {
        EXPECT_EQ(test::ReadBytes(target), (Bytes{9, 9}));
    }
    temp.value().Discard();
    EXPECT_EQ(FilesIn(dir), c.replace ? 1U : 0U);
}

using std::chrono::milliseconds;

INSTANTIATE_TEST_SUITE_P(
    Holds, SharingRetryTest,
    ::testing::Values(
        SharingCase{"TargetHeldBriefly", Held::Target, true, milliseconds(300), true},
        SharingCase{"NewFileHeldBriefly", Held::NewFile, true, milliseconds(300), true},
        SharingCase{"NewFileHeldBrieflyNoTarget", Held::NewFile, false, milliseconds(300), true},
        SharingCase{"TargetHeldThroughout", Held::Target, true, milliseconds(0), false},
        // The user's file is renamed aside when the new one cannot follow: it comes back.
        SharingCase{"NewFileHeldThroughout", Held::NewFile, true, milliseconds(0), false}),
    test::CaseName());

TEST(ReadOnlyTargetTest, IsNeitherDeletedNorLeftUnderAnotherName) {
    test::ScratchDir dir;
    const std::string target = dir.Path("kept.dld");
    test::WriteBytes(target, {9, 9});
    auto agreedOr = FileIdentity::Of(target);
    ASSERT_TRUE(agreedOr);
    const FileIdentity& agreed = agreedOr.value();
    ASSERT_TRUE(::SetFileAttributesW(WideFromUtf8(target).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(MarkedReadOnly(target));
    auto temp = TempFile::CreateBeside(target);
    ASSERT_TRUE(temp) << temp.error();
    ASSERT_TRUE(temp.value().file().WriteAt(0, Bytes{1, 2, 3}));
    const auto committed = temp.value().Commit(&agreed);
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().find("kept.dld"), std::string::npos) << committed.error();
    temp.value().Discard();
    EXPECT_EQ(test::ReadBytes(target), (Bytes{9, 9}));
    EXPECT_TRUE(MarkedReadOnly(target));
    EXPECT_EQ(FilesIn(dir), 1U);
    ::SetFileAttributesW(WideFromUtf8(target).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace korbalind
