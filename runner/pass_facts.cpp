/*
 * Gathers the size and SHA-256 of files and bytes, and an adapter's serial number from sysfs.
 * Failures come back as empty values without a reason, so callers test the digest or the text for
 * emptiness. An empty file that can be read still has a digest, which tells it from a failure.
 */
#include "runner/pass_facts.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/fs_path.h"
#include "core/sha256.h"

namespace korbalind {

FileFacts ReadFileFacts(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    Sha256 digest;
    if (!in || !digest.ok()) {
        return {};
    }
    FileFacts facts;
    std::array<char, 65536> buffer{};
    // The last read comes up short and ends the loop, but its bytes still count: 100000 bytes
    // arrive as 65536 and then 34464.
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        facts.size += got;
        digest.Update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
    }
    if (in.bad()) {
        return {};
    }
    facts.sha256 = digest.FinishHex();
    return facts;
}

std::optional<OpenedImage> SnapshotImage(const std::string& path) {
    // Stamped before hashing: a file changed while it is read keeps the older stamp, which
    // ChangedSinceOpened can then find different.
    auto stamp = StampOf(path);
    if (!stamp) {
        return std::nullopt;
    }
    FileFacts facts = ReadFileFacts(path);
    if (facts.sha256.empty()) {
        return std::nullopt;
    }
    return OpenedImage{stamp.value(), std::move(facts.sha256)};
}

FileFacts BytesFacts(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    if (!digest.ok()) {
        return {};
    }
    digest.Update(bytes);
    return {bytes.size(), digest.FinishHex()};
}

std::string AdapterSerial(const std::string& device, const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Links are resolved first, because sysfs lists the tty under its real name.
    const fs::path real = fs::canonical(device, error);
    if (error) {
        return {};
    }
    // The tty's device is the USB interface; its parent, the USB device, has the serial.
    const fs::path interface =
        fs::canonical(fs::path(sysRoot) / "class/tty" / real.filename() / "device", error);
    if (error) {
        return {};
    }
    // Climbs from the interface, such as 1-2:1.0, to the device 1-2; the nearest directory with a
    // non-empty serial wins.
    for (fs::path dir = interface; dir.has_relative_path() && dir != dir.parent_path();
         dir = dir.parent_path()) {
        std::ifstream serial(dir / "serial");
        std::string text;
        if (serial && std::getline(serial, text) && !text.empty()) {
            return text;
        }
        if (dir.filename().string().rfind("usb", 0) == 0) {
            break;  // the root hub: no adapter above this
        }
    }
    return {};
}

}  // namespace korbalind
