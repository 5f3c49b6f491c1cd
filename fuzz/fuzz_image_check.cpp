// Fuzz target: two download images of any content are compared, one is edited and
// matched to an upload type, and the other is fed to a check against it as an upload
// would write it, without reading or writing outside a buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dld/compare.h"
#include "dld/image_edit.h"
#include "dld/inspect.h"
#include "upload/image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind;
    if (size < 2) {
        return 0;
    }
    // The first byte says where the first image ends, in 1/255ths of the rest.
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::size_t split = rest.size() * data[0] / 255;
    const std::vector<std::uint8_t> a(rest.begin(), rest.begin() + static_cast<long>(split));
    const std::vector<std::uint8_t> b(rest.begin() + static_cast<long>(split), rest.end());
    const MemoryBytes bytesA(a);
    const MemoryBytes bytesB(b);
    auto inA = dld::InspectDownloadImage(bytesA, "a");
    auto inB = dld::InspectDownloadImage(bytesB, "b");
    if (!inA || !inB) {
        return 0;
    }
    const auto comparison = dld::CompareImages(a, inA.value(), b, inB.value());
    (void)comparison.sameFirmware();
    (void)comparison.headerDifferences();
    (void)upload::MatchUploadType(inA.value());

    auto edited = a;
    const std::vector<dld::FieldChange> changes{
        {dld::EditableField::SoftwareVersion, "1.2"},
        {dld::EditableField::StbSn, "STi7101_QZ-LARK-2S-VER1.0_MIRVANE"}};
    (void)dld::EditImageHeader(edited, changes);

    upload::ImageComparer comparer(bytesA, inA.value());
    // B's bytes in writes of up to 1020, as packets land.
    for (std::size_t offset = 0; offset < b.size(); offset += 1020) {
        const std::size_t n = std::min<std::size_t>(1020, b.size() - offset);
        (void)comparer.WriteAt(offset, std::span<const std::uint8_t>(b).subspan(offset, n));
    }
    (void)comparer.Verdict();
    return 0;
}
