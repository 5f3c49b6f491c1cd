// Fuzz target: the temporary file's commit while things go wrong around it. Each input
// byte is one step: what stands at the target and at its .new name, whether the user
// agreed to replace the target, and what happens meanwhile (the target replaced,
// removed, turned into a link or a folder; the temporary file itself removed or
// replaced). Whatever the order, no file but the agreed one is ever lost or changed, and
// what was written ends up whole under the name the commit or the keep reports.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/temp_file.h"

namespace {

namespace fs = std::filesystem;

// The folder the steps play in, removed when the process ends. Its name lives in plain
// static storage, which an exit handler may still read.
char gFolder[256] = {};

const fs::path& Folder() {
    static const fs::path folder = [] {
        const std::string pattern = (fs::temp_directory_path() / "fuzz-commit-XXXXXX").string();
        if (pattern.size() >= sizeof gFolder) {
            std::abort();
        }
        pattern.copy(gFolder, pattern.size());
        if (::mkdtemp(gFolder) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(gFolder, ec);
        });
        return fs::path(gFolder);
    }();
    return folder;
}

void Put(const fs::path& path, std::uint8_t tag) {
    const std::string text(1 + tag % 7, static_cast<char>('a' + tag % 26));
    auto file = korbalind::File::CreateNew(path.string());
    if (file) {
        (void)file.value().WriteAt(
            0, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
}

// A file's content as text: compared and counted below.
std::string Read(const fs::path& path) {
    auto bytes = korbalind::ReadWholeFile(path.string(), 1U << 20);
    if (!bytes) {
        return {};
    }
    const auto span = bytes.value().bytes();
    return {span.begin(), span.end()};
}

// Every regular file in the folder, by content: which files exist, not under what name.
std::multimap<std::string, std::string> Contents() {
    std::multimap<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(Folder())) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            all.emplace(Read(entry.path()), entry.path().filename().string());
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Folder())) {
        fs::remove_all(entry.path(), ec);
    }
    const std::string target = (Folder() / "out.dld").string();
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };

    const std::uint8_t start = next();
    if ((start & 1U) != 0) {
        Put(target, next());
    }
    if ((start & 2U) != 0) {
        Put(target + ".new", next());
    }
    std::optional<FileIdentity> agreed;
    if ((start & 4U) != 0) {
        if (auto identity = FileIdentity::Of(target)) {
            agreed.emplace(std::move(identity.value()));
        }
    }
    const std::string agreedBytes = agreed ? Read(target) : std::string();
    auto temp = TempFile::CreateBeside(target);
    if (!temp) {
        return 0;
    }
    const std::string written = "UPLOAD" + std::to_string(next());
    if (!temp.value().file().WriteAt(
            0, {reinterpret_cast<const std::uint8_t*>(written.data()), written.size()})) {
        return 0;
    }
    while (at < size) {
        const std::uint8_t step = next();
        switch (step % 8) {
            case 0:  // another file is put in the target's place
                fs::remove(target, ec);
                Put(target, step);
                break;
            case 1:
                fs::remove(target, ec);
                break;
            case 2:
                fs::create_symlink(Folder() / "elsewhere", target, ec);
                break;
            case 3:
                fs::create_directory(target, ec);
                break;
            case 4:  // the temporary file is taken away
                fs::remove(temp.value().path(), ec);
                break;
            case 5:
                Put(target + ".new", step);
                break;
            default:
                break;
        }
    }
    auto before = Contents();
    if (agreed) {  // the agreed file may go, as agreed
        if (auto it = before.find(agreedBytes); it != before.end()) {
            before.erase(it);
        }
    }
    const bool tempThere = fs::exists(temp.value().path());
    std::optional<std::string> landed;
    if (temp.value().Commit(agreed ? &*agreed : nullptr)) {
        landed = target;
    } else if (auto kept = temp.value().KeepBeside(".new")) {
        landed = kept.value();
    }
    const auto after = Contents();
    for (const auto& [bytes, name] : before) {
        if (bytes == written) {
            continue;
        }
        if (after.count(bytes) < before.count(bytes)) {
            std::abort();  // somebody's file was lost
        }
    }
    if (landed && tempThere && Read(*landed) != written) {
        std::abort();  // reported saved, but not there
    }
    return 0;
}
