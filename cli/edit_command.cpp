#include "cli/edit_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/file.h"
#include "core/fs_path.h"
#include "core/temp_file.h"
#include "core/terminal_text.h"
#include "dld/header.h"
#include "dld/inspect.h"
#include "dld/tables.h"

namespace korbalind::cli {
namespace {

int Refuse(const std::string& message) {
    std::cerr << "korbalind-cli: " << EscapeForTerminal(message) << '\n';
    return 2;
}

std::string Shown(const dld::DownloadHeader& header, dld::EditableField field) {
    const auto show = dld::MakeHeaderShow(header);
    switch (field) {
        case dld::EditableField::IdentFlag:
            return std::to_string(show.ident);
        case dld::EditableField::ManufactureIdent:
            return show.manufactureIdent;
        case dld::EditableField::HardwareModule:
            return show.hardwareModule;
        case dld::EditableField::HardwareVersion:
            return show.hardwareVersion;
        case dld::EditableField::SoftwareModule:
            return show.softwareModule;
        case dld::EditableField::SoftwareVersion:
            return show.softwareVersion;
        case dld::EditableField::StbSn:
            break;
    }
    return show.stbSn;
}

dld::DownloadHeader HeaderOf(const std::vector<std::uint8_t>& image) {
    dld::DownloadHeader header;
    std::copy_n(image.begin(), std::min(image.size(), dld::kHeaderSize), header.bytes.begin());
    return header;
}

// FILE replaced in place: only the very file that was read, never one put in its place
// meanwhile, and never through a symbolic link. A read-only FILE is refused, not replaced
// behind its protection, and the new content keeps FILE's permissions (a file only its
// owner may read stays so).
Status ReplaceInPlace(const std::string& path, const FileIdentity& read,
                      std::span<const std::uint8_t> bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms perms = fs::status(FsPath(path), ec).permissions();
    if (ec) {
        return Error{"cannot read the permissions of " + path + ": " + ec.message()};
    }
    if ((perms & fs::perms::owner_write) == fs::perms::none) {
        return Error{path + " is read-only (make it writable, or write a new file with -o)"};
    }
    auto temp = TempFile::CreateBeside(path);
    if (!temp) {
        return Error{temp.error()};
    }
    if (!temp.value().file().WriteAt(0, bytes)) {
        return Error{CannotWrite(temp.value().path())};
    }
    // Only where they differ: a FAT stick gives every file the same ones and refuses a
    // change.
    if (fs::status(FsPath(temp.value().path()), ec).permissions() != perms) {
        fs::permissions(FsPath(temp.value().path()), perms, ec);
    }
    if (ec) {
        return Error{"cannot give " + temp.value().path() + " the permissions of " + path + ": " +
                     ec.message()};
    }
    return temp.value().Commit(&read);
}

}  // namespace

int RunEdit(const EditOptions& options) {
    if (options.changes.empty()) {
        return Refuse(
            "nothing to change: give one or more of --ident-flag, --manufacture-ident, "
            "--hardware-module, --hardware-version, --software-module, --software-version, "
            "--stb-sn");
    }
    for (const auto& change : options.changes) {
        if (auto refusal = dld::FieldRefusal(change.field, change.text)) {
            return Refuse(*refusal + "; " + options.file + " was left unchanged");
        }
    }
    const bool inPlace = options.out.empty();
    std::optional<FileIdentity> read;
    if (inPlace) {
        auto identity = FileIdentity::Of(options.file);
        if (!identity) {
            return Refuse(identity.error());
        }
        read.emplace(std::move(identity.value()));
    }
    auto bytes = ReadWholeFile(options.file, dld::kMaxDownloadFileBytes);
    if (!bytes) {
        return Refuse(bytes.error());
    }
    // A fresh total size and header CRC over a section stream that is cut short or
    // holds fewer sections than its count would make a damaged image pass for a whole one.
    if (auto inspection = dld::InspectDownloadImage(bytes.value(), options.file);
        inspection && !inspection.value().scan.problem.empty()) {
        return Refuse(options.file + ": its section stream is incomplete (" +
                      inspection.value().scan.problem + "); it was left unchanged");
    }
    std::vector<std::uint8_t> image(bytes.value().bytes().begin(), bytes.value().bytes().end());
    const dld::DownloadHeader before = HeaderOf(image);
    if (auto edited = dld::EditImageHeader(image, options.changes); !edited) {
        return Refuse(options.file + ": " + edited.error() + "; it was left unchanged");
    }
    const std::string target = inPlace ? options.file : options.out;
    const auto written =
        inPlace ? ReplaceInPlace(target, *read, image)
                : WriteWholeFile(
                      target,
                      std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                      options.force);
    if (!written) {
        const bool forceHelps = !inPlace && !options.force &&
                                FileIdentity::KindAt(target) == FileIdentity::Kind::RegularFile;
        return Refuse(written.error() + (forceHelps ? " (use --force to replace it)" : "") +
                      (inPlace ? "; " + options.file + " was left unchanged" : ""));
    }
    const dld::DownloadHeader after = HeaderOf(image);
    for (const auto& change : options.changes) {
        std::cout << dld::EditableFieldName(change.field) << ": "
                  << EscapeForTerminal(Shown(before, change.field)) << " -> "
                  << EscapeForTerminal(Shown(after, change.field)) << '\n';
    }
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(after.StoredChecksum()));
    std::cout << "wrote " << EscapeForTerminal(target) << " (" << image.size()
              << " bytes; total size " << after.TotalSize() << ", header CRC " << crc << ")\n";
    return 0;
}

}  // namespace korbalind::cli
