// The program's pictures, drawn in code: the banner of the main and About windows and
// the small button glyphs.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace korbalind::app {

enum class Glyph { Open, Save, Start, Reset, Close, Info, Ok };

QPixmap BannerPicture(QSize size);
QIcon GlyphIcon(Glyph glyph);

}  // namespace korbalind::app
