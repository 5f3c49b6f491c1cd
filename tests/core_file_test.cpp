// The file layer each platform implements: positional reads and writes, and files that
// replace their target only when complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "core/file.h"
#include "core/temp_file.h"
#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FileTest, WritesAndReadsAtOffsetsWithAShortReadAtTheEnd) {
    test::ScratchDir dir;
    auto file = File::CreateNew(dir.Path("a.bin"));
    ASSERT_TRUE(file) << file.error();
    const Bytes tail{0x00, 0x0A, 0x0D, 0x1A, 0xFF};  // bytes a text mode would change
    ASSERT_TRUE(file.value().WriteAt(3, tail));
    ASSERT_TRUE(file.value().WriteAt(0, Bytes{1, 2, 3}));
    EXPECT_EQ(file.value().Size().value(), 8U);
    Bytes out(10, 0xEE);
    EXPECT_EQ(file.value().ReadAt(2, out), 6U);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{3, 0x00, 0x0A, 0x0D, 0x1A, 0xFF}));
    file.value().Close();
    EXPECT_EQ(FileSize(dir.Path("a.bin")).value(), 8U);
    EXPECT_EQ(test::ReadBytes(dir.Path("a.bin")), (Bytes{1, 2, 3, 0x00, 0x0A, 0x0D, 0x1A, 0xFF}));
}

TEST(FileTest, RefusalsNameTheFile) {
    test::ScratchDir dir;
    test::WriteBytes(dir.Path("there.bin"), {1});
    const auto exists = File::CreateNew(dir.Path("there.bin"));
    ASSERT_FALSE(exists);
    EXPECT_NE(exists.error().find("there.bin"), std::string::npos) << exists.error();
    const auto missing = File::OpenRead(dir.Path("missing.bin"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.bin"), std::string::npos) << missing.error();
    const auto folder = File::OpenRead(dir.dir().string());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("folder"), std::string::npos) << folder.error();
}

std::size_t FilesIn(const test::ScratchDir& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.dir()),
                                                  std::filesystem::directory_iterator()));
}

struct CommitCase {
    const char* name;
    friend void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }
    bool targetExists;
    bool replace;
    bool committed;
    Bytes targetAfter;
};

class TempFileCommitTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(TempFileCommitTest, ReplacesTheTargetOnlyWhenAllowed) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string target = dir.Path("out.dld");
    if (c.targetExists) {
        test::WriteBytes(target, {9, 9});
    }
    auto temp = TempFile::CreateBeside(target);
    ASSERT_TRUE(temp) << temp.error();
    ASSERT_TRUE(temp.value().file().WriteAt(0, Bytes{1, 2, 3}));
    EXPECT_EQ(static_cast<bool>(temp.value().Commit(c.replace)), c.committed);
    temp.value().Discard();
    EXPECT_EQ(test::ReadBytes(target), c.targetAfter);
    EXPECT_EQ(FilesIn(dir), 1U);  // no temporary file left behind
}

INSTANTIATE_TEST_SUITE_P(Targets, TempFileCommitTest,
                         ::testing::Values(CommitCase{"New", false, false, true, {1, 2, 3}},
                                           CommitCase{"Replaced", true, true, true, {1, 2, 3}},
                                           CommitCase{
                                               "KeptWithoutReplace", true, false, false, {9, 9}}),
                         test::CaseName());

TEST(TempFileTest, UnfinishedFileLeavesNothingOrAPartial) {
    test::ScratchDir dir;
    const std::string target = dir.Path("out.dld");
    {
        auto dropped = TempFile::CreateBeside(target);
        ASSERT_TRUE(dropped) << dropped.error();
        EXPECT_TRUE(dropped.value().file().WriteAt(0, Bytes{7}));
    }
    EXPECT_EQ(FilesIn(dir), 0U);

    test::WriteBytes(target + ".partial", {5, 5, 5, 5});
    auto kept = TempFile::CreateBeside(target);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(kept.value().file().WriteAt(0, Bytes{7, 8}));
    const auto partial = kept.value().KeepBeside(".partial");
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ(partial.value(), target + ".partial.1");  // an earlier partial stays
    EXPECT_EQ(test::ReadBytes(partial.value()), (Bytes{7, 8}));
    EXPECT_EQ(test::ReadBytes(target + ".partial"), (Bytes{5, 5, 5, 5}));
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace korbalind
