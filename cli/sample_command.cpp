#include "cli/sample_command.h"

#include <iostream>
#include <string_view>

#include "core/temp_file.h"
#include "dld/sample.h"

namespace korbalind::cli {

int RunSample(const std::string& out, std::uint8_t sections, std::size_t bytes, std::uint64_t seed,
              bool force) {
    const auto image = dld::MakeSampleImage(sections, bytes, seed);
    const std::string_view view(reinterpret_cast<const char*>(image.data()), image.size());
    if (auto written = WriteWholeFile(out, view, force); !written) {
        std::cerr << "korbalind-cli: " << written.error()
                  << (force ? "" : " (use --force to replace an existing file)") << '\n';
        return 2;
    }
    std::cout << "wrote " << out << " (" << image.size() << " bytes, "
              << static_cast<unsigned>(sections) << " sections)\n";
    return 0;
}

}  // namespace korbalind::cli
