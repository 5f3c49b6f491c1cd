// Build step: writes the program's icon as PNG files in an icon theme's layout,
// OUT/<n>x<n>/apps/korbalind.png, drawn by the same code as the window's icon.
#include <QDir>
#include <QString>
#include <iostream>

#include "app/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korbalind-icon-files OUT\n";
        return 2;
    }
    for (const int side : korbalind::app::kAppIconSides) {
        const QString folder =
            QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(side);
        const QString file = folder + "/korbalind.png";
        if (!QDir().mkpath(folder) || !korbalind::app::AppIconPicture(side).save(file, "PNG")) {
            std::cerr << "korbalind-icon-files: cannot write " << file.toStdString() << '\n';
            return 1;
        }
    }
    return 0;
}
