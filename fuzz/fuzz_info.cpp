// Fuzz target: the info printers over a download file of any content, and the terminal
// escaping over any text. The text form must hold nothing a terminal acts on and be
// UTF-8; the JSON form must parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/info_command.h"
#include "core/terminal_text.h"
#include "core/utf8.h"
#include "dld/inspect.h"
#include "fuzz/memory_file.h"

namespace {

bool SafeForTerminal(const std::string& text) {
    if (!korbalind::IsValidUtf8(text)) {
        return false;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = korbalind::DecodeUtf8At(text, pos);
        const char32_t code = c->code;
        if ((code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F) ||
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
            return false;
        }
        pos += c->length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string escaped = EscapeForTerminal(raw);
    if (escaped.find('\n') != std::string::npos || !SafeForTerminal(escaped)) {
        std::abort();
    }
    const std::string path = fuzz::MemoryFile("fuzz-info", {data, size});
    if (path.empty()) {
        return 0;
    }
    auto inspection = dld::InspectDownloadFile(path);
    if (!inspection) {
        return 0;
    }
    // The file's own name is chosen by the fuzzer too: its first bytes.
    const std::string name = raw.substr(0, 40);
    if (!SafeForTerminal(cli::InfoText(name, inspection.value()))) {
        std::abort();
    }
    const auto json = nlohmann::json::parse(cli::InfoJson(name, inspection.value()), nullptr,
                                            /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        std::abort();
    }
    return 0;
}
