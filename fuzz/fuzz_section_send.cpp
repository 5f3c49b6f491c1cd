// Fuzz target: the section sending of a download, with a fuzzed image and a fuzzed
// receiver. The first two bytes give the image's length, the image follows, and the
// rest is what the receiver answers. Whatever they hold, the walk reads only inside the
// image, sends only whole units and ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_source.h"
#include "core/user_interface.h"
#include "download/section_transfer.h"
#include "fuzz/script_port.h"
#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind;
    if (size < 2) {
        return 0;
    }
    const std::size_t imageLength =
        std::min<std::size_t>(static_cast<std::size_t>(data[0] | (data[1] << 8)), size - 2);
    const MemoryBytes image(std::vector<std::uint8_t>(data + 2, data + 2 + imageLength));
    fuzz::ScriptPort port({data + 2 + imageLength, size - 2 - imageLength});
    SilentUserInterface ui;
    link::Link link{port, ui};
    const std::uint8_t sections = imageLength > 60 ? data[2 + 60] : 1;
    (void)download::TransferSections(link, image, sections);
    return 0;
}
