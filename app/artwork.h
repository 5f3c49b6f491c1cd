// The program's pictures, drawn in code: the banner of the main and About windows, the
// program's icon (the banner's dish; the desktop's icon files are made from it at build
// time) and the small button glyphs.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <array>

namespace korbalind::app {

enum class Glyph { Open, Save, Start, Reset, Close, Info, Ok };

// The sizes of the icon in the desktop's icon theme and in the window's title bar.
inline constexpr std::array kAppIconSides{16, 22, 24, 32, 48, 64, 128, 256};

QPixmap BannerPicture(QSize size);
// Needs no QGuiApplication, so a build step can draw it.
QImage AppIconPicture(int side);
QIcon AppIcon();
QIcon GlyphIcon(Glyph glyph);

}  // namespace korbalind::app
