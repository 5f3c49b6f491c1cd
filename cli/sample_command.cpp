#include "cli/sample_command.h"

#include <iostream>
#include <string_view>

#include "core/file.h"
#include "core/temp_file.h"
#include "core/terminal_text.h"
#include "dld/inspect.h"
#include "dld/sample.h"

namespace korbalind::cli {

int RunSample(const std::string& out, std::uint8_t sections, std::size_t bytes, std::uint64_t seed,
              bool force) {
    // Payload beyond what any download file may hold is refused before it is made: a
    // mistyped --bytes must not exhaust the memory.
    if (bytes > dld::kMaxDownloadFileBytes) {
        std::cerr << "korbalind-cli: sample: --bytes " << bytes << " is more than a download file "
                  << "may hold (at most " << dld::kMaxDownloadFileBytes << " bytes)\n";
        return 2;
    }
    const auto image = dld::MakeSampleImage(sections, bytes, seed);
    if (image.size() > dld::kMaxDownloadFileBytes) {
        std::cerr << "korbalind-cli: sample: " << image.size() << " bytes with the headers is "
                  << "more than a download file may hold (at most " << dld::kMaxDownloadFileBytes
                  << " bytes); ask for fewer --bytes\n";
        return 2;
    }
    const std::string_view view(reinterpret_cast<const char*>(image.data()), image.size());
    if (auto written = WriteWholeFile(out, view, force); !written) {
        // The hint only where --force would help: not for a link, a folder or a full disk.
        const bool forceHelps =
            !force && FileIdentity::KindAt(out) == FileIdentity::Kind::RegularFile;
        std::cerr << "korbalind-cli: " << EscapeForTerminal(written.error())
                  << (forceHelps ? " (use --force to replace it)" : "") << '\n';
        return 2;
    }
    std::cout << "wrote " << EscapeForTerminal(out) << " (" << image.size() << " bytes, "
              << static_cast<unsigned>(sections) << " sections)\n";
    return 0;
}

}  // namespace korbalind::cli
