#include "orvan/widgets/hazard_stripes.h"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QWidget>

namespace orvan::widgets {

void paint_hazard_stripes(QPainter& painter, const QColor& primary, const QColor& secondary) {
    QPen pen_a;
    pen_a.setColor(primary);
    pen_a.setWidth(15);
    QPen pen_b;
    pen_b.setColor(secondary);
    pen_b.setWidth(15);

    // Lines 20 px apart along the top edge, closer than the pen is wide, so they leave no
    // gaps anywhere up to about 3490 px to the right.
    double x = -500;
    for (int i = 0; i < 100; ++i) {
        painter.setPen(pen_a);
        painter.drawLine(QLineF(x, 0, x + 1000, 1000));
        x += 20;
        painter.setPen(pen_b);
        painter.drawLine(QLineF(x, 0, x + 1000, 1000));
        x += 20;
    }
}

QPainterPath hazard_panel(const QSize& size) {
    QPainterPath path;
    path.addRect(QRectF(kHazardInset, kHazardInset, size.width() - 2 * kHazardInset,
                        size.height() - 2 * kHazardInset));
    return path;
}

void paint_warning_state(QWidget& widget, bool warning, bool error, int alpha) {
    QPainter painter(&widget);
    if (!warning && !error) return;
    // The error colours keep their own alpha so the stripes only tint what lies beneath.
    const QColor primary = warning ? QColor(247, 83, 20, alpha) : QColor(255, 0, 0, 60);
    const QColor secondary = warning ? QColor(200, 200, 200, alpha) : QColor(255, 255, 255, 60);
    paint_hazard_stripes(painter, primary, secondary);
    if (error) return;
    painter.fillPath(hazard_panel(widget.size()), widget.palette().color(widget.backgroundRole()));
}

}  // namespace orvan::widgets
