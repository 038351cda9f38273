#pragma once
// The diagonal hazard stripes shared by the push button's warning and danger looks and by
// the settings panels' warning and error states, so all three paint the same field.

#include <QColor>
#include <QPainterPath>
#include <QSize>

class QPainter;
class QWidget;

namespace orvan::widgets {

// Width of the striped frame that stays visible around an inset panel.
inline constexpr int kHazardInset = 3;

// 200 lines of width 15 at 45 degrees, alternating primary and secondary (primary first),
// their top ends on y = 0 at x = -500, -480, ... 3480. Uses the painter's current state.
void paint_hazard_stripes(QPainter& painter, const QColor& primary, const QColor& secondary);

// The rectangle inset by kHazardInset on every side of a widget of the given size.
QPainterPath hazard_panel(const QSize& size);

// The settings panels' verdict painting: nothing when neither flag is set; otherwise opaque
// orange and grey stripes at `alpha` with the panel's own background inside a 3 px frame
// (warning), or translucent red and white stripes over the whole widget (error).
// Opens its own painter on `widget`; call it from the widget's paintEvent.
void paint_warning_state(QWidget& widget, bool warning, bool error, int alpha);

}  // namespace orvan::widgets
