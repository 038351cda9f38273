#include "orvan/widgets/boot_banner.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRectF>

namespace orvan::widgets {

void OBootBanner::drawContents(QPainter* painter) {
    QSplashScreen::drawContents(painter);
    const QFont saved_font = painter->font();
    const QPen saved_pen = painter->pen();
    const int w = width();
    const int h = height();

    QFont title_font(QStringLiteral("Inconsolata"));
    title_font.setWeight(QFont::Black);
    title_font.setPointSizeF(60.0);
    QFont footer_font(QStringLiteral("Inconsolata"));
    footer_font.setWeight(QFont::Thin);
    footer_font.setPointSizeF(8.0);
    QPen pen;
    pen.setColor(QColor(255, 255, 255));

    painter->setFont(title_font);
    painter->setPen(pen);
    painter->drawText(QPointF(10, 53), QString::fromLatin1(kTitle));
    painter->setFont(footer_font);
    painter->drawText(QPointF(10, h - 10), QString::fromLatin1(kFooter));
    painter->drawRect(QRectF(0, 0, w, h));

    painter->setFont(saved_font);
    painter->setPen(saved_pen);
    // Again, so the message lies on top of the title, footer and frame.
    QSplashScreen::drawContents(painter);
}

}  // namespace orvan::widgets
