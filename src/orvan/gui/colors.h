#pragma once
// The named colours the panels paint with; each differs from the others and from white.

#include <QColor>

namespace orvan::gui {

inline const QColor BLACK{0, 0, 0};
inline const QColor RED{220, 50, 47};
inline const QColor BLUE{38, 110, 210};
inline const QColor ORANGE{240, 140, 20};
inline const QColor GREEN{60, 170, 70};
inline const QColor GRAY{128, 128, 128};

}  // namespace orvan::gui
