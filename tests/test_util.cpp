/*
 * Gives a test a temporary folder of its own and reads and writes whole files as raw bytes.
 */
#include "tests/test_util.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace korbalind::test {

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}

ScratchDir::ScratchDir(const std::filesystem::path& base) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory reports false for a name that exists: then another name is drawn.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("korbalind-test-" + std::to_string(random() % 1000000000U));
        // Only a taken name leads to another try; other errors, such as a missing base folder,
        // throw from here at once.
        if (std::filesystem::create_directory(candidate)) {
            dir_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder in " + base.string());
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The overload with an error code keeps the destructor from throwing when a file cannot be
    // removed.
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    // Stream buffer iterators skip no whitespace, so a 0x20 byte survives. A file that cannot be
    // opened reads as empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

const char* TestDataHome() {
    return KORBALIND_TEST_DATA_HOME;
}

}  // namespace korbalind::test
