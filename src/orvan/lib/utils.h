#pragma once
// Colour text as the project file and the style sheets hold it: "#rrggbb".

#include <QColor>
#include <QString>

namespace orvan::lib {

// "#" and six lower-case hex digits; the alpha channel is not kept.
QString qcolor_to_hex(const QColor& color);

// An opaque colour from "#rrggbb" (either case). Any other text raises ValueError quoting
// it, so a damaged file never turns into a silent black.
QColor hex_to_qcolor(const QString& hex);

}  // namespace orvan::lib
