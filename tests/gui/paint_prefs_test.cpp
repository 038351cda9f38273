// The render style panel: both dictionary forms, rounding, set_style_dict and its
// refusals, and the colour dialog.

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/captured_warnings.h"
#include "orvan/core/errors.h"
#include "orvan/core/value.h"
#include "orvan/gui/paint_prefs.h"
#include "orvan/widgets/dialogs.h"

namespace {

using orvan::Value;
using orvan::gui::PaintPrefs;
namespace dialogs = orvan::widgets::dialogs;

const char* const kDefault =
    R"({"ihc_color":"#ff00ff","ohc_color":"#ffff00","cell_transparency":50,)"
    R"("eval_region_color":"#c8c8c8","eval_region_stroke":1,"eval_region_transparency":100,)"
    R"("ihc_stroke":1,"ohc_stroke":1,"ihc_transparency":50,"ohc_transparency":50,)"
    R"("basal_point_color":"#377eb8","apex_point_color":"#e41a1b","freq_line_stroke":2,)"
    R"("freq_line_color":"#ffffff"})";

// The rebuilt form with the six control values.
Value rebuilt(const char* ihc, const char* ohc, int ohc_stroke, int ihc_stroke, int ihc_t,
              int ohc_t) {
    Value v = Value::object();
    v["ihc_color"] = ihc;
    v["ohc_color"] = ohc;
    v["ohc_stroke"] = ohc_stroke;
    v["ihc_stroke"] = ihc_stroke;
    v["ihc_transparency"] = ihc_t;
    v["ohc_transparency"] = ohc_t;
    v["eval_region_color"] = "#c8c8c8";
    v["eval_region_stroke"] = 1;
    v["eval_region_transparency"] = 100;
    v["basal_point_color"] = "#377eb8";
    v["apex_point_color"] = "#e41a1b";
    v["freq_line_color"] = "#ffffff";
    v["freq_line_stroke"] = 2;
    return v;
}

Value spied(const QSignalSpy& spy, int i) { return spy.at(i).at(0).value<Value>(); }

struct Controls {
    QColor ihc, ohc;
    int ihc_stroke, ohc_stroke, ihc_alpha, ohc_alpha;
};
void expect_controls(const PaintPrefs& p, const Controls& c) {
    EXPECT_EQ(p.ihc_color->getBackgroundColor(), c.ihc);
    EXPECT_EQ(p.ohc_color->getBackgroundColor(), c.ohc);
    EXPECT_EQ(p.ihc_stroke->value(), c.ihc_stroke);
    EXPECT_EQ(p.ohc_stroke->value(), c.ohc_stroke);
    EXPECT_EQ(p.ihc_transparency->value(), c.ihc_alpha);
    EXPECT_EQ(p.ohc_transparency->value(), c.ohc_alpha);
}

TEST(PaintPrefs, NewPanelHoldsDefaultForm) {
    PaintPrefs panel;
    QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
    EXPECT_EQ(panel.parent(), nullptr);
    EXPECT_EQ(panel.get_style_dict().dump(), kDefault);
    expect_controls(panel, {QColor(255, 0, 255, 128), QColor(255, 255, 0, 128), 1, 1, 50, 50});
    for (QSpinBox* s : {panel.ihc_stroke, panel.ohc_stroke}) {
        EXPECT_EQ(s->minimum(), 0);
        EXPECT_EQ(s->maximum(), 10);
    }
    for (QSpinBox* s : {panel.ihc_transparency, panel.ohc_transparency}) {
        EXPECT_EQ(s->minimum(), 0);
        EXPECT_EQ(s->maximum(), 100);
    }
    EXPECT_EQ(panel.ihc_color->size(), QSize(15, 15));
    EXPECT_EQ(panel.ihc_color->text(), "");
    EXPECT_TRUE(panel.ihc_stroke->styleSheet().contains(
        "padding-right: 3px; /* make room for the arrows */"));

    auto* grid = qobject_cast<QGridLayout*>(panel.layout());
    ASSERT_NE(grid, nullptr);
    const char* labels[] = {"IHC\u2192 ", "ALPHA\u2192 ", "STROKE\u2192 ",
                            "OHC\u2192 ", "ALPHA\u2192 ", "STROKE\u2192 "};
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 3; ++k) {
            auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 3 * k)->widget());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QString::fromUtf8(labels[3 * row + k]));
        }
    EXPECT_EQ(grid->itemAtPosition(0, 1)->widget(), panel.ihc_color);
    EXPECT_EQ(grid->itemAtPosition(1, 4)->widget(), panel.ohc_transparency);
    EXPECT_EQ(grid->itemAtPosition(1, 7)->widget(), panel.ohc_stroke);
    EXPECT_EQ(grid->columnStretch(8), 100);
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 1, 0, 1));
    EXPECT_EQ(panel.contentsMargins(), QMargins(5, 5, 5, 5));
    EXPECT_EQ(panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_TRUE(panel.styleSheet().startsWith("QLabel { font: 10px;}"));
    EXPECT_TRUE(panel.styleSheet().contains("margin: 3px, 3px, 0px, 0px;"));
    EXPECT_TRUE(panel.styleSheet().contains("QCheckBox::indicator::checked"));
    EXPECT_TRUE(panel.styleSheet().contains("background-color: rgba(114, 254, 0, 255);"));
    EXPECT_FALSE(panel.warning());
    EXPECT_FALSE(panel.error());
    EXPECT_EQ(spy.count(), 0);
}

TEST(PaintPrefs, FirstChangeEmitsRebuiltForm) {
    PaintPrefs panel;
    QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
    panel.ohc_stroke->setValue(3);
    ASSERT_EQ(spy.count(), 1);
    const Value got = spied(spy, 0);
    EXPECT_EQ(got.dump(),
              R"({"ihc_color":"#ff00ff","ohc_color":"#ffff00","ohc_stroke":3,"ihc_stroke":1,)"
              R"("ihc_transparency":128,"ohc_transparency":128,"eval_region_color":"#c8c8c8",)"
              R"("eval_region_stroke":1,"eval_region_transparency":100,)"
              R"("basal_point_color":"#377eb8","apex_point_color":"#e41a1b",)"
              R"("freq_line_color":"#ffffff","freq_line_stroke":2})");
    EXPECT_EQ(panel.get_style_dict(), got);
    panel.ohc_stroke->setValue(3);  // the value it shows: no emission
    EXPECT_EQ(spy.count(), 1);
}

TEST(PaintPrefs, AlphaRoundsHalfToEven) {
    struct Case {
        int alpha, stored;
    };
    const Case cases[] = {{0, 0},     {10, 26},   {30, 76},  {50, 128},
                          {70, 178},  {90, 230},  {100, 255}, {1, 3}, {99, 252}};
    PaintPrefs panel;
    QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_EQ(PaintPrefs::alpha_to_transparency(c.alpha), c.stored);
        panel.ihc_transparency->setValue(c.alpha == 50 ? 49 : 50);
        panel.ihc_transparency->setValue(c.alpha);
        EXPECT_EQ(spied(spy, spy.count() - 1)["ihc_transparency"], c.stored);
        EXPECT_TRUE(spied(spy, spy.count() - 1)["ihc_transparency"].is_number_integer());
    }
    // Back from the stored form, exact for every spin-box value.
    for (int v = 0; v <= 100; ++v)
        EXPECT_EQ(PaintPrefs::transparency_to_alpha(PaintPrefs::alpha_to_transparency(v)), v) << v;
}

TEST(PaintPrefs, SetSameValuesEmitsNothingAndKeepsTheDictionary) {
    PaintPrefs panel;
    QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
    Value given = Value::parse(kDefault);
    given["ihc_color"] = "#0A0b0C";  // a colour changes no spin box
    given["extra"] = "kept";
    panel.set_style_dict(given);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(panel.get_style_dict(), given);
    EXPECT_EQ(panel.ihc_color->getBackgroundColor(), QColor(10, 11, 12));
    EXPECT_EQ(panel.ihc_color->getBackgroundColor().alpha(), 255);
    // A rebuilt dictionary holding 128 shows ALPHA 50: nothing changes, nothing is emitted.
    const Value stored = rebuilt("#010203", "#040506", 1, 1, 128, 128);
    panel.set_style_dict(stored);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(panel.get_style_dict(), stored);
    expect_controls(panel, {QColor(1, 2, 3), QColor(4, 5, 6), 1, 1, 50, 50});
    // The next rebuild writes the colours back in lower case, unchanged.
    panel.ohc_stroke->setValue(2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spied(spy, 0), rebuilt("#010203", "#040506", 2, 1, 128, 128));
}

TEST(PaintPrefs, BothStrokesChangedEmitTwice) {
    PaintPrefs panel;
    QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
    Value given = rebuilt("#112233", "#445566", 7, 4, 128, 128);
    panel.set_style_dict(given);
    ASSERT_EQ(spy.count(), 2);
    // The first rebuild already has the new colours and IHC stroke, still the old OHC one.
    EXPECT_EQ(spied(spy, 0), rebuilt("#112233", "#445566", 1, 4, 128, 128));
    EXPECT_EQ(spied(spy, 1), rebuilt("#112233", "#445566", 7, 4, 128, 128));
    EXPECT_EQ(panel.get_style_dict(), spied(spy, 1));
}

// Every value is read from the dictionary as it was handed in, though each changed spin
// box replaces style_dict on the way.
TEST(PaintPrefs, FieldsReadFromTheDictionaryTakenAtTheStart) {
    PaintPrefs panel;
    QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
    Value given = Value::parse(kDefault);
    given["ihc_stroke"] = 2;
    given["ohc_stroke"] = 3;
    given["ihc_transparency"] = 30;
    given["ohc_transparency"] = 70;
    panel.set_style_dict(given);
    ASSERT_EQ(spy.count(), 4);
    expect_controls(panel, {QColor(255, 0, 255), QColor(255, 255, 0), 2, 3, 30, 70});
    EXPECT_EQ(spied(spy, 2)["ihc_transparency"], 76);
    EXPECT_EQ(spied(spy, 2)["ohc_transparency"], 128);
    EXPECT_EQ(spied(spy, 3), rebuilt("#ff00ff", "#ffff00", 3, 2, 76, 178));
}

TEST(PaintPrefs, LoadedValuesClampAndWholeRealsPass) {
    struct Case {
        const char* name;
        const char* key;
        Value value;
        int shown;
    };
    const Case cases[] = {
        {"stroke 11", "ihc_stroke", 11, 10},
        {"stroke -3", "ihc_stroke", -3, 0},
        {"stroke 2.0", "ihc_stroke", 2.0, 2},
        {"stroke int64 max", "ihc_stroke", INT64_MAX, 10},
        {"stroke int64 min", "ihc_stroke", INT64_MIN, 0},
        {"stroke uint64 max", "ihc_stroke", UINT64_MAX, 10},
        {"stroke 1e300", "ihc_stroke", 1e300, 10},
        {"stroke -1e300", "ihc_stroke", -1e300, 0},
        {"alpha 1000 (default form)", "ihc_transparency", 1000, 100},
        {"alpha -1 (default form)", "ihc_transparency", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintPrefs panel;
        QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
        Value given = Value::parse(kDefault);
        given[c.key] = c.value;
        panel.set_style_dict(given);
        const QSpinBox* box = std::string(c.key) == "ihc_stroke" ? panel.ihc_stroke : panel.ihc_transparency;
        EXPECT_EQ(box->value(), c.shown);
        if (spy.count() > 0) {
            const Value last = spied(spy, spy.count() - 1);
            const int expected_stored = std::string(c.key) == "ihc_stroke"
                                            ? c.shown
                                            : PaintPrefs::alpha_to_transparency(c.shown);
            EXPECT_EQ(last[c.key], expected_stored);
        }
    }
    // The rebuilt form: out-of-range stored alphas clamp to the ends.
    PaintPrefs panel;
    panel.set_style_dict(rebuilt("#000000", "#000000", 1, 1, 9999, -5));
    EXPECT_EQ(panel.ihc_transparency->value(), 100);
    EXPECT_EQ(panel.ohc_transparency->value(), 0);
}

TEST(PaintPrefs, MissingOrBadKeyRaisesAndEarlierFieldsStay) {
    enum Kind { Key, Value_, Type };
    struct Case {
        const char* name;
        const char* key;
        std::optional<Value> value;  // none: key removed
        Kind kind;
        const char* message_part;
        int fields_set;  // of ihc_color, ohc_color, ihc_stroke, ohc_stroke, ihc_t, ohc_t
    };
    const Case cases[] = {
        {"no ihc_color", "ihc_color", std::nullopt, Key, "'ihc_color'", 0},
        {"no ohc_color", "ohc_color", std::nullopt, Key, "'ohc_color'", 1},
        {"no ihc_stroke", "ihc_stroke", std::nullopt, Key, "'ihc_stroke'", 2},
        {"no ohc_stroke", "ohc_stroke", std::nullopt, Key, "'ohc_stroke'", 3},
        {"no ihc_transparency", "ihc_transparency", std::nullopt, Key, "'ihc_transparency'", 4},
        {"no ohc_transparency", "ohc_transparency", std::nullopt, Key, "'ohc_transparency'", 5},
        {"named colour", "ohc_color", Value("red"), Value_, "'red'", 1},
        {"short hex", "ihc_color", Value("#fff"), Value_, "'#fff'", 0},
        {"colour as number", "ohc_color", Value(16711935), Type, "ohc_color", 1},
        {"stroke as text", "ohc_stroke", Value("3"), Type, "ohc_stroke", 3},
        {"stroke 2.5", "ihc_stroke", Value(2.5), Type, "ihc_stroke", 2},
        {"stroke true", "ihc_stroke", Value(true), Type, "ihc_stroke", 2},
        {"stroke null", "ohc_stroke", Value(nullptr), Type, "ohc_stroke", 3},
        {"alpha nan", "ohc_transparency", Value(std::nan("")), Type, "ohc_transparency", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintPrefs panel;
        QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
        Value given = rebuilt("#010203", "#040506", 5, 6, 255, 0);
        if (c.value)
            given[c.key] = *c.value;
        else
            given.erase(c.key);
        try {
            panel.set_style_dict(given);
            ADD_FAILURE() << "no exception";
        } catch (const orvan::Exception& e) {
            EXPECT_STREQ(e.kind(), c.kind == Key ? "KeyError" : c.kind == Value_ ? "ValueError" : "TypeError");
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
        const Controls after{QColor(1, 2, 3), QColor(4, 5, 6), 6, 5, 100, 0};
        const Controls before{QColor(255, 0, 255, 128), QColor(255, 255, 0, 128), 1, 1, 50, 50};
        EXPECT_EQ(panel.ihc_color->getBackgroundColor(), c.fields_set > 0 ? after.ihc : before.ihc);
        EXPECT_EQ(panel.ohc_color->getBackgroundColor(), c.fields_set > 1 ? after.ohc : before.ohc);
        EXPECT_EQ(panel.ihc_stroke->value(), c.fields_set > 2 ? after.ihc_stroke : before.ihc_stroke);
        EXPECT_EQ(panel.ohc_stroke->value(), c.fields_set > 3 ? after.ohc_stroke : before.ohc_stroke);
        EXPECT_EQ(panel.ihc_transparency->value(), c.fields_set > 4 ? after.ihc_alpha : before.ihc_alpha);
        EXPECT_EQ(panel.ohc_transparency->value(), before.ohc_alpha);
        // One rebuild for each spin box that changed before the failure.
        EXPECT_EQ(spy.count(), std::max(0, c.fields_set - 2));
        if (spy.count() == 0) {
            EXPECT_EQ(panel.get_style_dict(), given);
        }
    }
    PaintPrefs panel;
    for (const Value& not_a_dict : {Value::array(), Value(nullptr), Value("style")}) {
        EXPECT_THROW(panel.set_style_dict(not_a_dict), orvan::TypeError);
        EXPECT_EQ(panel.get_style_dict().dump(), kDefault);
    }
}

TEST(PaintPrefs, ColourDialogAcceptedAndCancelled) {
    struct Case {
        const char* name;
        bool ihc;
        QColor answer;  // invalid: cancelled
    };
    const Case cases[] = {
        {"IHC accepted", true, QColor(1, 171, 255, 20)},
        {"OHC accepted", false, QColor(16, 32, 48)},
        {"IHC cancelled", true, QColor()},
        {"OHC cancelled", false, QColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintPrefs panel;
        QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
        std::vector<QColor> initials;
        dialogs::ScopedDialogHooks hooks;
        hooks.color = [&](const dialogs::ColorDialogRequest& r) {
            initials.push_back(r.initial);
            return c.answer;
        };
        hooks.install();
        OPressKnob* button = c.ihc ? panel.ihc_color : panel.ohc_color;
        const QColor before = button->getBackgroundColor();
        button->click();
        ASSERT_EQ(initials.size(), 1u);
        EXPECT_EQ(initials[0], before);
        if (c.answer.isValid()) {
            EXPECT_EQ(button->getBackgroundColor(), c.answer);
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spied(spy, 0)[c.ihc ? "ihc_color" : "ohc_color"],
                      c.ihc ? "#01abff" : "#102030");
            EXPECT_EQ(spied(spy, 0)[c.ihc ? "ohc_color" : "ihc_color"],
                      c.ihc ? "#ffff00" : "#ff00ff");
        } else {
            EXPECT_EQ(button->getBackgroundColor(), before);
            EXPECT_EQ(spy.count(), 0);
            EXPECT_EQ(panel.get_style_dict().dump(), kDefault);
        }
    }
}

TEST(PaintPrefs, FailingDialogDoesNotEscapeTheClick) {
    PaintPrefs panel;
    QSignalSpy spy(&panel, &PaintPrefs::renderStyleChanged);
    dialogs::ScopedDialogHooks hooks;
    hooks.color = [](const dialogs::ColorDialogRequest&) -> QColor {
        throw std::runtime_error("no display");
    };
    hooks.install();
    orvan::test::CapturedWarnings warnings;
    EXPECT_NO_THROW(panel.ohc_color->click());
    EXPECT_EQ(warnings.texts(), QStringList{"PaintPrefs OHC colour failed: no display"});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(panel.get_style_dict().dump(), kDefault);
}

TEST(PaintPrefs, PaintsNoStripes) {
    PaintPrefs panel;
    panel.resize(300, panel.sizeHint().height());
    const QImage img = panel.grab().toImage();
    const QColor background = panel.palette().color(panel.backgroundRole());
    EXPECT_EQ(img.pixelColor(1, 1).rgb(), background.rgb());
}

// Each spin box shows its two arrows on the panel background: the button halves are not a
// dark block, and each holds a small triangle in the text colour, pointing its way.
TEST(PaintPrefs, SpinBoxButtonsShowArrows) {
    PaintPrefs panel;
    panel.resize(300, panel.sizeHint().height());
    const QImage img = panel.grab().toImage();
    for (QSpinBox* box : {panel.ihc_transparency, panel.ihc_stroke, panel.ohc_transparency, panel.ohc_stroke}) {
        const QColor ink = box->palette().color(QPalette::WindowText);
        auto is_ink = [&](QColor c) {
            return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                       std::abs(c.blue() - ink.blue()) <
                   60;
        };
        QStyleOptionSpinBox opt;
        opt.initFrom(box);
        opt.rect = box->rect();
        opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp |
                          QStyle::SC_SpinBoxDown;
        opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        for (const bool up : {true, false}) {
            SCOPED_TRACE(std::string(box == panel.ihc_stroke || box == panel.ohc_stroke ? "stroke" : "alpha") +
                         (up ? " up" : " down"));
            const QStyle::SubControl part = up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
            const QRect half = box->style()->subControlRect(QStyle::CC_SpinBox, &opt, part, box)
                                   .translated(box->mapTo(&panel, QPoint(0, 0)));
            ASSERT_TRUE(img.rect().contains(half));
            // Ink pixels per row of the half, top to bottom, over the rows that hold any.
            std::vector<int> rows;
            int ink_pixels = 0;
            for (int y = half.top(); y <= half.bottom(); ++y) {
                int n = 0;
                for (int x = half.left(); x <= half.right(); ++x) n += is_ink(img.pixelColor(x, y));
                if (n > 0) rows.push_back(n);
                ink_pixels += n;
            }
            EXPECT_GT(ink_pixels, 0);
            EXPECT_LT(ink_pixels, half.width() * half.height() / 4);
            ASSERT_GE(rows.size(), 2u);
            if (up) {
                EXPECT_LT(rows.front(), rows.back());
            } else {
                EXPECT_GT(rows.front(), rows.back());
            }
        }
    }
}

}  // namespace
