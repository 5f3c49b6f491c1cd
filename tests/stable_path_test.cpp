// The name a pass record keeps for its port: the one that survives replugging.
#include "serial/stable_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/case_name.h"
#include "tests/test_util.h"

namespace korbalind {
namespace {

namespace fs = std::filesystem;

// One row of the table. byPath and byId choose which links to ttyUSB0 the test makes, and expected
// is the path StablePath must then return.
struct StableCase {
    const char* name;
    bool byPath;
    bool byId;
    const char* expected;  // relative to the fixture's root; "" for the device itself
};

class StablePathTest : public ::testing::TestWithParam<StableCase> {};

TEST_P(StablePathTest, PrefersTheSocketThenTheAdapterThenTheDevice) {
    const StableCase& c = GetParam();
    test::ScratchDir dir;
    const fs::path root = dir.dir();
    // Plain files take the place of the devices. Both hold the same single byte, so their content
    // cannot tell them apart.
    std::ofstream(root / "ttyUSB0").put('\0');
    std::ofstream(root / "ttyUSB1").put('\0');
    fs::create_directories(root / "serial/by-path");
    fs::create_directories(root / "serial/by-id");
    // Another adapter's links are never taken for this one's.
    fs::create_symlink("../../ttyUSB1", root / "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    if (c.byPath) {
        // A relative link target counts from the link's own folder: from serial/by-path,
        // ../../ttyUSB0 climbs two levels to the root and names its ttyUSB0.
        fs::create_symlink("../../ttyUSB0",
                           root / "serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    }
    if (c.byId) {
        fs::create_symlink("../../ttyUSB0",
                           root / "serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0");
    }
    const std::string device = (root / "ttyUSB0").string();
    const std::string expected = *c.expected == '\0' ? device : (root / c.expected).string();
    // The scratch root is passed in, so the links in question are the fixture's. The expected
    // result is the link's own path, not the device it leads to, unless no link was made.
    EXPECT_EQ(serial::StablePath(device, root), expected);
    EXPECT_TRUE(serial::SameDevice(device, expected));
    EXPECT_FALSE(serial::SameDevice(device, (root / "ttyUSB1").string()));
}

const StableCase kStableCases[] = {
    {"BothTheSocketWins", true, true, "serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"},
    {"OnlyTheAdapter", false, true, "serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"},
    {"NeitherTheDevice", false, false, ""},
};
INSTANTIATE_TEST_SUITE_P(Names, StablePathTest, ::testing::ValuesIn(kStableCases),
                         test::CaseName());

}  // namespace
}  // namespace korbalind
