// `info --json` keeps its exact output: each case file's JSON is compared byte for byte with
// the output kept in tests/info_json, as scripts that read it have always seen it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/info_command.h"
#include "dld/inspect.h"
#include "tests/case_name.h"

namespace korbalind {
namespace {

struct JsonCase {
    const char* folder;  // below the source tree
    const char* name;    // the .dld file, as given on the command line
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class InfoJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(InfoJsonTest, MatchesTheKeptOutput) {
    const std::string source = KORBALIND_SOURCE_DIR;
    const std::string file = std::string(GetParam().name) + ".dld";
    const auto inspection = dld::InspectDownloadFile(source + "/" + GetParam().folder + "/" + file);
    ASSERT_TRUE(inspection) << inspection.error();
    const std::string expected = ReadText(source + "/tests/info_json/" + GetParam().name + ".json");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cli::InfoJson(file, inspection.value()) + "\n", expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoJsonTest,
    ::testing::Values(JsonCase{"fuzz/corpus/dld", "sample1"},      // complete, two sections
                      JsonCase{"fuzz/corpus/dld", "sample2"},      // one long section
                      JsonCase{"fuzz/corpus/dld", "truncated"},    // data block past the end
                      JsonCase{"fuzz/corpus/dld", "header_only"},  // no sections at all
                      JsonCase{"tests/info_json", "many_sections"},
                      // 8-bit, control, quote and backslash bytes in the header texts
                      JsonCase{"tests/info_json", "odd_texts"}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct PathCase {
    const char* name;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
    std::string path;
    std::string file;     // the "file" field
    std::string fileHex;  // the "file_hex" field; empty: there is none
};

class InfoJsonPathTest : public ::testing::TestWithParam<PathCase> {};

// A UTF-8 name stays as it is; any other name gets U+FFFD in place of each stray byte
// and its exact bytes in "file_hex", so the Latin-1 and the UTF-8 "café" differ.
TEST_P(InfoJsonPathTest, NamesStayReadableLosslessAndDistinct) {
    const auto& c = GetParam();
    const auto inspection = dld::InspectDownloadFile(std::string(KORBALIND_SOURCE_DIR) +
                                                     "/fuzz/corpus/dld/sample1.dld");
    ASSERT_TRUE(inspection) << inspection.error();
    const auto json = nlohmann::json::parse(cli::InfoJson(c.path, inspection.value()));
    EXPECT_EQ(json["file"], c.file);
    if (c.fileHex.empty()) {
        EXPECT_FALSE(json.contains("file_hex"));
    } else {
        EXPECT_EQ(json["file_hex"], c.fileHex);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, InfoJsonPathTest,
    ::testing::Values(
        PathCase{"Utf8", "/m/T\xC3\xA9l\xC3\xA9/\xE5\x8D\xAB.dld",
                 "/m/T\xC3\xA9l\xC3\xA9/\xE5\x8D\xAB.dld", ""},
        PathCase{"CafeUtf8", "caf\xC3\xA9.dld", "caf\xC3\xA9.dld", ""},
        PathCase{"CafeLatin1", "caf\xE9.dld", "caf\xEF\xBF\xBD.dld", "636166e92e646c64"},
        PathCase{"OverlongSlash", "a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD", "61c0af"}),
    test::CaseName());

}  // namespace
}  // namespace korbalind
