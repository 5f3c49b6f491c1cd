// What the file layer builds on the platform's files (file_posix.cpp, file_win32.cpp).
#include "core/file.h"

namespace korbalind {

std::string CannotWrite(const std::string& path) {
    std::string text = "cannot write ";
    text.append(path).append(": ").append(LastFileErrorText());
    return text;
}

Result<MemoryBytes> ReadWholeFile(const std::string& path, std::uint64_t maxBytes) {
    auto file = File::OpenRead(path);
    if (!file) {
        return Error{file.error()};
    }
    const auto size = file.value().Size();
    if (!size) {
        return Error{size.error()};
    }
    if (size.value() > maxBytes) {
        return Error{path + " is too large (" + std::to_string(size.value()) + " bytes; at most " +
                     std::to_string(maxBytes) + ")"};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.value()));
    if (file.value().ReadAt(0, bytes) != bytes.size()) {
        return Error{"cannot read " + path + ": " + LastFileErrorText()};
    }
    return MemoryBytes(std::move(bytes));
}

}  // namespace korbalind
