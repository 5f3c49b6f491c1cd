// The file layer each platform implements: positional reads and writes, and files that
// replace their target only when complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>

#include "core/file.h"
#include "core/fs_path.h"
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

// What happens at the target between the user's leave (the identity taken) and the
// commit.
enum class Meanwhile { Nothing, OtherFileTakesItsPlace, AgreedFileRemoved };

struct CommitCase {
    const char* name;
    friend void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }
    bool targetExists;
    bool replace;  // the user agreed to replace the file there at the start
    Meanwhile meanwhile;
    bool committed;
    Bytes targetAfter;
    std::size_t filesAfter;
};

class TempFileCommitTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(TempFileCommitTest, ReplacesOnlyTheFileAgreedTo) {
    const auto& c = GetParam();
    test::ScratchDir dir;
    const std::string target = dir.Path("out.dld");
    std::optional<FileIdentity> agreed;
    if (c.targetExists) {
        test::WriteBytes(target, {9, 9});
        if (c.replace) {
            auto identity = FileIdentity::Of(target);
            ASSERT_TRUE(identity) << identity.error();
            agreed.emplace(std::move(identity.value()));
        }
    }
    auto temp = TempFile::CreateBeside(target);
    ASSERT_TRUE(temp) << temp.error();
    ASSERT_TRUE(temp.value().file().WriteAt(0, Bytes{1, 2, 3}));
    if (c.meanwhile == Meanwhile::OtherFileTakesItsPlace) {
        // Moved aside, not deleted: a deleted file's number can go to the very next file
        // where numbers carry no generation (Wine's files on Linux, whose inodes stand for
        // NTFS's sequence-numbered file references); on Linux the run holds the agreed file
        // open, so its number is never reused there.
        std::filesystem::rename(target, dir.Path("aside"));
        test::WriteBytes(dir.Path("other"), {4, 4});
        std::filesystem::rename(dir.Path("other"), target);
    } else if (c.meanwhile == Meanwhile::AgreedFileRemoved) {
        std::filesystem::remove(target);
    }
    const auto committed = temp.value().Commit(agreed ? &*agreed : nullptr);
    EXPECT_EQ(committed.ok(), c.committed) << (committed ? "" : committed.error());
    temp.value().Discard();
    EXPECT_EQ(test::ReadBytes(target), c.targetAfter);
    EXPECT_EQ(FilesIn(dir), c.filesAfter);  // no temporary file left behind
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TempFileCommitTest,
    ::testing::Values(CommitCase{"New", false, false, Meanwhile::Nothing, true, {1, 2, 3}, 1},
                      CommitCase{"Replaced", true, true, Meanwhile::Nothing, true, {1, 2, 3}, 1},
                      CommitCase{
                          "KeptWithoutReplace", true, false, Meanwhile::Nothing, false, {9, 9}, 1},
                      CommitCase{"OtherFileInItsPlaceIsKept",
                                 true,
                                 true,
                                 Meanwhile::OtherFileTakesItsPlace,
                                 false,
                                 {4, 4},
                                 2},
                      CommitCase{"AgreedFileGoneTakesTheName",
                                 true,
                                 true,
                                 Meanwhile::AgreedFileRemoved,
                                 true,
                                 {1, 2, 3},
                                 1}),
    test::CaseName());

TEST(TempFileTest, TwoRunsAgreedToReplaceOneFileKeepEachOthersWork) {
    test::ScratchDir dir;
    const std::string target = dir.Path("out.dld");
    test::WriteBytes(target, {9});
    auto firstLeave = FileIdentity::Of(target);
    auto secondLeave = FileIdentity::Of(target);
    ASSERT_TRUE(firstLeave && secondLeave);
    auto first = TempFile::CreateBeside(target);
    auto second = TempFile::CreateBeside(target);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first.value().file().WriteAt(0, Bytes{1}));
    ASSERT_TRUE(second.value().file().WriteAt(0, Bytes{2}));
    ASSERT_TRUE(first.value().Commit(&firstLeave.value()));
    EXPECT_FALSE(second.value().Commit(&secondLeave.value()));
    const auto kept = second.value().KeepBeside(".new");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(test::ReadBytes(target), Bytes{1});
    EXPECT_EQ(test::ReadBytes(kept.value()), Bytes{2});
}

TEST(TempFileTest, TemporaryNameIsVisibleFitsTheLimitAndIsFoundAsALeftover) {
    test::ScratchDir dir;
#ifdef _WIN32
    // Windows' file calls take whole paths of MAX_PATH at most: no name near 255 fits
    // beside a temporary folder's path.
    const std::vector<std::size_t> lengths{5, 100};
#else
    const std::vector<std::size_t> lengths{5, 243, 250, 255};
#endif
    for (const std::size_t length : lengths) {
        const std::string target = dir.Path(std::string(length - 4, 'n') + ".dld");
        auto temp = TempFile::CreateBeside(target);
        ASSERT_TRUE(temp) << length << ": " << temp.error();
        const std::string name = std::filesystem::path(temp.value().path()).filename().string();
        EXPECT_NE(name.front(), '.') << name;
        EXPECT_LE(name.size(), 254U) << name;
        EXPECT_EQ(LeftoversBeside(target), std::vector<std::string>{temp.value().path()});
        ASSERT_TRUE(temp.value().Commit(nullptr)) << length;
        EXPECT_TRUE(LeftoversBeside(target).empty());
    }
}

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

// Names a technician's folders hold: letters of the ANSI code page (ü, ß) and letters
// outside it (Cyrillic, Greek), which a narrow Windows call could not even spell.
TEST(FileNamesTest, EveryFileCallTakesNamesBeyondAscii) {
    test::ScratchDir dir;
    const std::string folder = dir.Path("Прошивки Jürgen");
    ASSERT_TRUE(std::filesystem::create_directory(FsPath(folder)));
    const std::string target = Utf8Path(FsPath(folder) / FsPath("Jürgen_ß_Ω.dld"));
    ASSERT_TRUE(WriteWholeFile(target, "first", false));
    EXPECT_EQ(FileIdentity::KindAt(target), FileIdentity::Kind::RegularFile);
    EXPECT_EQ(FileSize(target).value(), 5U);
    ASSERT_TRUE(StampOf(target)) << StampOf(target).error();
    auto identity = FileIdentity::Of(target);
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_TRUE(identity.value().IsAt(target));

    auto file = File::OpenReadWrite(target);
    ASSERT_TRUE(file) << file.error();
    Bytes out(5);
    EXPECT_EQ(file.value().ReadAt(0, out), 5U);
    EXPECT_EQ(std::string(out.begin(), out.end()), "first");
    file.value().Close();

    // A replacement moves the agreed file aside under a name made from the new one.
    auto temp = TempFile::CreateBeside(target);
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(LeftoversBeside(target), std::vector<std::string>{temp.value().path()});
    ASSERT_TRUE(temp.value().file().WriteAt(0, Bytes{'s', 'e', 'c'}));
    ASSERT_TRUE(temp.value().Commit(&identity.value()));
    EXPECT_EQ(test::ReadBytes(target), (Bytes{'s', 'e', 'c'}));

    const std::string moved = Utf8Path(FsPath(folder) / FsPath("Ωμέγα.dld"));
    EXPECT_EQ(MoveFileKeepingTarget(target, moved), MoveOutcome::Moved);
    EXPECT_EQ(FileIdentity::KindAt(target), FileIdentity::Kind::Nothing);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder))) {
        names.push_back(Utf8Path(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{"Ωμέγα.dld"});
    RemoveFile(moved);
    EXPECT_TRUE(std::filesystem::is_empty(FsPath(folder)));
}

// A ':' after the drive reaches a stream hidden inside a file on NTFS: what is written
// there would be in no folder listing. On POSIX ':' is an ordinary character of a name.
TEST(FileNamesTest, HiddenStreamNamesAreToldApart) {
    struct Case {
        const char* name;
        bool hiddenOnWindows;
    };
    const Case cases[] = {
        {R"(C:\up\flash.dld)", false},
        {R"(c:flash.dld)", false},
        {R"(\\?\C:\up\flash.dld)", false},
        {R"(\\server\share\flash.dld)", false},
        {R"(up\flash.dld)", false},
        {R"(C:\up\flash.dld:hidden)", true},
        {R"(flash.dld:hidden)", true},
        {R"(\\?\C:\up\flash.dld::$DATA)", true},
        {R"(\\server\share\flash.dld:x)", true},
        {R"(C:\up:x\flash.dld)", true},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(NamesHiddenStream(c.name), c.hiddenOnWindows) << c.name;
#else
        EXPECT_FALSE(NamesHiddenStream(c.name)) << c.name;
#endif
    }
}

}  // namespace
}  // namespace korbalind
