// The splash's painting: full-extent white frame, title and footer at fixed places
// whatever the picture size, message in the widget's own font.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QRect>

#include "orvan/widgets/boot_banner.h"

namespace {

using orvan::widgets::OBootBanner;

bool white(QRgb p) { return qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255; }
bool lit(QRgb p) { return qRed(p) > 60 || qGreen(p) > 60 || qBlue(p) > 60; }

// Bounding box of pixels matching `pred` inside `area`.
template <class Pred>
QRect ink(const QImage& img, const QRect& area, Pred pred) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (pred(img.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

QImage paint(OBootBanner& banner) { return banner.grab().toImage(); }

QPixmap dark(int w, int h) {
    QPixmap pm(w, h);
    pm.fill(QColor(20, 24, 40));
    return pm;
}

TEST(BootBanner, FrameTitleAndFooterStayPutForEverySize) {
    for (QSize size : {QSize(500, 333), QSize(300, 500), QSize(420, 200)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        OBootBanner banner(dark(size.width(), size.height()));
        const QImage img = paint(banner);
        ASSERT_EQ(img.size(), size);
        const int w = size.width(), h = size.height();
        // Frame QRectF(0, 0, w, h) with a 1 px pen: top and left edges on the outermost
        // pixels (the right and bottom edges fall on x = w and y = h).
        for (int x = 0; x < w; ++x) ASSERT_TRUE(white(img.pixel(x, 0))) << x;
        for (int y = 0; y < h; ++y) ASSERT_TRUE(white(img.pixel(0, y))) << y;

        // Title "orvan" (no descenders): ink from x >= 10, bottom on the baseline 53.
        const QRect title = ink(img, QRect(1, 1, w - 2, 70), lit);
        ASSERT_FALSE(title.isNull());
        EXPECT_GE(title.left(), 10);
        EXPECT_LE(title.left(), 16);
        EXPECT_GE(title.bottom(), 50);
        EXPECT_LE(title.bottom(), 53);
        EXPECT_LT(title.top(), 30);  // 60 pt is large

        // Footer: small text whose baseline is 10 px above the bottom edge.
        const QRect footer = ink(img, QRect(1, h - 40, w - 2, 39), lit);
        ASSERT_FALSE(footer.isNull());
        EXPECT_GE(footer.left(), 10);
        EXPECT_LE(footer.left(), 14);
        EXPECT_LE(footer.bottom(), h - 10 + 4);  // descenders reach a few px below
        EXPECT_GE(footer.top(), h - 10 - 14);
        // Between the title and the footer the picture is untouched.
        EXPECT_TRUE(ink(img, QRect(1, 60, w - 2, h - 60 - 40), lit).isNull());
    }
}

TEST(BootBanner, MessageIsDrawnInTheWidgetFont) {
    for (int points : {10, 24}) {
        SCOPED_TRACE(points);
        OBootBanner banner(dark(500, 333));
        QFont font(QStringLiteral("Inconsolata"));
        font.setPointSize(points);
        banner.setFont(font);
        const QString message = QStringLiteral("MMMMMMMM");
        banner.showMessage(message, Qt::AlignBottom | Qt::AlignRight, QColor(255, 0, 0));
        const QImage img = paint(banner);
        auto red = [](QRgb p) { return qRed(p) > 128 && qGreen(p) < 100 && qBlue(p) < 100; };
        const QRect box = ink(img, QRect(0, 0, 500, 333), red);
        ASSERT_FALSE(box.isNull());
        const QFontMetrics fm(font, &banner);
        const int expected = fm.horizontalAdvance(message);
        EXPECT_NEAR(box.width(), expected, expected * 0.15 + 2);
        // Bottom-right, inside the base class's 5 px inset.
        EXPECT_LE(box.right(), 500 - 5);
        EXPECT_GE(box.right(), 500 - 5 - 4);
        EXPECT_LE(box.bottom(), 333 - 5);
    }
}

TEST(BootBanner, EmptyMessageShowsOnlyPictureTitleFooterAndFrame) {
    OBootBanner banner(dark(400, 300));
    banner.showMessage(QString(), Qt::AlignBottom | Qt::AlignRight, QColor(255, 0, 0));
    const QImage img = paint(banner);
    auto red = [](QRgb p) { return qRed(p) > 128 && qGreen(p) < 100; };
    EXPECT_TRUE(ink(img, QRect(0, 0, 400, 300), red).isNull());
    EXPECT_TRUE(white(img.pixel(0, 150)));
}

}  // namespace
