// The render hint panel: initial choice, verdict table, emissions and the striped states.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <optional>
#include <set>
#include <string>

#include "orvan/core/platform.h"
#include "orvan/core/value.h"
#include "orvan/gui/paint_cues.h"

namespace {

using orvan::Value;
using orvan::gui::PaintCues;

const char* const kKeys[] = {"box", "diagnostic", "eval_region", "freq_region", "synapse"};

QCheckBox* box_for(PaintCues& p, int i) {
    QCheckBox* boxes[] = {p.box_hint, p.diag_hint, p.eval_region_hint, p.freq_region_hint,
                          p.synapse_hint};
    return boxes[i];
}

Value hint(bool b, bool d, bool e, bool f, bool s) {
    Value v = Value::object();
    v["box"] = b;
    v["diagnostic"] = d;
    v["eval_region"] = e;
    v["freq_region"] = f;
    v["synapse"] = s;
    return v;
}

Value spied(const QSignalSpy& spy, int i) { return spy.at(i).at(0).value<Value>(); }

bool same_rgb(const QColor& a, const QColor& b) {
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
}

struct MacOverride {
    explicit MacOverride(bool mac) { orvan::setMacOSOverride(mac); }
    ~MacOverride() { orvan::setMacOSOverride(std::nullopt); }
};

TEST(PaintCues, NewPanel) {
    MacOverride linux_like(false);
    PaintCues panel;
    QSignalSpy spy(&panel, &PaintCues::renderHintChanged);
    EXPECT_EQ(panel.parent(), nullptr);
    const char* texts[] = {"BOX", "DIAGNOSTIC", "EVAL REGION", "FREQ REGION", "SYNAPSE"};
    const bool checked[] = {true, false, true, true, true};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(box_for(panel, i)->text(), texts[i]);
        EXPECT_EQ(box_for(panel, i)->isChecked(), checked[i]);
        EXPECT_EQ(box_for(panel, i)->parent(), &panel);
    }
    const Value dict = panel._construct_render_hint_dict();
    EXPECT_EQ(dict.dump(),
              R"({"box":true,"diagnostic":false,"eval_region":true,"freq_region":true,"synapse":true})");
    EXPECT_FALSE(panel.warning());
    EXPECT_FALSE(panel.error());
    EXPECT_EQ(spy.count(), 0);

    auto* grid = qobject_cast<QGridLayout*>(panel.layout());
    ASSERT_NE(grid, nullptr);
    struct Cell {
        QCheckBox* box;
        int row, column;
    };
    for (const Cell& c : {Cell{panel.box_hint, 0, 0}, Cell{panel.synapse_hint, 0, 2},
                          Cell{panel.eval_region_hint, 1, 0}, Cell{panel.freq_region_hint, 1, 2},
                          Cell{panel.diag_hint, 2, 0}}) {
        SCOPED_TRACE(c.box->text().toStdString());
        int row = -1, column = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(c.box), &row, &column, &rs, &cs);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
    }
    EXPECT_EQ(grid->count(), 5);
    EXPECT_EQ(grid->contentsMargins(), QMargins(10, 10, 10, 10));
    EXPECT_EQ(panel.height(), 65);
    EXPECT_EQ(panel.minimumHeight(), 65);
    EXPECT_EQ(panel.maximumHeight(), 65);
    EXPECT_EQ(panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);

    const QString sheet = panel.styleSheet();
    EXPECT_EQ(sheet, PaintCues::_get_checkbox_style("rgba(114, 254, 0, 255)"));
    EXPECT_EQ(sheet,
              "QCheckBox {\n    font: 10px;\n}\n"
              "QCheckBox::indicator {\n    width: 8px;\n    height: 8px;\n"
              "    background-color: rgba(255,255,255,0);\n    border: 1px solid black;\n"
              "    border-radius: 0px;\n    margin: 3ex, 3ex, 0ex, 0ex;\n}\n"
              "QCheckBox::indicator::checked {\n    width: 8px;\n    height: 8px;\n"
              "    background-color: rgba(114, 254, 0, 255);\n    border: 1px solid black;\n"
              "    border-radius: 0px;\n    margin: 3ex, 3ex, 0ex, 0ex;\n}\n");
}

TEST(PaintCues, MacOSHeight) {
    MacOverride mac(true);
    PaintCues panel;
    EXPECT_EQ(panel.height(), 50);
    EXPECT_EQ(panel.maximumHeight(), 50);
}

// All 32 choices: the dictionary follows the boxes and the verdict has 3 / 26 / 3 cases.
TEST(PaintCues, VerdictOfEveryChoice) {
    enum Verdict { None, Warning, Error };
    // Bit i set: box i checked, in key order (b, d, e, f, s).
    const std::set<int> none = {0b11111, 0b11101, 0b11110};
    const std::set<int> error = {0b00000, 0b00001, 0b00010};
    PaintCues panel;
    int counts[3] = {0, 0, 0};
    for (int mask = 0; mask < 32; ++mask) {
        SCOPED_TRACE(mask);
        bool on[5];
        for (int i = 0; i < 5; ++i) {
            on[i] = (mask >> i) & 1;
            box_for(panel, i)->setChecked(on[i]);
        }
        const Value dict = panel._construct_render_hint_dict();
        EXPECT_EQ(dict, hint(on[0], on[1], on[2], on[3], on[4]));
        int k = 0;
        for (const auto& [key, value] : dict.items()) EXPECT_EQ(key, kKeys[k++]);
        const Verdict expected = none.count(mask) ? None : error.count(mask) ? Error : Warning;
        const Verdict got = panel.error() ? Error : panel.warning() ? Warning : None;
        EXPECT_FALSE(panel.warning() && panel.error());
        EXPECT_EQ(got, expected);
        ++counts[got];
    }
    EXPECT_EQ(counts[None], 3);
    EXPECT_EQ(counts[Warning], 26);
    EXPECT_EQ(counts[Error], 3);
}

TEST(PaintCues, ClickOnSynapsePaintsWarningFrame) {
    PaintCues panel;
    panel.resize(300, 65);
    QSignalSpy spy(&panel, &PaintCues::renderHintChanged);
    panel.synapse_hint->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spied(spy, 0), hint(true, false, true, true, false));
    EXPECT_TRUE(panel.warning());
    EXPECT_FALSE(panel.error());

    const QImage img = panel.grab().toImage();
    const QColor orange(247, 83, 20), grey(200, 200, 200);
    // The 3 px frame holds only the two stripe colours, both of them.
    int n_orange = 0, n_grey = 0, other = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (x >= 3 && y >= 3 && x < img.width() - 3 && y < img.height() - 3) continue;
            const QColor c = img.pixelColor(x, y);
            same_rgb(c, orange) ? ++n_orange : same_rgb(c, grey) ? ++n_grey : ++other;
        }
    EXPECT_EQ(other, 0);
    EXPECT_GT(n_orange, 50);
    EXPECT_GT(n_grey, 50);
    const QColor at11 = img.pixelColor(1, 1);
    EXPECT_TRUE(same_rgb(at11, orange) || same_rgb(at11, grey));
    // Inside the frame, away from the boxes: the panel's own background.
    const QColor background = panel.palette().color(panel.backgroundRole());
    for (const QPoint p : {QPoint(5, 5), QPoint(295, 5), QPoint(5, 59), QPoint(295, 59)})
        EXPECT_TRUE(same_rgb(img.pixelColor(p), background)) << p.x() << "," << p.y();
}

// The stripe field ends about 3490 px to the right along the top edge.
TEST(PaintCues, StripesEndOnVeryWidePanels) {
    PaintCues panel;
    panel.resize(3600, 65);
    panel.synapse_hint->click();
    const QImage img = panel.grab().toImage();
    const QColor background = panel.palette().color(panel.backgroundRole());
    const QColor orange(247, 83, 20), grey(200, 200, 200);
    for (int x : {1, 1000, 3470}) {
        const QColor c = img.pixelColor(x, 1);
        EXPECT_TRUE(same_rgb(c, orange) || same_rgb(c, grey)) << x;
    }
    EXPECT_TRUE(same_rgb(img.pixelColor(3595, 1), background));
}

TEST(PaintCues, ErrorTintsWholePanelRed) {
    PaintCues panel;
    panel.resize(300, 65);
    const QColor background = panel.palette().color(panel.backgroundRole());
    const QImage before = panel.grab().toImage();
    EXPECT_TRUE(same_rgb(before.pixelColor(1, 1), background));
    EXPECT_TRUE(same_rgb(before.pixelColor(5, 5), background));

    for (QCheckBox* box : {panel.eval_region_hint, panel.freq_region_hint, panel.synapse_hint})
        box->setChecked(false);
    QSignalSpy spy(&panel, &PaintCues::renderHintChanged);
    panel.box_hint->click();  // BOX off too: nothing left
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spied(spy, 0), hint(false, false, false, false, false));
    EXPECT_TRUE(panel.error());
    EXPECT_FALSE(panel.warning());

    const QImage img = panel.grab().toImage();
    // No inner fill: stripes everywhere, red ones and lighter ones, none opaque.
    int reddish = 0, lighter = 0;
    for (const QPoint p : {QPoint(1, 1), QPoint(5, 5), QPoint(150, 32), QPoint(295, 59)}) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        EXPECT_FALSE(same_rgb(img.pixelColor(p), background));
    }
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < 8; ++x) {  // a strip at the left, clear of the boxes
            const QColor c = img.pixelColor(x, y);
            EXPECT_NE(c.green(), 0);  // translucent: never pure red
            if (c.red() > c.green() + 20) ++reddish;
            if (c.green() > background.green() && c.green() == c.red()) ++lighter;
        }
    EXPECT_GT(reddish, 100);
    EXPECT_GT(lighter, 100);
}

TEST(PaintCues, DiagnosticClickKeepsVerdictNone) {
    PaintCues panel;
    QSignalSpy spy(&panel, &PaintCues::renderHintChanged);
    panel.diag_hint->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spied(spy, 0), hint(true, true, true, true, true));
    EXPECT_FALSE(panel.warning());
    EXPECT_FALSE(panel.error());
}

TEST(PaintCues, ProgramChangesWaitForEmit) {
    PaintCues panel;
    QSignalSpy spy(&panel, &PaintCues::renderHintChanged);
    panel.synapse_hint->setChecked(false);
    panel.box_hint->setCheckState(Qt::Unchecked);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(panel.warning());
    panel.resize(200, 65);
    EXPECT_TRUE(same_rgb(panel.grab().toImage().pixelColor(1, 1),
                         panel.palette().color(panel.backgroundRole())));

    panel.emit_render_hint_dict();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spied(spy, 0), hint(false, false, true, true, false));
    EXPECT_TRUE(panel.warning());
    // A receiver's copy is its own: a later emission is built afresh.
    Value mine = spied(spy, 0);
    mine["box"] = true;
    panel.emit_render_hint_dict();
    EXPECT_EQ(spied(spy, 1), hint(false, false, true, true, false));
}

}  // namespace
