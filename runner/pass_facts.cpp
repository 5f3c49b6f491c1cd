#include "runner/pass_facts.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace korbalind {

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 40> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text.data() + length, text.size() - length, ".%03dZ",
                  static_cast<int>(millis.count()));
    return text.data();
}

namespace {

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Digest NewSha256() {
    Digest digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        digest.reset();
    }
    return digest;
}

std::string FinishHex(EVP_MD_CTX* digest) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
    unsigned int sumLength = 0;
    EVP_DigestFinal_ex(digest, sum.data(), &sumLength);
    std::string hex;
    for (unsigned int i = 0; i < sumLength; ++i) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", static_cast<unsigned>(sum[i]));
        hex += pair.data();
    }
    return hex;
}

}  // namespace

FileFacts ReadFileFacts(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Digest digest = NewSha256();
    if (!in || !digest) {
        return {};
    }
    FileFacts facts;
    std::array<char, 65536> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        facts.size += got;
        EVP_DigestUpdate(digest.get(), buffer.data(), got);
    }
    if (in.bad()) {
        return {};
    }
    facts.sha256 = FinishHex(digest.get());
    return facts;
}

FileFacts BytesFacts(std::span<const std::uint8_t> bytes) {
    const Digest digest = NewSha256();
    if (!digest) {
        return {};
    }
    EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size());
    return {bytes.size(), FinishHex(digest.get())};
}

std::string AdapterSerial(const std::string& device, const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code error;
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
