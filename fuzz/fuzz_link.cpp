// Fuzz target: status frames and data packets of any content are decoded, checked and
// rebuilt without reading outside a buffer, and what is built checks as valid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/status_codes.h"
#include "link/units.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind::link;
    const std::span<const std::uint8_t> input(data, size);
    if (size >= 4) {
        const StatusFrame frame{data[0], data[1], data[2], data[3]};
        if (const auto code = FrameToStatusCode(frame)) {
            (void)StatusText(*code);
            // A code taken from a frame that also has a frame of its own maps back to itself.
            if (const auto sent = FrameOf(*code); sent && FrameToStatusCode(*sent) != code) {
                std::abort();
            }
        }
    }
    DataPacket packet{};
    std::copy_n(input.begin(), std::min(size, packet.size()), packet.begin());
    (void)DataPacketValid(packet);
    const std::uint32_t sequence = size > 0 ? data[0] : 0;
    const auto built = BuildDataPacket(sequence, input.subspan(std::min<std::size_t>(size, 1)));
    if (!DataPacketValid(built) || PacketSequence(built) != static_cast<std::uint8_t>(sequence)) {
        std::abort();
    }
    return 0;
}
