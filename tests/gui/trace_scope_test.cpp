#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>

#include "common/captured_warnings.h"
#include "common/recording_paint_engine.h"
#include "orvan/core/errors.h"
#include "orvan/core/warn.h"
#include "orvan/gui/trace_scope.h"
#include "orvan/lib/utils.h"

using namespace orvan;
using namespace orvan::gui;
using orvan::test::RecordedOp;
using orvan::test::RecordingPaintDevice;

namespace {

using Points = state::TracePoints;

std::vector<double> sine(std::size_t n, double amplitude = 100.0, double mean = 0.0) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = mean + amplitude * std::sin(0.07 * static_cast<double>(i));
    return y;
}

struct Rig {
    std::shared_ptr<ABRExperiment> experiment;
    std::unique_ptr<ARBViewerWidget> viewer;
};

// An experiment of `levels` traces of n samples at `period` us, shown in a 500 x 500 viewer.
std::shared_ptr<ABRExperiment> experiment_of(std::size_t levels, std::size_t n = 101, double period = 40.0,
                                             double mean = 0.0) {
    auto e = std::make_shared<ABRExperiment>("rec.h5", Number(16), period);
    for (std::size_t i = 0; i < levels; ++i) {
        e->add_waveform(std::make_shared<ABRWaveform>(Number(static_cast<std::int64_t>(80 - 10 * i)),
                                                      sine(n, 100.0 + static_cast<double>(i), mean), period, e));
    }
    return e;
}

std::unique_ptr<ARBViewerWidget> shown_viewer(int w = 500, int h = 500) {
    auto v = std::make_unique<ARBViewerWidget>();
    v->resize(w, h);
    v->show();
    QApplication::processEvents();
    return v;
}

void flush_deletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

template <typename W>
int children_of(const QWidget& parent) {
    flush_deletions();
    return static_cast<int>(parent.findChildren<W*>(Qt::FindDirectChildrenOnly).size());
}

void mouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button,
           Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent ev(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

void press(QWidget* w, QPoint g, Qt::MouseButton b = Qt::LeftButton) { mouse(w, QEvent::MouseButtonPress, g, b, b); }
void drag(QWidget* w, QPoint g, Qt::MouseButtons held = Qt::LeftButton) {
    mouse(w, QEvent::MouseMove, g, Qt::NoButton, held);
}

}  // namespace

TEST(TraceScope, StackingBaselines) {
    auto v = shown_viewer();
    EXPECT_FALSE(v->get_waveforms_y_positions());
    struct Case {
        std::size_t n;
        std::vector<double> want;
    };
    const Case cases[] = {{10, {48, 88, 128, 168, 208, 248, 288, 328, 368, 408}}, {1, {480}}, {0, {}}};
    for (const auto& c : cases) {
        v->set_experiment(experiment_of(c.n));
        const auto got = *v->get_waveforms_y_positions();
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9);
    }
    // No traces: no handles either.
    EXPECT_EQ(children_of<DraggableWidget>(*v), 0);
}

TEST(TraceScope, HandlesFollowBaselinesAndRebuildsZeroOffsets) {
    auto v = shown_viewer();
    for (int i = 0; i < 3; ++i) v->resize(520 + i, 510);
    EXPECT_EQ(children_of<DraggableWidget>(*v), 0);
    v->resize(500, 500);

    auto e = experiment_of(3, 101, 40.0, 7.0);
    for (const auto& w : e->get_waveforms()) w->adjust_offset(33);
    v->set_experiment(e);
    ASSERT_EQ(children_of<DraggableWidget>(*v), 3);
    const auto baselines = *v->get_waveforms_y_positions();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& w = e->get_waveforms()[i];
        const auto& d = w->data();
        const double mean = std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size());
        EXPECT_EQ(w->offset, 0.0);
        EXPECT_EQ(*w->_y, baselines[i]);
        EXPECT_EQ(v->drag_widgets[i]->pos(), QPoint(5, static_cast<int>(std::trunc(baselines[i] + mean * w->y_scale - 20))));
        EXPECT_EQ(v->drag_widgets[i]->size(), QSize(10, 40));
        EXPECT_EQ(v->drag_widgets[i]->toolTip(), "Click and drag");
    }
    v->drag_widgets[0]->set_pos(5.9, -2.7);
    EXPECT_EQ(v->drag_widgets[0]->pos(), QPoint(5, -2));

    // A drag moves the trace, a resize brings it back and makes new handles.
    e->get_waveforms()[1]->adjust_offset(12);
    DraggableWidget* old = v->drag_widgets[1];
    v->resize(500, 600);
    EXPECT_EQ(e->get_waveforms()[1]->offset, 0.0);
    EXPECT_NE(v->drag_widgets[1], old);
    EXPECT_EQ(children_of<DraggableWidget>(*v), 3);
    for (int i = 0; i < 4; ++i) v->reset_drag_widget_positions();
    EXPECT_EQ(children_of<DraggableWidget>(*v), 3);

    // A trace without samples centres its handle on the baseline.
    auto empty = std::make_shared<ABRExperiment>("e.h5", Number(8), 40.0);
    empty->add_waveform(std::make_shared<ABRWaveform>(Number(70), std::vector<double>{}, 40.0, empty));
    v->set_experiment(empty);
    EXPECT_EQ(v->drag_widgets[0]->pos(), QPoint(5, static_cast<int>(480 * 1.2 - 20)));

    // Showing nothing removes every handle and marker.
    v->set_experiment(nullptr);
    EXPECT_EQ(children_of<DraggableWidget>(*v), 0);
    EXPECT_EQ(children_of<PointWidget>(*v), 0);
}

// Counts the viewer's paint events and whether each repainted the whole viewer.
class PaintCounter : public QObject {
public:
    int paints = 0;
    int full = 0;
    bool eventFilter(QObject* o, QEvent* ev) override {
        if (ev->type() == QEvent::Paint) {
            ++paints;
            if (static_cast<QPaintEvent*>(ev)->region().boundingRect() == static_cast<QWidget*>(o)->rect()) ++full;
        }
        return false;
    }
};

TEST(TraceScope, HandleDragSteps) {
    auto v = shown_viewer();
    auto e = experiment_of(1);
    const auto& w = e->get_waveforms()[0];
    w->set_peaks(Points{{1.0, 50.0}});
    w->set_notches(Points{{1.4, -50.0}});
    v->set_experiment(e);
    v->reset_peak_widgets();
    const QPoint peak_at = v->peak_widgets[0]->pos();
    const QPoint notch_at = v->peak_widgets[1]->pos();
    DraggableWidget* h = v->drag_widgets[0];
    QSignalSpy spy(h, &DraggableWidget::deltaPosition);
    h->move(5, 10);
    QApplication::processEvents();
    PaintCounter counter;
    v->installEventFilter(&counter);
    const QPoint origin = h->mapToGlobal(QPoint(5, 5));

    // Each step: pointer offset from origin, accepted, the emitted value, the handle's top.
    struct Step {
        QPoint to;
        bool accepted;
        double dy;
        int top;
    };
    const Step steps[] = {
        {{0, -30}, false, 0, 10},  // top -20
        {{0, -5}, true, -5, 5},    // measured from the last accepted pointer
        {{7, -2}, true, 3, 8},     // 7 right, 3 down: x stays
        {{20, -2}, true, 0, 8},    // sideways only
        {{0, -10}, false, 0, 8},   // top 0
        {{0, 450}, false, 0, 8},   // top 460
        {{0, 449}, true, 451, 459},
    };
    press(h, origin);
    EXPECT_TRUE(h->dragging);
    double offset = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.to.y());
        const int emitted = static_cast<int>(spy.count());
        const QPoint before = h->startPos;
        counter.paints = counter.full = 0;
        drag(h, origin + s.to);
        QApplication::processEvents();
        ASSERT_EQ(spy.count(), emitted + (s.accepted ? 1 : 0));
        if (s.accepted) {
            EXPECT_EQ(spy.back()[0].toDouble(), s.dy);
            EXPECT_EQ(h->startPos, origin + s.to);
            offset += s.dy;
        } else {
            EXPECT_EQ(h->startPos, before);
        }
        EXPECT_EQ(h->pos(), QPoint(5, s.top));
        EXPECT_EQ(w->offset, offset);  // the trace took every accepted step, before the repaint
        // One whole-viewer repaint per accepted step, none for a refused one.
        EXPECT_EQ(counter.paints, s.accepted ? 1 : 0);
        EXPECT_EQ(counter.full, s.accepted ? 1 : 0);
    }
    v->removeEventFilter(&counter);
    // Trace drags leave its markers where they were.
    EXPECT_EQ(v->peak_widgets[0]->pos(), peak_at);
    EXPECT_EQ(v->peak_widgets[1]->pos(), notch_at);
    mouse(h, QEvent::MouseButtonRelease, origin, Qt::LeftButton);
    EXPECT_FALSE(h->dragging);

    // The right button does nothing.
    press(h, origin, Qt::RightButton);
    drag(h, origin + QPoint(0, 30), Qt::RightButton);
    EXPECT_EQ(spy.count(), 4);
}

TEST(TraceScope, MarkersOrderColoursAndRebuilds) {
    auto v = shown_viewer();
    auto e = experiment_of(2);
    Points five, three;
    for (int k = 0; k < 5; ++k) five.push_back({1.0 + k * 0.5, 10.0 * k});
    for (int k = 0; k < 3; ++k) three.push_back({1.2 + k * 0.5, -5.0});
    e->get_waveforms()[0]->set_peaks(five);
    e->get_waveforms()[0]->set_notches(five);
    e->get_waveforms()[1]->set_peaks(five);
    e->get_waveforms()[1]->set_notches(three);
    v->set_experiment(e);
    EXPECT_EQ(children_of<PointWidget>(*v), 0);  // set_experiment makes no markers
    v->reset_peak_widgets();
    ASSERT_EQ(v->peak_widgets.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        const PointWidget* m = v->peak_widgets[i];
        const std::size_t pair = i < 10 ? i / 2 : (i - 10) / 2;
        EXPECT_EQ(m->waveform, e->get_waveforms()[i < 10 ? 0 : 1]);
        EXPECT_EQ(m->point_number, static_cast<int>(pair));
        EXPECT_EQ(m->type, i % 2 == 0 ? "peak" : "notch");
        EXPECT_EQ(m->color, lib::hex_to_qcolor(ARBViewerWidget::default_colors[pair]));
        EXPECT_TRUE(m->isVisible());
    }
    v->reset_peak_widgets();
    EXPECT_EQ(children_of<PointWidget>(*v), 16);
    // A new experiment leaves the markers alone.
    v->set_experiment(experiment_of(1));
    EXPECT_EQ(children_of<PointWidget>(*v), 16);
    v->clear_peak_widgets();
    EXPECT_EQ(children_of<PointWidget>(*v), 0);

    // Peaks without notches make no marker; twelve pairs reuse the table.
    auto big = experiment_of(1);
    Points twelve;
    for (int k = 0; k < 12; ++k) twelve.push_back({0.2 + 0.3 * k, 1.0});
    big->get_waveforms()[0]->set_peaks(twelve);
    v->set_experiment(big);
    v->reset_peak_widgets();
    EXPECT_TRUE(v->peak_widgets.empty());
    big->get_waveforms()[0]->set_notches(twelve);
    v->reset_peak_widgets();
    ASSERT_EQ(v->peak_widgets.size(), 24u);
    EXPECT_EQ(v->peak_widgets[22]->color, lib::hex_to_qcolor("#ff7f0e"));  // pair 11 takes colour 1

    // Without an experiment a rebuild only clears.
    v->set_experiment(nullptr);
    v->reset_peak_widgets();
    EXPECT_EQ(children_of<PointWidget>(*v), 0);
}

TEST(TraceScope, MarkerConstructionChecks) {
    auto e = experiment_of(1);
    const auto& w = e->get_waveforms()[0];
    w->set_peaks(Points{{1.0, 2.0}});
    w->set_notches(Points{{1.0, 2.0}, {2.0, 3.0}});
    EXPECT_THROW(PointWidget(w, 1, nullptr, QColor(), "peak"), IndexError);
    EXPECT_THROW(PointWidget(w, 2, nullptr, QColor(), "valley"), IndexError);  // the notch list decides
    try {
        PointWidget(w, 1, nullptr, QColor(), "valley");
        ADD_FAILURE();
    } catch (const RuntimeError& err) {
        EXPECT_STREQ(err.what(), "Type must be peak or notch");
    }
    PointWidget ok(w, 1, nullptr, QColor(), "notch");
    EXPECT_EQ(ok.size(), QSize(20, 20));
    EXPECT_FALSE(ok.dragging);
}

TEST(TraceScope, MarkerIndexRoundingAndClamping) {
    auto v = shown_viewer(1000, 500);
    auto e = experiment_of(1, 201);
    const auto& w = e->get_waveforms()[0];
    w->set_peaks(Points{{1.0, 1.0}});
    w->set_notches(Points{{1.0, 1.0}});
    v->set_experiment(e);
    PointWidget m(w, 0, v.get(), QColor(Qt::red), "peak");
    struct Case {
        double left, x_scale;
        std::int64_t index;
    };
    const Case cases[] = {{53, 1, 3},  {52.5, 1, 2}, {57.5, 1, 4}, {950, 1, 182}, {50, 1, 2},
                          {-1e9, 1, 0}, {540, 0.5, 200}, {950, 0.5, 200}, {1e9, 1, 200}};
    for (const auto& c : cases) {
        w->x_scale = c.x_scale;
        EXPECT_EQ(m._waveform_index_from_global_position(c.left), c.index) << c.left << " " << c.x_scale;
    }
}

TEST(TraceScope, MarkerPlacement) {
    // vh 600, 6 traces, baseline 100, y_scale 0.3, v = -norm: top-left y = 60.
    auto v = shown_viewer(500, 600);
    auto e = experiment_of(6);
    v->set_experiment(e);
    const auto& w = e->get_waveforms()[0];
    const double norm = e->get_normalization_factor();
    w->set_peaks(Points{{2.0, norm}});  // display sign: -norm
    w->set_notches(Points{{2.0, norm}});
    w->_y = 100.0;
    w->offset = 0.0;
    w->y_scale = 0.3;
    PointWidget m(w, 0, v.get(), QColor(Qt::red), "peak");
    EXPECT_TRUE(m.move_to_init_position());
    EXPECT_EQ(m.y(), 60);
    // 2.0 ms at 25 kHz is sample 50: x = 50 * 500/100 + 25 - 10.
    EXPECT_EQ(m.x(), 265);
    // A time past the last sample is not clamped.
    w->set_peaks(Points{{20.0, 0.0}});
    m.move_to_init_position();
    EXPECT_EQ(m.x(), static_cast<int>(500 * 5 + 25 - 10));
    // A trace that cannot be laid out leaves the marker hidden and unplaced.
    w->_y.reset();
    EXPECT_FALSE(m.move_to_init_position());
    EXPECT_FALSE(m.is_placed());
    // A list grown shorter fails placement.
    w->set_peaks(Points{});
    EXPECT_THROW(m.move_to_init_position(), IndexError);
}

TEST(TraceScope, MarkerDragWritesBackInStoredSign) {
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "raw");
        auto v = shown_viewer(1000, 500);
        auto e = experiment_of(1, 201, 40.0);
        if (filtered) e->set_filter(300, 3000, 2);
        const auto& w = e->get_waveforms()[0];
        const Points stored{{1.5, 11.0}, {2.5, -22.0}, {3.5, 33.0}};
        w->set_peaks(stored);
        w->set_notches(stored);
        v->set_experiment(e);
        v->reset_peak_widgets();
        PointWidget* m = v->peak_widgets[2];  // second peak
        ASSERT_EQ(m->type, "peak");
        m->move(100, 50);
        const QPoint start = m->mapToGlobal(QPoint(10, 10));
        press(m, start);
        for (int step = 0; step < 3; ++step) drag(m, start + QPoint(20 * (step + 1), 7 * step));
        const std::int64_t k = m->_waveform_index_from_global_position(m->x());
        EXPECT_EQ(m->x(), 160);
        const std::vector<double> data = w->get_data(true);
        const double period = 40.0;
        const Points got = w->get_peaks(false);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], stored[0]);
        EXPECT_EQ(got[2], stored[2]);
        EXPECT_DOUBLE_EQ(got[1].first, static_cast<double>(k) * period / 1000);
        EXPECT_EQ(got[1].second, -data[static_cast<std::size_t>(k)]);
        EXPECT_EQ(w->get_notches(false), stored);  // the notch list is untouched
        // A drag whose entry has gone moves the marker and writes nothing.
        w->set_peaks(Points{{1.5, 11.0}});
        std::vector<std::string> warned;
        auto previous = set_warning_handler([&](const std::string& t) { warned.push_back(t); });
        const QPoint was = m->pos();
        drag(m, start + QPoint(80, 0));
        drag(m, start + QPoint(90, 0));
        set_warning_handler(previous);
        EXPECT_EQ(m->x(), was.x() + 30);
        EXPECT_EQ(w->get_peaks(false), (Points{{1.5, 11.0}}));
        EXPECT_EQ(warned.size(), 1u);  // once for the whole drag
        mouse(m, QEvent::MouseButtonRelease, start, Qt::LeftButton);
        // The right button neither moves nor writes.
        const QPoint before = m->pos();
        press(m, start, Qt::RightButton);
        drag(m, start + QPoint(40, 0), Qt::RightButton);
        EXPECT_EQ(m->pos(), before);
    }
}

TEST(TraceScope, ScaleSetters) {
    auto v = shown_viewer();
    v->set_y_scale(1.0);  // no experiment: nothing
    auto e = experiment_of(3);
    v->set_experiment(e);
    v->set_y_scale(1.0);
    for (const auto& w : e->get_waveforms()) EXPECT_EQ(w->y_scale, 1.0 - 0.7);
    v->set_y_scale(0.5);
    for (const auto& w : e->get_waveforms()) EXPECT_EQ(w->y_scale, 0.0);
    v->set_x_scale(2.0);
    for (const auto& w : e->get_waveforms()) EXPECT_EQ(w->x_scale, 2.0);
}

TEST(TraceScope, PaintedPixels) {
    // Shown, so that grab() sends no resize event (which would zero the offsets).
    auto shown = shown_viewer();
    ARBViewerWidget& v = *shown;
    QImage blank = v.grab().toImage();
    auto e = experiment_of(3, 101);
    v.set_experiment(e);
    const QImage img = v.grab().toImage();
    auto dark_in = [](const QImage& im, int x, int y) { return qGray(im.pixel(x, y)) < 128; };
    auto dark = [&](int x, int y) { return dark_in(img, x, y); };
    // The axis: rows 479-480 from x 25 to 490, nothing beyond its round caps.
    for (int x : {25, 100, 300, 489}) EXPECT_TRUE(dark(x, 480) && dark(x, 479)) << x;
    for (int x : {22, 493}) EXPECT_FALSE(dark(x, 480)) << x;
    EXPECT_FALSE(dark(100, 477));
    // Eleven ticks hang 5 px below it, nothing between them.
    for (int k = 0; k <= 10; ++k) {
        const double tick = 465 * (k * 0.1) + 25;
        const int px = static_cast<int>(tick);
        EXPECT_TRUE(dark(px, 483) || dark(px - 1, 483)) << k;
        if (k < 10) {
            EXPECT_FALSE(dark(px + 20, 483)) << k;
        }
    }
    EXPECT_FALSE(dark(25, 488));
    const int grid = qGray(img.pixel(71, 200));          // second grid line
    EXPECT_LT(grid, qGray(blank.pixel(71, 200)));
    EXPECT_GT(grid, qGray(img.pixel(100, 480)));         // lighter than the axis
    // The trace starts at its baseline (sample 0 is 0) at x = 25.
    const double baseline = (*v.get_waveforms_y_positions())[0];
    auto near_row = [&](const QImage& im, int row) {
        bool hit = false;
        for (int dy = -2; dy <= 2; ++dy) hit |= dark_in(im, 26, row + dy);
        return hit;
    };
    EXPECT_TRUE(near_row(img, static_cast<int>(baseline)));
    // Its handle dragged 30 px down, it starts 30 px lower.
    DraggableWidget* h = v.drag_widgets[0];
    const QPoint g = h->mapToGlobal(QPoint(5, 20));
    press(h, g);
    drag(h, g + QPoint(0, 30));
    mouse(h, QEvent::MouseButtonRelease, g + QPoint(0, 30), Qt::LeftButton);
    ASSERT_EQ(e->get_waveforms()[0]->offset, 30.0);
    const QImage moved = v.grab().toImage();
    EXPECT_TRUE(near_row(moved, static_cast<int>(baseline) + 30));
    EXPECT_FALSE(near_row(moved, static_cast<int>(baseline)));

    // Markers: a 10 x 10 black square around 8 x 8 colour; a notch is a disc.
    e->get_waveforms()[0]->set_notches(Points{{1.0, 1.0}});
    e->get_waveforms()[0]->set_peaks(Points{{1.0, 1.0}});
    PointWidget p2(e->get_waveforms()[0], 0, nullptr, QColor(255, 0, 0), "peak");
    PointWidget n2(e->get_waveforms()[0], 0, nullptr, QColor(255, 0, 0), "notch");
    QImage pi(20, 20, QImage::Format_ARGB32);
    pi.fill(Qt::transparent);
    p2.render(&pi, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool inner = x >= 6 && x < 14 && y >= 6 && y < 14;
            const bool outer = x >= 5 && x < 15 && y >= 5 && y < 15;
            const QRgb px = pi.pixel(x, y);
            if (inner) {
                EXPECT_EQ(QColor(px), QColor(255, 0, 0)) << x << "," << y;
            } else if (outer) {
                EXPECT_EQ(QColor(px), QColor(0, 0, 0)) << x << "," << y;
            } else {
                EXPECT_EQ(qAlpha(px), 0) << x << "," << y;
            }
        }
    }
    QImage ni(20, 20, QImage::Format_ARGB32);
    ni.fill(Qt::transparent);
    n2.render(&ni, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(QColor(ni.pixel(10, 10)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(ni.pixel(10, 5)), QColor(0, 0, 0));     // the rim at the top
    EXPECT_EQ(qAlpha(ni.pixel(5, 5)), 0);                    // a disc leaves the corner clear
    EXPECT_EQ(qAlpha(ni.pixel(2, 10)), 0);
}

TEST(TraceScope, PaintedTextsAndPens) {
    struct Case {
        bool blinded, above, below;
        double x_scale;
        std::string time, freq, hint;
        QColor freq_colour, hint_colour;
    };
    const Case cases[] = {
        {true, false, false, 1.0, "10.00 mSec", "Frequency Blinded", "", QColor(0, 0, 0, 50), QColor(0, 0, 0)},
        {false, true, false, 2.0, "5.00 mSec", "16.00 kHz", "ALL ABOVE THRESHOLD", QColor(0, 0, 0), QColor(28, 130, 16)},
        {false, false, true, 1.0, "10.00 mSec", "16.00 kHz", "NO RESPONSE", QColor(0, 0, 0), QColor(255, 0, 0)},
        {false, true, true, 1.0, "10.00 mSec", "16.00 kHz", "ALL ABOVE THRESHOLD", QColor(0, 0, 0), QColor(28, 130, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint + " " + c.time);
        ARBViewerWidget v;
        v.resize(500, 500);
        auto e = experiment_of(2, 250, 40.0);
        v.set_experiment(e);
        v.is_blinded = c.blinded;
        if (c.above) e->set_all_above_threshold(true);
        if (c.below) {
            e->set_all_below_threshold(true);
            if (c.above) e->set_all_above_threshold(true);
        }
        v.set_x_scale(c.x_scale);
        RecordingPaintDevice dev(500, 500);
        v.render(&dev, QPoint(), QRegion(), QWidget::RenderFlags());
        const std::vector<RecordedOp> text_ops = dev.of_kind(RecordedOp::Kind::Text);
        std::map<std::string, const RecordedOp*> texts;
        for (const auto& op : text_ops) texts[op.text.toStdString()] = &op;
        ASSERT_TRUE(texts.count(c.time));
        EXPECT_EQ(texts[c.time]->pen.widthF(), 1.5);
        ASSERT_TRUE(texts.count(c.freq));
        EXPECT_EQ(texts[c.freq]->pen.color(), c.freq_colour);
        EXPECT_EQ(texts[c.freq]->pen.widthF(), 0.5);
        EXPECT_TRUE(texts.count("80 dB") && texts.count("70 dB"));
        if (c.hint.empty()) {
            EXPECT_FALSE(texts.count("ALL ABOVE THRESHOLD") || texts.count("NO RESPONSE"));
        } else {
            ASSERT_TRUE(texts.count(c.hint));
            EXPECT_EQ(texts[c.hint]->pen.color(), c.hint_colour);
            EXPECT_EQ(texts[c.hint]->pen.widthF(), 0.5);
            // Top right: ends 10 px left of the right edge.
            EXPECT_NEAR(texts[c.hint]->rects.at(0).right(), 490, 1.5);
            EXPECT_NEAR(texts[c.hint]->rects.at(0).top(), 10, 1.5);
        }
        for (const auto* op : {texts[c.time], texts[c.freq]}) EXPECT_EQ(op->pen.capStyle(), Qt::RoundCap);
        EXPECT_EQ(texts[c.time]->pen.color(), QColor(0, 0, 0));
        // The time label's box (408, 460, 80, 20), aligned right and top: it ends 2 px left
        // of the last tick, just above the axis. The frequency sits at the top left.
        EXPECT_NEAR(texts[c.time]->rects.at(0).right(), 488, 1.5);
        EXPECT_NEAR(texts[c.time]->rects.at(0).top(), 460, 1.5);
        EXPECT_NEAR(texts[c.freq]->rects.at(0).left(), 10, 1.5);
        EXPECT_NEAR(texts[c.freq]->rects.at(0).top(), 10, 1.5);
    }
    // Axis and grid lines: 2 base lines, 11 ticks, 11 grid lines.
    ARBViewerWidget v;
    v.resize(500, 500);
    v.set_experiment(experiment_of(1, 250));
    RecordingPaintDevice dev(500, 500);
    v.render(&dev, QPoint(), QRegion(), QWidget::RenderFlags());
    std::vector<QPointF> ticks;
    int grid_lines = 0;
    for (const auto& op : dev.of_kind(RecordedOp::Kind::Lines)) {
        for (std::size_t i = 0; i + 1 < op.points.size(); i += 2) {
            const QPointF a = op.points[i], b = op.points[i + 1];
            if (a.y() == 480 && b.y() == 485) ticks.push_back(a);
            if (a.y() == 25 && b.y() == 480) ++grid_lines;
            if (a.y() == 480 && b.y() == 480) {
                EXPECT_EQ(a.x(), 25);
                EXPECT_EQ(b.x(), 490);
            }
        }
    }
    ASSERT_EQ(ticks.size(), 11u);
    EXPECT_EQ(ticks[1].x(), 465 * 0.1 + 25);
    EXPECT_EQ(ticks[10].x(), 490);
    EXPECT_EQ(grid_lines, 11);
}

TEST(TraceScope, PaintingSurvivesBadTraces) {
    // A filtered trace too short for zero-phase filtering is skipped; the rest still paints
    // and the painter is ended.
    auto e = std::make_shared<ABRExperiment>("short.h5", Number(8), 40.0);
    e->add_waveform(std::make_shared<ABRWaveform>(Number(70), sine(20), 40.0, e));
    e->add_waveform(std::make_shared<ABRWaveform>(Number(60), sine(20), 40.0, e));
    e->set_filter(300, 3000, 4);
    std::vector<std::string> warned;
    auto previous = set_warning_handler([&](const std::string& t) { warned.push_back(t); });
    ARBViewerWidget v;
    v.resize(500, 500);
    v.set_experiment(e);
    RecordingPaintDevice dev(500, 500);
    v.render(&dev, QPoint(), QRegion(), QWidget::RenderFlags());
    set_warning_handler(previous);
    EXPECT_EQ(warned.size(), 2u);
    EXPECT_FALSE(v.painter.isActive());
    EXPECT_EQ(dev.engine().begins, dev.engine().ends);
    // An experiment without traces: axis and frequency, no time label.
    v.set_experiment(std::make_shared<ABRExperiment>("none.h5", Number(8), 40.0));
    RecordingPaintDevice dev2(500, 500);
    v.render(&dev2, QPoint(), QRegion(), QWidget::RenderFlags());
    std::vector<std::string> texts;
    for (const auto& op : dev2.of_kind(RecordedOp::Kind::Text)) texts.push_back(op.text.toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Frequency Blinded"}));
}

TEST(TraceScope, GuardedCases) {
    // A first trace with x_scale 0 leaves the time label out; the rest paints.
    {
        ARBViewerWidget v;
        v.resize(500, 500);
        v.set_experiment(experiment_of(2, 250));
        v.set_x_scale(0.0);
        RecordingPaintDevice dev(500, 500);
        v.render(&dev, QPoint(), QRegion(), QWidget::RenderFlags());
        std::vector<std::string> texts;
        for (const auto& op : dev.of_kind(RecordedOp::Kind::Text)) texts.push_back(op.text.toStdString());
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Frequency Blinded"), 1);
        for (const auto& t : texts) EXPECT_EQ(t.find("mSec"), std::string::npos) << t;
    }

    // Traces that cannot be laid out leave their markers unplaced and hidden.
    struct Unplaceable {
        const char* name;
        std::size_t samples;
        std::optional<double> period;
        bool drop_baseline;
    };
    const Unplaceable cases[] = {{"one sample", 1, 40.0, false},
                                 {"no baseline", 50, 40.0, true},
                                 {"period 0", 50, 0.0, false},
                                 {"no period", 50, std::nullopt, false}};
    auto v = shown_viewer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_shared<ABRExperiment>("u.h5", Number(8), c.period);
        auto w = std::make_shared<ABRWaveform>(Number(70), sine(c.samples), c.period, e);
        e->add_waveform(w);
        w->set_peaks(Points{{1.0, 1.0}});
        w->set_notches(Points{{1.5, -1.0}});
        v->set_experiment(e);
        if (c.drop_baseline) w->_y.reset();
        v->reset_peak_widgets();
        ASSERT_EQ(v->peak_widgets.size(), 2u);
        for (PointWidget* m : v->peak_widgets) {
            EXPECT_FALSE(m->is_placed());
            EXPECT_FALSE(m->isVisible());
        }
    }

    // Whole pixels: NaN keeps the place, huge values are clamped.
    DraggableWidget* h = v->drag_widgets[0];
    h->set_pos(7, 9);
    h->set_pos(std::nan(""), 3);
    EXPECT_EQ(h->pos(), QPoint(7, 9));
    h->set_pos(1e300, -1e300);
    EXPECT_EQ(h->pos(), QPoint(QWIDGETSIZE_MAX, -QWIDGETSIZE_MAX));

    // A resize places each marker on its own: one whose entry has gone hides, the others
    // and the handles still follow the new size.
    auto e = experiment_of(2, 101);
    for (const auto& w : e->get_waveforms()) {
        w->set_peaks(Points{{1.0, 50.0}});
        w->set_notches(Points{{1.5, -50.0}});
    }
    v->set_experiment(e);
    v->reset_peak_widgets();
    ASSERT_EQ(v->peak_widgets.size(), 4u);
    e->get_waveforms()[0]->set_peaks(Points{});
    const QPoint second = v->peak_widgets[2]->pos();
    const DraggableWidget* old_handle = v->drag_widgets[0];
    v->resize(600, 500);
    EXPECT_FALSE(v->peak_widgets[0]->isVisible());
    EXPECT_TRUE(v->peak_widgets[1]->isVisible());
    EXPECT_NE(v->peak_widgets[2]->pos(), second);
    EXPECT_NE(v->drag_widgets[0], old_handle);
    EXPECT_EQ(children_of<DraggableWidget>(*v), 2);

    // Handles and markers without a parent ignore drags.
    const auto& w1 = e->get_waveforms()[1];
    DraggableWidget loose(w1);
    QSignalSpy spy(&loose, &DraggableWidget::deltaPosition);
    press(&loose, QPoint(100, 100));
    drag(&loose, QPoint(100, 130));
    EXPECT_EQ(spy.count(), 0);
    PointWidget stray(w1, 0, nullptr, QColor(Qt::red), "peak");
    stray.move(40, 40);
    press(&stray, QPoint(100, 100));
    drag(&stray, QPoint(130, 100));
    EXPECT_EQ(stray.pos(), QPoint(40, 40));
    EXPECT_EQ(w1->get_peaks(false), (Points{{1.0, 50.0}}));

    // A marker whose experiment has gone: its drag and the next resize report, never throw.
    auto gone = experiment_of(1, 101);
    gone->get_waveforms()[0]->set_peaks(Points{{1.0, 50.0}});
    gone->get_waveforms()[0]->set_notches(Points{{1.5, -50.0}});
    v->set_experiment(gone);
    v->reset_peak_widgets();
    PointWidget* orphan = v->peak_widgets[0];
    v->set_experiment(e);  // a new experiment leaves the markers alone
    gone.reset();
    const QPoint at = orphan->pos();
    const QPoint g = orphan->mapToGlobal(QPoint(10, 10));
    {
        orvan::test::CapturedWarnings warnings;
        EXPECT_NO_THROW({
            press(orphan, g);
            drag(orphan, g + QPoint(30, 0));
            v->resize(500, 500);
        });
        const QString gone_text = "the waveform at 80 dB has no experiment";
        EXPECT_EQ(warnings.texts(), (QStringList{"peak marker drag failed: " + gone_text,
                                                 "peak marker: RuntimeError: " + gone_text,
                                                 "peak marker: RuntimeError: " + gone_text}));
    }
    EXPECT_EQ(orphan->pos(), at);
    EXPECT_FALSE(orphan->isVisible());

    // A trace listed without its experiment: the rebuild fails on placement, yet every
    // marker it made is listed, so the next clear leaves none behind.
    auto unparented = std::make_shared<ABRExperiment>("p.h5", Number(8), 40.0);
    auto lost = std::make_shared<ABRWaveform>(Number(70), sine(50), 40.0, std::weak_ptr<ABRExperiment>{});
    unparented->add_waveform(lost);
    lost->set_peaks(Points{{1.0, 1.0}});
    lost->set_notches(Points{{1.5, -1.0}});
    v->set_experiment(unparented);
    EXPECT_THROW(v->reset_peak_widgets(), RuntimeError);
    v->clear_peak_widgets();
    EXPECT_EQ(children_of<PointWidget>(*v), 0);
}
