// The histogram canvas: start state, sheets, the click rule of oneColorVisible, the
// setters, and the painted bars, window lines, stripes and frame.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <cmath>
#include <cstdint>
#include <vector>

#include "orvan/core/platform.h"
#include "orvan/gui/level_chart.h"

using orvan::DType;
using orvan::NdArray;
using orvan::gui::ChannelBins;
using orvan::gui::LevelChart;

namespace {

NdArray int64s(const std::vector<std::int64_t>& v) {
    NdArray a(DType::Int64, {static_cast<std::int64_t>(v.size())});
    for (std::size_t i = 0; i < v.size(); ++i) a.as<std::int64_t>()[i] = v[i];
    return a;
}

NdArray levels(std::size_t n = 256) {
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int64_t>(i);
    return int64s(v);
}

// A shown canvas of the given size. Shown, because grabbing a hidden widget sends it
// a resize event each time, which drops the cached bars.
struct Canvas {
    LevelChart chart{std::nullopt, std::nullopt};
    explicit Canvas(int w = 255, int h = 100) {
        chart.resize(w, h);
        chart.show();
    }
    QImage shot() { return chart.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Channel colour over white at the given alpha.
QColor over_white(const QColor& c, int alpha) {
    auto mix = [alpha](int v) { return (v * alpha + 255 * (255 - alpha) + 127) / 255; };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

bool near(QColor a, QColor b, int tol = 3) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

::testing::AssertionResult pixel_is(const QImage& img, int x, int y, QColor expected, int tol = 3) {
    const QColor got = img.pixelColor(x, y);
    if (near(got, expected, tol)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

TEST(LevelChart, NewCanvasState) {
    LevelChart chart(std::nullopt, std::nullopt);
    EXPECT_EQ(chart.parent(), nullptr);
    ASSERT_EQ(chart.checkbox.size(), 3u);
    for (QCheckBox* box : chart.checkbox) {
        EXPECT_EQ(box->checkState(), Qt::Checked);
        EXPECT_TRUE(box->text().isEmpty());
    }
    EXPECT_FALSE(chart.values.has_value());
    EXPECT_FALSE(chart.positions.has_value());
    ASSERT_TRUE(chart.log_values.has_value());
    EXPECT_TRUE(chart.log_values->empty());
    EXPECT_FALSE(chart.hist_pixmap.has_value());
    EXPECT_FALSE(chart.log_scale);
    EXPECT_FALSE(chart.painter.isActive());
    EXPECT_EQ(chart.alpha, 200);
    EXPECT_EQ(chart.left, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(chart.right, (std::vector<double>{256, 256, 256}));
    EXPECT_EQ(chart.sizeHint(), QSize(250, 80));
    EXPECT_EQ(chart.minimumSizeHint(), QSize(250, 80));
    EXPECT_TRUE(chart.autoFillBackground());
    EXPECT_EQ(chart.palette().color(QPalette::Window), QColor("white"));

    auto* layout = qobject_cast<QHBoxLayout*>(chart.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(6, 6, 0, 0));
    EXPECT_EQ(layout->spacing(), 0);
    ASSERT_EQ(layout->count(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(layout->itemAt(i)->widget(), chart.checkbox[i]);
        EXPECT_EQ(layout->itemAt(i)->alignment(), Qt::AlignTop | Qt::AlignLeft);
    }
    EXPECT_NE(layout->itemAt(3)->spacerItem(), nullptr);
    EXPECT_EQ(layout->stretch(3), 10000);

    EXPECT_EQ(orvan::gui::level_chart::red, QColor(228, 26, 27));
    EXPECT_EQ(orvan::gui::level_chart::green, QColor(78, 175, 74));
    EXPECT_EQ(orvan::gui::level_chart::blue, QColor(55, 126, 184));
}

QString expected_box_sheet(const char* right_margin, const char* color) {
    return QString(
               "QCheckBox {\n    font: 12px;\n    margin-top: 0px;\n    margin-bottom: 0px;\n"
               "    margin-left: 0px;\n    margin-right: %1;\n}\n"
               "QCheckBox::indicator {\n    width: 10px;\n    height: 10px;\n"
               "    background-color: rgba(180,180,180,255);\n    border: 1px solid black;\n"
               "    border-radius: 0px;\n    margin: 0 0 0 0;\n}\n"
               "QCheckBox::indicator::checked {\n    width: 10px;\n    height: 10px;\n"
               "    background-color: %2;\n    border: 1px solid black;\n"
               "    border-radius: 0px;\n    margin: 0 0 0 0;\n}\n")
        .arg(right_margin, color);
}

TEST(LevelChart, CheckBoxSheetsFollowThePlatform) {
    const char* colors[] = {"rgb(228, 26, 27)", "rgb(78, 175, 74)", "rgb(55, 126, 184)"};
    for (bool mac : {false, true}) {
        SCOPED_TRACE(mac ? "macos" : "other");
        orvan::setMacOSOverride(mac);
        LevelChart chart(std::nullopt, std::nullopt);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(chart.checkbox[i]->styleSheet(), expected_box_sheet(mac ? "8px" : "-6px", colors[i]));
    }
    orvan::setMacOSOverride(std::nullopt);
}

TEST(LevelChart, OnlyAClickLeavingOneBoxCheckedEmits) {
    LevelChart chart(std::nullopt, std::nullopt);
    QSignalSpy spy(&chart, &LevelChart::oneColorVisible);
    struct Step {
        int box;
        int emitted;  // -1: nothing
    };
    const Step steps[] = {
        {0, -1},  // red off: green and blue checked
        {1, 2},   // green off: only blue
        {0, -1},  // red on: two
        {0, 2},   // red off: only blue again
        {2, -1},  // blue off: none checked
        {1, 1},   // green on from none
    };
    for (const Step& s : steps) {
        spy.clear();
        chart.checkbox[s.box]->click();
        if (s.emitted < 0) {
            EXPECT_EQ(spy.count(), 0) << s.box;
        } else {
            ASSERT_EQ(spy.count(), 1) << s.box;
            EXPECT_EQ(spy.at(0).at(0).toInt(), s.emitted);
        }
    }
    spy.clear();
    chart.resetColorSelectors();
    for (QCheckBox* box : chart.checkbox) EXPECT_EQ(box->checkState(), Qt::Checked);
    EXPECT_EQ(spy.count(), 0);
}

TEST(LevelChart, SettersStoreWhatTheyAreGiven) {
    LevelChart chart(std::nullopt, std::nullopt);
    chart.set_min_max(10, 200);
    EXPECT_EQ(chart.left, (std::vector<double>{10, 10, 10}));
    EXPECT_EQ(chart.right, (std::vector<double>{200, 200, 200}));
    chart.set_min_max(5, 100, 0);  // 0 is a channel, not "all"
    EXPECT_EQ(chart.left, (std::vector<double>{5, 10, 10}));
    EXPECT_EQ(chart.right, (std::vector<double>{100, 200, 200}));
    chart.set_min_max(-40.5, 300.25, 2);
    EXPECT_EQ(chart.left[2], -40.5);
    EXPECT_EQ(chart.right[2], 300.25);
    chart.set_min_max(1, 2, 7);  // no such channel: ignored rather than written past the end
    EXPECT_EQ(chart.left, (std::vector<double>{5, 10, -40.5}));

    chart.set_hist_vals_positions({int64s({0, 9, 99}), std::nullopt, int64s({999})}, {levels(3), levels(3), levels(1)});
    ASSERT_TRUE(chart.log_values.has_value());
    ASSERT_EQ(chart.log_values->size(), 3u);
    const ChannelBins& red_log = (*chart.log_values)[0];
    ASSERT_TRUE(red_log.has_value());
    EXPECT_EQ(red_log->dtype(), DType::Float64);
    EXPECT_DOUBLE_EQ(red_log->at_flat(0), 0.0);
    EXPECT_DOUBLE_EQ(red_log->at_flat(1), 1.0);
    EXPECT_DOUBLE_EQ(red_log->at_flat(2), 2.0);
    EXPECT_FALSE((*chart.log_values)[1].has_value());
    EXPECT_DOUBLE_EQ((*chart.log_values)[2]->at_flat(0), 3.0);

    chart.set_hist_to_none();
    EXPECT_FALSE(chart.values.has_value());
    EXPECT_FALSE(chart.log_values.has_value());
    ASSERT_TRUE(chart.positions.has_value());
    EXPECT_EQ(chart.positions->size(), 3u);
}

TEST(LevelChart, CacheIsKeptByWindowMovesAndDroppedByEverythingElse) {
    Canvas c;
    c.chart.set_hist_vals_positions({int64s(std::vector<std::int64_t>(256, 5)), std::nullopt, std::nullopt},
                                    {levels(), levels(), levels()});
    c.shot();
    ASSERT_TRUE(c.chart.hist_pixmap.has_value());
    const qint64 key = c.chart.hist_pixmap->cacheKey();

    c.chart.set_min_max(10, 20);
    c.chart.set_min_max(30, 40, 1);
    c.chart.resetColorSelectors();
    c.shot();
    ASSERT_TRUE(c.chart.hist_pixmap.has_value());
    EXPECT_EQ(c.chart.hist_pixmap->cacheKey(), key);

    // Each of these drops the bars; the next paint builds new ones.
    auto drops = [&](const char* what, auto action) {
        SCOPED_TRACE(what);
        c.shot();
        ASSERT_TRUE(c.chart.hist_pixmap.has_value());
        const qint64 before = c.chart.hist_pixmap->cacheKey();
        action();
        EXPECT_FALSE(c.chart.hist_pixmap.has_value());
        c.shot();
        ASSERT_TRUE(c.chart.hist_pixmap.has_value());
        EXPECT_NE(c.chart.hist_pixmap->cacheKey(), before);
    };
    drops("log scale, same value", [&] { c.chart.set_log_scale(false); });
    drops("log scale", [&] { c.chart.set_log_scale(true); });
    drops("click", [&] { c.chart.checkbox[1]->click(); });
    drops("resize", [&] { c.chart.resize(200, 90); });
    drops("new data", [&] {
        c.chart.set_hist_vals_positions({int64s({1, 2})}, {levels(2)});
    });
}

TEST(LevelChart, BarsScaleFromBinOneWithHeadroom) {
    // 255 x 100: bins are 255/256 px wide; bin 128 is the tallest from bin 1 on.
    Canvas c(256, 100);
    std::vector<std::int64_t> red(256, 0);
    red[0] = 1000;  // far above the rest: runs off the top, does not set the scale
    red[128] = 50;
    red[200] = 25;
    c.chart.set_hist_vals_positions({int64s(red), std::nullopt, std::nullopt}, {levels(), levels(), levels()});
    c.chart.set_min_max(-1000, -1000);  // lines off the canvas
    const QImage img = c.shot();
    const QColor bar = over_white(orvan::gui::level_chart::red, 200);
    // bin 128: top at 2 % of the height
    EXPECT_TRUE(pixel_is(img, 128, 1, kWhite));
    EXPECT_TRUE(pixel_is(img, 128, 3, bar));
    EXPECT_TRUE(pixel_is(img, 128, 97, bar));
    // bin 200: half as tall, top at 0.5 h + 0.02 h = 52
    EXPECT_TRUE(pixel_is(img, 200, 50, kWhite));
    EXPECT_TRUE(pixel_is(img, 200, 54, bar));
    // bin 0 covers the whole height (its frame column aside); empty bins stay white
    EXPECT_TRUE(pixel_is(img, 0, 0, kBlack, 60));
    EXPECT_TRUE(pixel_is(img, 0, 50, kBlack, 60));
    for (int x : {20, 100, 180, 240}) EXPECT_TRUE(pixel_is(img, x, 50, kWhite));
    // bars are not antialiased: the edge of bin 128 is sharp
    EXPECT_TRUE(pixel_is(img, 127, 50, kWhite));
    EXPECT_TRUE(pixel_is(img, 129, 50, kWhite));
}

TEST(LevelChart, LogScaleUsesTheLogCountsAndNoDataDrawsNoBars) {
    // bin 100: 99 (log 2), bin 200: 9 (log 1). Linear, bin 200 is a tenth as tall as
    // bin 100 (top near 93); in log scale half as tall (top at 52).
    Canvas c(256, 100);
    std::vector<std::int64_t> red(256, 0);
    red[100] = 99;
    red[200] = 9;
    c.chart.set_hist_vals_positions({int64s(red), std::nullopt, std::nullopt}, {levels(), levels(), levels()});
    c.chart.set_min_max(-1000, -1000);
    const QColor bar = over_white(orvan::gui::level_chart::red, 200);
    QImage img = c.shot();
    EXPECT_TRUE(pixel_is(img, 200, 60, kWhite));
    EXPECT_TRUE(pixel_is(img, 200, 96, bar));
    c.chart.set_log_scale(true);
    img = c.shot();
    EXPECT_TRUE(pixel_is(img, 100, 3, bar));
    EXPECT_TRUE(pixel_is(img, 200, 50, kWhite));
    EXPECT_TRUE(pixel_is(img, 200, 54, bar));

    c.chart.set_hist_to_none();
    img = c.shot();
    EXPECT_TRUE(pixel_is(img, 100, 50, kWhite));
    EXPECT_TRUE(pixel_is(img, 200, 96, kWhite));
}

TEST(LevelChart, LaterChannelsLieOverEarlierOnes) {
    Canvas c(256, 100);
    std::vector<std::int64_t> flat(256, 10);
    c.chart.set_hist_vals_positions({int64s(flat), int64s(flat), int64s(flat)}, {levels(), levels(), levels()});
    c.chart.set_min_max(-1000, -1000);
    const QImage img = c.shot();
    // red, then green, then blue, each at alpha 200 over what lies below
    auto over = [](QColor top, QColor under) {
        auto mix = [](int t, int u) { return (t * 200 + u * 55 + 127) / 255; };
        return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
    };
    using namespace orvan::gui::level_chart;
    const QColor expected = over(blue, over(green, over(red, kWhite)));
    EXPECT_TRUE(pixel_is(img, 100, 50, expected, 4));
}

TEST(LevelChart, OddDataIsSkippedNotCrashedOn) {
    // A visible channel with no data or one bin draws nothing; a huge bin 0 stays drawable.
    Canvas c(256, 100);
    c.chart.set_hist_vals_positions({std::nullopt, int64s({7}), int64s({INT64_MAX / 2, 0, 0})},
                                    {levels(), levels(1), levels(3)});
    c.chart.set_min_max(-1000, -1000);
    const QImage img = c.shot();
    EXPECT_TRUE(pixel_is(img, 150, 50, kWhite));
    EXPECT_TRUE(pixel_is(img, 40, 50, over_white(orvan::gui::level_chart::blue, 200)));
    EXPECT_TRUE(pixel_is(img, 40, 2, over_white(orvan::gui::level_chart::blue, 200)));

    Canvas empty(0, 0);
    empty.chart.set_hist_vals_positions({int64s({1, 2, 3})}, {levels(3)});
    empty.chart.repaint();
    empty.shot();
}

TEST(LevelChart, WindowLinesTickAndRamp) {
    // Width 255: bound b is drawn at x = b; 100.5 lies in the middle of pixel 100.
    Canvas c(255, 100);
    c.chart.set_min_max(100.5, 100.5);
    QImage img = c.shot();
    // red is drawn last and lies on top of green and blue
    EXPECT_TRUE(pixel_is(img, 100, 90, orvan::gui::level_chart::red));
    EXPECT_TRUE(pixel_is(img, 100, 10, orvan::gui::level_chart::red));
    EXPECT_TRUE(pixel_is(img, 102, 50, kWhite));

    // A ramp from the lower bound at the bottom to the upper bound at the top; the
    // tick only over the lowest fifth.
    c.chart.checkbox[0]->click();
    c.chart.checkbox[1]->click();  // blue alone
    c.chart.set_min_max(0.5, 200.5, 2);
    img = c.shot();
    const QColor blue = orvan::gui::level_chart::blue;
    EXPECT_TRUE(pixel_is(img, 200, 95, blue));
    EXPECT_TRUE(pixel_is(img, 200, 70, kWhite));
    EXPECT_TRUE(pixel_is(img, 100, 50, blue, 90));  // the ramp's middle, antialiased
    EXPECT_TRUE(pixel_is(img, 100, 10, kWhite));
    // unchecked channels draw no lines
    EXPECT_TRUE(pixel_is(img, 100, 90, kWhite));
}

TEST(LevelChart, StripesOnlyWithNoBoxChecked) {
    Canvas c(255, 100);
    c.chart.set_min_max(-1000, -1000);
    auto striped = [](const QImage& img) {
        int reddish = 0;
        for (int x = 40; x < 250; x += 3)
            for (int y = 30; y < 95; y += 3) {
                const QColor p = img.pixelColor(x, y);
                if (p.red() > 200 && p.green() < 200 && p.blue() < 200) ++reddish;
            }
        return reddish;
    };
    EXPECT_EQ(striped(c.shot()), 0);
    for (QCheckBox* box : c.chart.checkbox) box->click();
    const QImage img = c.shot();
    EXPECT_GT(striped(img), 200);
    // stripes are red (255, 0, 0, 160) and white at alpha 160 over white: (120, 60) lies
    // on the middle of a red one, (140, 60) on the middle of the white one after it
    EXPECT_TRUE(pixel_is(img, 120, 60, over_white(QColor(255, 0, 0), 160), 12));
    EXPECT_TRUE(pixel_is(img, 140, 60, kWhite, 12));
    c.chart.checkbox[0]->click();
    EXPECT_EQ(striped(c.shot()), 0);
}

TEST(LevelChart, FrameIsOnePixelBlackAllRound) {
    Canvas c(200, 80);
    c.chart.set_min_max(-1000, -1000);
    const QImage img = c.shot();
    for (auto [x, y] : {std::pair{0, 40}, {199, 40}, {100, 0}, {100, 79}}) EXPECT_TRUE(pixel_is(img, x, y, kBlack));
    for (auto [x, y] : {std::pair{2, 40}, {197, 40}, {100, 2}, {100, 77}}) EXPECT_TRUE(pixel_is(img, x, y, kWhite));
}

}  // namespace
