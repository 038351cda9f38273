// The adjustment panel: construction, the titled slider, the window maths, writing
// reals into controls, the MIN/MAX guards, record edits and every emission rule.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvan/core/warn.h"
#include "orvan/gui/tone_tuner.h"
#include "orvan/lib/histogram.h"
#include "orvan/state/piece.h"
#include "orvan/widgets/press_knob.h"

using orvan::Number;
using orvan::gui::ImageAdjustmentWidget;
using orvan::gui::SliderWithLabel;
using orvan::state::AdjustmentRef;
using orvan::state::Piece;

namespace {

using Emitted = std::vector<AdjustmentRef>;

// Every emission of the panel, as the lists themselves.
struct Emissions {
    QSignalSpy spy;
    explicit Emissions(ImageAdjustmentWidget& w) : spy(&w, &ImageAdjustmentWidget::adjustment_changed) {}
    std::vector<Emitted> lists() const {
        std::vector<Emitted> out;
        for (const QList<QVariant>& args : spy) out.push_back(args.at(0).value<Emitted>());
        return out;
    }
};

// Moves a control the way a user does: through the slider, so the whole chain runs.
void move(SliderWithLabel* s, int v) { s->slider->setValue(v); }

// Sets controls without running any handler.
void set_silently(SliderWithLabel* s, int v) {
    s->blockSignals(true);
    s->set_slider_value(v);
    s->blockSignals(false);
}

std::shared_ptr<Piece> piece_with(std::int64_t brightness, Number contrast) {
    auto p = std::make_shared<Piece>(nullptr, "/data/p.tif", 1, nullptr);
    for (auto& a : p->adjustments) {
        a->brightness = brightness;
        a->contrast = contrast;
    }
    return p;
}

TEST(SliderWithLabel, BuildsSilentlyAndReemitsEachChange) {
    SliderWithLabel s("MAX", 1, 256, 255, 10);
    EXPECT_EQ(s.parent(), nullptr);
    EXPECT_EQ(s.slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(s.slider->minimum(), 1);
    EXPECT_EQ(s.slider->maximum(), 256);
    EXPECT_EQ(s.value(), 255);
    EXPECT_EQ(s.slider->tickInterval(), 10);
    EXPECT_EQ(s.slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_TRUE(s.slider->hasTracking());
    EXPECT_EQ(s.slider->sizePolicy().horizontalStretch(), 1);
    EXPECT_EQ(s.font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* group = s.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "MAX");
    // (the group's own margins 0, 0, 0, 50 give way to the sheet's box model once polished)
    EXPECT_EQ(s.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(s.layout()->alignment(), Qt::AlignCenter | Qt::AlignTop);
    EXPECT_EQ(s.styleSheet(),
              "QGroupBox {\n    background-color: none;\n    border: 0px solid black;\n    margin-top: 10px;\n"
              "    margin-bottom: 0px;\n    padding-bottom: -10px;\n    font-size: 10px;\n    border-radius: 5px;\n}\n"
              "QGroupBox::title {\n    subcontrol-origin: margin;\n    padding: 0 3px;\n}\n");

    QSignalSpy spy(&s, &SliderWithLabel::valueChanged);
    struct Step {
        int set;
        int emitted;  // -1: none
    };
    for (Step st : {Step{255, -1}, Step{100, 100}, Step{999, 256}, Step{-5, 1}, Step{1, -1}}) {
        spy.clear();
        s.set_slider_value(st.set);
        if (st.emitted < 0) {
            EXPECT_EQ(spy.count(), 0) << st.set;
        } else {
            ASSERT_EQ(spy.count(), 1) << st.set;
            EXPECT_EQ(spy.at(0).at(0).toInt(), st.emitted);
        }
    }
    spy.clear();
    s.blockSignals(true);
    s.set_slider_value(50);
    s.blockSignals(false);
    EXPECT_EQ(s.value(), 50);
    EXPECT_EQ(spy.count(), 0);
}

TEST(ImageAdjustmentWidget, ConstructionState) {
    ImageAdjustmentWidget w;
    EXPECT_EQ(w.parent(), nullptr);
    struct Control {
        SliderWithLabel* s;
        const char* title;
        int lo, hi, value, tick;
    };
    for (const Control& c : {Control{w.min_slider, "MIN", 0, 255, 0, 10}, Control{w.max_slider, "MAX", 1, 256, 255, 10},
                             Control{w.brightness_slider, "BRIGHTNESS", -255, 255, 0, 20},
                             Control{w.contrast_slider, "CONTRAST", -200, 200, 0, 20}}) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.s->findChild<QGroupBox*>()->title(), c.title);
        EXPECT_EQ(c.s->slider->minimum(), c.lo);
        EXPECT_EQ(c.s->slider->maximum(), c.hi);
        EXPECT_EQ(c.s->value(), c.value);
        EXPECT_EQ(c.s->slider->tickInterval(), c.tick);
    }
    EXPECT_EQ(w.channel_label->text(), "Channel");
    ASSERT_EQ(w.channel_picker->count(), 3);
    EXPECT_EQ(w.channel_picker->itemText(0), "Red");
    EXPECT_EQ(w.channel_picker->itemText(1), "Green");
    EXPECT_EQ(w.channel_picker->itemText(2), "Blue");
    EXPECT_EQ(w.channel_picker->currentIndex(), 0);
    EXPECT_EQ(w.reset->text(), "RESET");
    EXPECT_EQ(w.apply_adjust_button->text(), "APPLY");
    EXPECT_EQ(w.reset_all_button->text(), "RESET ALL");
    EXPECT_FALSE(w.reset->warning_button);
    EXPECT_FALSE(w.apply_adjust_button->warning_button);
    EXPECT_TRUE(w.reset_all_button->warning_button);
    EXPECT_EQ(w.live_update->text(), "INSTANT APPLY");
    EXPECT_EQ(w.log_scale_checkbox->text(), "LOG SCALE");
    EXPECT_FALSE(w.live_update->isChecked());
    EXPECT_FALSE(w.log_scale_checkbox->isChecked());
    EXPECT_TRUE(w.live_update->styleSheet().isEmpty());
    EXPECT_TRUE(w.modified_color_channels.empty());
    const auto records = w.get_current_adjustments();
    ASSERT_EQ(records.size(), 3u);
    for (std::int64_t c = 0; c < 3; ++c) {
        EXPECT_EQ(records[c]->channel, c);
        EXPECT_EQ(records[c]->brightness, 0);
        EXPECT_TRUE(records[c]->contrast.is_real());
        EXPECT_EQ(records[c]->saturation, 0);
    }
    EXPECT_EQ(records[0], w.red);
    EXPECT_FALSE(w.level_chart->values.has_value());
    EXPECT_FALSE(w.level_chart->positions.has_value());
    EXPECT_EQ(w.level_chart->right, (std::vector<double>{256, 256, 256}));

    EXPECT_EQ(w.styleSheet(), ImageAdjustmentWidget::_get_checkbox_style("gray"));
    EXPECT_EQ(ImageAdjustmentWidget::_get_checkbox_style("gray"),
              "QCheckBox {\n    font: 10px;\n    margin-right: 15px;\n}\n"
              "QCheckBox::indicator {\n    width: 10px;\n    height: 10px;\n"
              "    background-color: rgba(255,255,255,0);\n    border: 1px solid black;\n    border-radius: 0px;\n}\n"
              "QCheckBox::indicator::checked {\n    width: 10px;\n    height: 10px;\n    background-color: gray;\n"
              "    border: 1px solid black;\n    border-radius: 0px;\n}\n");
    auto* grid = qobject_cast<QGridLayout*>(w.layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->contentsMargins(), QMargins(1, 5, 1, 1));
    auto* box = qobject_cast<QGroupBox*>(grid->itemAt(0)->widget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), "IMAGE ADJUSTMENTS");
    EXPECT_EQ(box->styleSheet(),
              "QGroupBox {\n    background-color: none;\n    border: 0px solid black;\n    margin: 1ex 0 0 0;\n"
              "    font-size: 10px;\n    border-radius: 0px;\n}\n"
              "QGroupBox::title {\n    subcontrol-origin: margin;\n    padding: 0 5px;\n}\n");
    EXPECT_EQ(box->layout()->contentsMargins(), QMargins(4, 10, 4, 5));
    EXPECT_EQ(box->layout()->spacing(), 3);
    EXPECT_EQ(box->layout()->itemAt(0)->widget(), w.level_chart);
}

TEST(ImageAdjustmentWidget, WindowFromBrightnessAndContrast) {
    struct Case {
        int b, k;
        double lo, hi;
    };
    const Case cases[] = {
        {0, 0, 0.0, 256.0},       {50, 100, 65.2, 90.8},   {0, 200, 126.72, 129.28},
        {255, 0, -255.0, 1.0},    {-255, 0, 255.0, 511.0}, {0, -200, 128.0 - 12800.0, 128.0 + 12800.0},
        {27, 200, 99.72, 102.28},
    };
    ImageAdjustmentWidget w;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b << " " << c.k);
        set_silently(w.brightness_slider, c.b);
        set_silently(w.contrast_slider, c.k);
        const auto [lo, hi] = w._min_max();
        EXPECT_NEAR(lo, c.lo, 1e-9);
        EXPECT_NEAR(hi, c.hi, 1e-9);
    }
}

TEST(ImageAdjustmentWidget, BrightnessAndContrastFromWindow) {
    struct Case {
        int m, big_m;
        double b, k;
    };
    const Case cases[] = {
        {0, 256, 0.0, 0.0},         {0, 255, 0.5, 0.16998},    {64, 192, 0.0, 30.103},
        {10, 20, 113.0, 140.824},   {100, 101, 27.5, 240.824},
    };
    ImageAdjustmentWidget w;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << " " << c.big_m);
        set_silently(w.max_slider, c.big_m);
        set_silently(w.min_slider, c.m);
        const auto [b, k] = w._brightnes_contrast();
        EXPECT_DOUBLE_EQ(b, c.b);
        EXPECT_NEAR(k, c.k, 5e-4);
        EXPECT_NEAR(k, 100 * std::log10(256.0 / (c.big_m - c.m)), 1e-12);
    }
}

TEST(ImageAdjustmentWidget, RealsEnterControlsTruncatedThenClamped) {
    struct Case {
        double v;
        int lo, hi, expected;
    };
    const Case cases[] = {
        {-72.5, -255, 255, -72}, {72.5, -255, 255, 72},  {27.5, -255, 255, 27},  {-0.9, -255, 255, 0},
        {240.824, -200, 200, 200}, {-255.0, 0, 255, 0},  {1.0, 1, 256, 1},       {256.0, 1, 256, 256},
        {12928.0, 1, 256, 256},    {-12672.0, 0, 255, 0}, {1e300, 0, 255, 255},  {-INFINITY, 0, 255, 0},
        {INFINITY, 1, 256, 256},   {NAN, -200, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(ImageAdjustmentWidget::to_control(c.v, c.lo, c.hi), c.expected);
    }
}

TEST(ImageAdjustmentWidget, GuardsPushThePartnerSilently) {
    struct Case {
        const char* what;
        int min_before, max_before;
        bool move_min;
        int to;
        int min_after, max_after;
    };
    const Case cases[] = {
        {"MIN over MAX", 100, 150, true, 200, 200, 201},
        {"MAX under MIN", 40, 100, false, 10, 9, 10},
        {"MIN to the top", 100, 150, true, 255, 255, 256},
        {"MAX to the bottom", 100, 150, false, 1, 0, 1},
        {"MIN onto MAX", 10, 150, true, 150, 150, 151},
        {"no push", 10, 150, true, 20, 20, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageAdjustmentWidget w;
        set_silently(w.max_slider, c.max_before);
        set_silently(w.min_slider, c.min_before);
        SliderWithLabel* moved = c.move_min ? w.min_slider : w.max_slider;
        SliderWithLabel* pushed = c.move_min ? w.max_slider : w.min_slider;
        QSignalSpy moved_spy(moved, &SliderWithLabel::valueChanged);
        QSignalSpy pushed_spy(pushed, &SliderWithLabel::valueChanged);
        QSignalSpy b_spy(w.brightness_slider, &SliderWithLabel::valueChanged);
        move(moved, c.to);
        EXPECT_EQ(w.min_slider->value(), c.min_after);
        EXPECT_EQ(w.max_slider->value(), c.max_after);
        EXPECT_EQ(moved_spy.count(), 1);
        EXPECT_EQ(pushed_spy.count(), 0);
        EXPECT_EQ(b_spy.count(), 0);
        // the record sees the pushed window
        const double b = 128.0 - (c.min_after + c.max_after) / 2.0;
        EXPECT_EQ(w.red->brightness, static_cast<std::int64_t>(std::trunc(b)));
        EXPECT_DOUBLE_EQ(w.red->contrast.to_double(), 100 * std::log10(256.0 / (c.max_after - c.min_after)));
        // and the lines come last, from the controls as adjust_min_max left them
        const auto [lo, hi] = w._min_max();
        EXPECT_EQ(w.level_chart->left[0], lo);
        EXPECT_EQ(w.level_chart->right[0], hi);
        for (SliderWithLabel* s : {w.min_slider, w.max_slider, w.brightness_slider, w.contrast_slider})
            EXPECT_FALSE(s->signalsBlocked());
    }
}

TEST(ImageAdjustmentWidget, MinMaxMoveStoresTruncatedBrightnessAndRealContrast) {
    ImageAdjustmentWidget w;
    move(w.max_slider, 101);
    move(w.min_slider, 100);
    EXPECT_EQ(w.red->brightness, 27);
    EXPECT_TRUE(w.red->contrast.is_real());
    EXPECT_NEAR(w.red->contrast.to_double(), 240.824, 1e-3);
    EXPECT_EQ(w.brightness_slider->value(), 27);
    EXPECT_EQ(w.contrast_slider->value(), 200);
    // the lines show the window of BRIGHTNESS 27 / CONTRAST 200, not MIN / MAX
    EXPECT_NEAR(w.level_chart->left[0], 99.72, 1e-9);
    EXPECT_NEAR(w.level_chart->right[0], 102.28, 1e-9);
    EXPECT_EQ(w.level_chart->left[1], 0.0);

    ImageAdjustmentWidget v;
    move(v.max_slider, 254);
    move(v.max_slider, 255);  // MIN 0, MAX 255
    EXPECT_EQ(v.red->brightness, 0);
    EXPECT_NEAR(v.red->contrast.to_double(), 0.16998, 1e-5);
    EXPECT_EQ(v.contrast_slider->value(), 0);
    EXPECT_EQ(v.level_chart->left[0], 0.0);
    EXPECT_EQ(v.level_chart->right[0], 256.0);
}

TEST(ImageAdjustmentWidget, BrightnessContrastMoveStoresIntegersAndWritesTheWindow) {
    ImageAdjustmentWidget w;
    move(w.contrast_slider, 100);
    move(w.brightness_slider, 50);
    EXPECT_EQ(w.red->brightness, 50);
    ASSERT_TRUE(w.red->contrast.is_int());
    EXPECT_EQ(w.red->contrast.as_int(), 100);
    EXPECT_EQ(w.min_slider->value(), 65);
    EXPECT_EQ(w.max_slider->value(), 90);
    EXPECT_NEAR(w.level_chart->left[0], 65.2, 1e-9);
    EXPECT_NEAR(w.level_chart->right[0], 90.8, 1e-9);

    move(w.contrast_slider, -200);  // a window far wider than the scale
    EXPECT_EQ(w.min_slider->value(), 0);
    EXPECT_EQ(w.max_slider->value(), 256);
}

TEST(ImageAdjustmentWidget, InstantApplyEmitsTheLiveRecordOnEveryStep) {
    ImageAdjustmentWidget w;
    w.live_update->setChecked(true);
    std::vector<std::int64_t> seen;
    std::vector<Emitted> lists;
    QObject::connect(&w, &ImageAdjustmentWidget::adjustment_changed, &w, [&](const Emitted& l) {
        lists.push_back(l);
        seen.push_back(l.empty() ? -999 : l[0]->brightness);
    });
    Emissions e(w);
    for (int b = 1; b <= 5; ++b) move(w.brightness_slider, b);
    ASSERT_EQ(e.spy.count(), 5);
    ASSERT_EQ(lists.size(), 5u);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    for (const Emitted& l : e.lists()) {
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0], w.red);  // the live record itself, not a copy
    }
    EXPECT_TRUE(w.modified_color_channels.empty());

    // a MIN move also emits exactly once: the push and the partner writes are silent
    lists.clear();
    move(w.min_slider, 250);
    EXPECT_EQ(lists.size(), 1u);
}

TEST(ImageAdjustmentWidget, PendingChannelsGoOutOnApplyInChannelOrder) {
    ImageAdjustmentWidget w;
    Emissions e(w);
    w.channel_picker->setCurrentIndex(1);
    move(w.brightness_slider, 10);
    w.channel_picker->setCurrentIndex(0);
    move(w.contrast_slider, 20);
    w.channel_picker->setCurrentIndex(1);
    move(w.min_slider, 30);
    EXPECT_TRUE(e.lists().empty());
    EXPECT_EQ(w.modified_color_channels, (std::vector<int>{1, 0}));

    w.apply_adjust_button->click();
    ASSERT_EQ(e.lists().size(), 1u);
    EXPECT_EQ(e.lists()[0], (Emitted{w.red, w.green}));
    w.apply_adjust_button->click();
    ASSERT_EQ(e.lists().size(), 2u);
    EXPECT_TRUE(e.lists()[1].empty());

    // a click on INSTANT APPLY emits what is pending, whichever state it leaves
    move(w.brightness_slider, 11);
    w.live_update->click();
    ASSERT_EQ(e.lists().size(), 3u);
    EXPECT_EQ(e.lists()[2], (Emitted{w.green}));
    w.live_update->click();
    ASSERT_EQ(e.lists().size(), 4u);
    EXPECT_TRUE(e.lists()[3].empty());
}

TEST(ImageAdjustmentWidget, PickerShowsTheChannelWithoutEmitting) {
    ImageAdjustmentWidget w;
    Emissions e(w);
    w.green->brightness = 50;
    w.green->contrast = 100;
    const AdjustmentRef green = w.green;
    w.channel_picker->setCurrentIndex(1);
    EXPECT_EQ(w.brightness_slider->value(), 50);
    EXPECT_EQ(w.contrast_slider->value(), 100);
    EXPECT_EQ(w.max_slider->value(), 90);
    EXPECT_EQ(w.min_slider->value(), 65);
    EXPECT_NEAR(w.level_chart->left[1], 65.2, 1e-9);
    EXPECT_EQ(w.level_chart->left[0], 0.0);
    EXPECT_TRUE(e.lists().empty());
    EXPECT_TRUE(w.modified_color_channels.empty());
    EXPECT_EQ(w.green, green);
    EXPECT_EQ(w.green->brightness, 50);
}

TEST(ImageAdjustmentWidget, ResetReplacesTheCurrentRecordOnly) {
    for (bool instant : {false, true}) {
        SCOPED_TRACE(instant);
        ImageAdjustmentWidget w;
        auto piece = piece_with(40, Number(std::int64_t{30}));
        w.set_sliders_from_piece(piece);
        w.live_update->setChecked(instant);
        Emissions e(w);
        w.reset->click();
        const auto now = w.get_current_adjustments();
        EXPECT_NE(now[0], piece->adjustments[0]);
        EXPECT_EQ(now[1], piece->adjustments[1]);
        EXPECT_EQ(piece->adjustments[0]->brightness, 40);  // the old record keeps its values
        EXPECT_EQ(now[0]->channel, 0);
        EXPECT_EQ(now[0]->brightness, 0);
        EXPECT_TRUE(now[0]->contrast.is_real());
        EXPECT_EQ(now[0]->contrast.to_double(), 0.0);
        EXPECT_EQ(w.brightness_slider->value(), 0);
        EXPECT_EQ(w.contrast_slider->value(), 0);
        EXPECT_EQ(w.min_slider->value(), 0);
        EXPECT_EQ(w.max_slider->value(), 256);
        if (instant) {
            ASSERT_EQ(e.lists().size(), 1u);
            EXPECT_EQ(e.lists()[0], (Emitted{now[0]}));
            EXPECT_TRUE(w.modified_color_channels.empty());
        } else {
            EXPECT_TRUE(e.lists().empty());
            EXPECT_EQ(w.modified_color_channels, (std::vector<int>{0}));
        }
    }
}

TEST(ImageAdjustmentWidget, ResetAllEmitsThreeNewRecordsOnce) {
    for (bool instant : {false, true}) {
        SCOPED_TRACE(instant);
        ImageAdjustmentWidget w;
        auto piece = piece_with(10, Number(5.5));
        w.set_sliders_from_piece(piece);
        w.live_update->setChecked(instant);
        Emissions e(w);
        w.reset_all_button->click();
        ASSERT_EQ(e.lists().size(), 1u);
        const Emitted l = e.lists()[0];
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l, w.get_current_adjustments());
        for (std::int64_t c = 0; c < 3; ++c) {
            EXPECT_NE(l[c], piece->adjustments[c]);
            EXPECT_EQ(l[c]->channel, c);
            EXPECT_EQ(l[c]->brightness, 0);
            EXPECT_TRUE(l[c]->contrast.is_real());
            EXPECT_EQ(piece->adjustments[c]->brightness, 10);
        }
        EXPECT_EQ(w.level_chart->left, (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(w.level_chart->right, (std::vector<double>{255, 255, 255}));
        EXPECT_EQ(w.min_slider->value(), 0);
        EXPECT_EQ(w.max_slider->value(), 256);
        EXPECT_TRUE(w.modified_color_channels.empty());
    }
}

TEST(ImageAdjustmentWidget, PieceRecordsAreEditedInPlace) {
    ImageAdjustmentWidget w;
    w.channel_picker->setCurrentIndex(2);
    move(w.brightness_slider, 3);  // blue pending from before the piece
    auto piece = piece_with(50, Number(std::int64_t{100}));
    Emissions e(w);
    w.set_sliders_from_piece(piece);
    EXPECT_TRUE(e.lists().empty());
    EXPECT_EQ(w.get_current_adjustments(), piece->adjustments);
    EXPECT_EQ(w.modified_color_channels, (std::vector<int>{2}));
    EXPECT_EQ(w.brightness_slider->value(), 50);
    EXPECT_EQ(w.min_slider->value(), 65);
    EXPECT_EQ(w.max_slider->value(), 90);
    EXPECT_NEAR(w.level_chart->left[2], 65.2, 1e-9);

    move(w.contrast_slider, 37);
    EXPECT_TRUE(e.lists().empty());
    ASSERT_TRUE(piece->adjustments[2]->contrast.is_int());
    EXPECT_EQ(piece->adjustments[2]->contrast.as_int(), 37);
    w.apply_adjust_button->click();
    ASSERT_EQ(e.lists().size(), 1u);
    EXPECT_EQ(e.lists()[0], (Emitted{piece->adjustments[2]}));
}

TEST(ImageAdjustmentWidget, UnusablePiecesChangeNothing) {
    std::vector<std::string> warnings;
    auto previous = orvan::set_warning_handler([&](const std::string& t) { warnings.push_back(t); });
    ImageAdjustmentWidget w;
    Emissions e(w);
    const auto before = w.get_current_adjustments();
    w.set_sliders_from_piece(nullptr);
    EXPECT_TRUE(warnings.empty());

    auto short_piece = piece_with(9, Number(9));
    short_piece->adjustments.pop_back();
    auto null_piece = piece_with(9, Number(9));
    null_piece->adjustments[1] = nullptr;
    for (const auto& p : {short_piece, null_piece}) w.set_sliders_from_piece(p);
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(w.get_current_adjustments(), before);
    EXPECT_EQ(w.brightness_slider->value(), 0);
    EXPECT_TRUE(e.lists().empty());

    // a record value beyond any slider is clamped, not narrowed
    auto wild = piece_with(INT64_MIN, Number(1e300));
    w.set_sliders_from_piece(wild);
    EXPECT_EQ(w.brightness_slider->value(), -255);
    EXPECT_EQ(w.contrast_slider->value(), 200);
    orvan::set_warning_handler(previous);
}

TEST(ImageAdjustmentWidget, CanvasAndHistogramsWithoutEmission) {
    ImageAdjustmentWidget w;
    Emissions e(w);
    // one visible channel on the canvas selects it in the picker
    w.level_chart->checkbox[0]->click();
    EXPECT_EQ(w.channel_picker->currentIndex(), 0);
    w.level_chart->checkbox[1]->click();
    EXPECT_EQ(w.channel_picker->currentIndex(), 2);
    w.set_color_spinbox(1);
    EXPECT_EQ(w.channel_picker->currentIndex(), 1);
    for (int bad : {-1, 3}) w.set_color_spinbox(bad);
    EXPECT_EQ(w.channel_picker->currentIndex(), 1);

    orvan::NdArray plane(orvan::DType::UInt8, {4, 4});
    plane.data()[3] = 200;
    auto [counts, levels] = orvan::lib::histogram(plane);
    w.generate_histograms({{counts, levels}, {counts, levels}, {std::nullopt, std::nullopt}});
    ASSERT_TRUE(w.level_chart->values.has_value());
    ASSERT_EQ(w.level_chart->values->size(), 3u);
    EXPECT_EQ((*w.level_chart->values)[0]->at_flat(0), 15.0);
    EXPECT_EQ((*w.level_chart->values)[1]->at_flat(200), 1.0);
    EXPECT_FALSE((*w.level_chart->values)[2].has_value());
    EXPECT_EQ((*w.level_chart->positions)[0]->at_flat(255), 255.0);

    w.log_scale_checkbox->click();
    EXPECT_TRUE(w.level_chart->log_scale);
    w.log_scale_checkbox->click();
    EXPECT_FALSE(w.level_chart->log_scale);
    EXPECT_TRUE(e.lists().empty());

    w.resetHistogramAndSliders();
    ASSERT_EQ(e.lists().size(), 1u);
    EXPECT_EQ(e.lists()[0].size(), 3u);
    EXPECT_FALSE(w.level_chart->values.has_value());
    EXPECT_TRUE(w.level_chart->positions.has_value());
    for (QCheckBox* box : w.level_chart->checkbox) EXPECT_TRUE(box->isChecked());
}

TEST(ImageAdjustmentWidget, AThrowingReceiverDoesNotEscapeTheClick) {
    ImageAdjustmentWidget w;
    QObject::connect(&w, &ImageAdjustmentWidget::adjustment_changed, &w,
                     [](const Emitted&) { throw std::runtime_error("receiver failed"); });
    w.apply_adjust_button->click();  // the error stops at the connection
    w.live_update->setChecked(true);
    move(w.brightness_slider, 4);
    EXPECT_EQ(w.red->brightness, 4);
    // MIN and MAX store while all four controls are blocked: they come out unblocked
    move(w.min_slider, 10);
    for (SliderWithLabel* s : {w.min_slider, w.max_slider, w.brightness_slider, w.contrast_slider})
        EXPECT_FALSE(s->signalsBlocked());
    move(w.brightness_slider, 5);
    EXPECT_EQ(w.red->brightness, 5);
    // RESET still shows the new record
    w.reset->click();
    EXPECT_EQ(w.brightness_slider->value(), 0);
    EXPECT_EQ(w.max_slider->value(), 256);
    EXPECT_THROW(w.apply_adjustment(), std::runtime_error);  // a direct caller still gets it
}

}  // namespace
