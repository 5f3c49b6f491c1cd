// `info --json` keeps its exact output: each case file's JSON is compared byte for byte with
// the output kept in tests/info_json, as scripts that read it have always seen it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/info_command.h"
#include "dld/inspect.h"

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

TEST(InfoJsonPath, UnicodeNamesStayReadableAndOtherBytesStayVisible) {
    const auto inspection = dld::InspectDownloadFile(std::string(KORBALIND_SOURCE_DIR) +
                                                     "/fuzz/corpus/dld/sample1.dld");
    ASSERT_TRUE(inspection) << inspection.error();
    const std::string utf8 = "/media/T\xC3\xA9l\xC3\xA9/\xE5\x8D\xAB.dld";
    EXPECT_EQ(nlohmann::json::parse(cli::InfoJson(utf8, inspection.value()))["file"], utf8);

    const std::string latin1 = "/tmp/T\xE9l\xE9.dld";  // not UTF-8: one code point per byte
    const auto shown = cli::InfoJson(latin1, inspection.value());
    EXPECT_NE(shown.find(R"("file":"/tmp/T\u00e9l\u00e9.dld")"), std::string::npos) << shown;
}

}  // namespace
}  // namespace korbalind
