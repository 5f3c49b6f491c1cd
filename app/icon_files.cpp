// Build step: writes the program's icon as PNG files in an icon theme's layout,
// OUT/<n>x<n>/apps/korbalind.png, and as the Windows icon file OUT/korbalind.ico, all
// drawn by the same code as the window's icon. The Windows build cannot run this tool,
// so app/korbalind.ico is a copy of its output, made again when the artwork changes:
//   build/app/korbalind-icon-files OUT && cp OUT/korbalind.ico app/
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <array>
#include <cstdint>
#include <iostream>
#include <vector>

#include "app/artwork.h"

namespace {

// The sizes Windows picks from for its lists, tiles and title bars.
constexpr std::array kWindowsIconSides{16, 24, 32, 48, 64, 256};
constexpr int kIconDirBytes = 6;
constexpr int kIconEntryBytes = 16;

void Append16(QByteArray& out, std::uint16_t value) {
    const auto little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

void Append32(QByteArray& out, std::uint32_t value) {
    const auto little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// An icon file whose pictures are PNG streams, which Windows reads at every size.
QByteArray IconFile() {
    std::vector<QByteArray> pictures;
    for (const int side : kWindowsIconSides) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        korbalind::app::AppIconPicture(side).save(&buffer, "PNG");
        pictures.push_back(png);
    }
    QByteArray out;
    Append16(out, 0);  // reserved
    Append16(out, 1);  // an icon, not a cursor
    Append16(out, static_cast<std::uint16_t>(pictures.size()));
    auto offset = static_cast<std::uint32_t>(kIconDirBytes + kIconEntryBytes * pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto side = static_cast<char>(kWindowsIconSides[i] >= 256 ? 0 : kWindowsIconSides[i]);
        out.append(side).append(side);  // width and height; 0 stands for 256
        out.append('\0').append('\0');  // no palette, reserved
        Append16(out, 1);               // colour planes
        Append16(out, 32);              // bits per pixel
        Append32(out, static_cast<std::uint32_t>(pictures[i].size()));
        Append32(out, offset);
        offset += static_cast<std::uint32_t>(pictures[i].size());
    }
    for (const QByteArray& picture : pictures) {
        out.append(picture);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korbalind-icon-files OUT\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const int side : korbalind::app::kAppIconSides) {
        const QString folder = QString("%1/%2x%2/apps").arg(out).arg(side);
        const QString file = folder + "/korbalind.png";
        if (!QDir().mkpath(folder) || !korbalind::app::AppIconPicture(side).save(file, "PNG")) {
            std::cerr << "korbalind-icon-files: cannot write " << file.toStdString() << '\n';
            return 1;
        }
    }
    QFile ico(out + "/korbalind.ico");
    if (!ico.open(QIODevice::WriteOnly) || ico.write(IconFile()) < 0 || !ico.flush()) {
        std::cerr << "korbalind-icon-files: cannot write " << ico.fileName().toStdString() << '\n';
        return 1;
    }
    return 0;
}
