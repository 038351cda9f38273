// The shared push button: generated sheet, luminance rule, enabled-state timing, looks
// and the painted hazard frame.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QSizePolicy>

#include "orvan/widgets/press_knob.h"

namespace {

const QString kSel(24, QLatin1Char(' '));
const QString kDecl(28, QLatin1Char(' '));

QString expected_sheet(const QString& background, const QString& width, const QString& color,
                       const QString& text, const QString& pressed_background) {
    auto line = [](const QString& p, const QString& v) { return kDecl + p + ": " + v + ";\n"; };
    return "\n" + kSel + "OPressKnob {\n" + line("background-color", background) +
           line("border-style", "outset") + line("border-width", width) +
           line("border-color", color) + line("font", "bold") + line("color", text) +
           line("margin", "0px") + kDecl + "}\n" + kSel + "OPressKnob:pressed {\n" +
           line("background-color", pressed_background) + line("border-style", "outset") +
           line("border-width", "2px") + line("border-color", "black") + line("margin", "0px") +
           line("padding", "2px") + kDecl + "}\n" + kSel;
}

TEST(PressKnob, NewButtonHasExactSheetAndDefaults) {
    OPressKnob knob("OK");
    EXPECT_EQ(knob.metaObject()->className(), QByteArray("OPressKnob"));
    EXPECT_EQ(knob.text(), "OK");
    EXPECT_EQ(knob.styleSheet(), expected_sheet("rgba(255, 255, 255, 255)", "1px", "black",
                                                "black", "rgba(200,200,200,255)"));
    // Byte-level layout check independent of the helper above.
    EXPECT_TRUE(knob.styleSheet().startsWith("\n                        OPressKnob {\n"
                                             "                            background-color: "));
    EXPECT_TRUE(knob.styleSheet().endsWith("padding: 2px;\n                            }\n"
                                           "                        "));
    EXPECT_EQ(knob.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(knob.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_FALSE(knob.warning_button);
    EXPECT_FALSE(knob.danger_button);
    EXPECT_EQ(knob.popup_message, "Warning! This action cannot be undone.");
    EXPECT_EQ(knob.warn_on, "danger");
    EXPECT_EQ(knob.getBackgroundColor(), QColor(255, 255, 255));
    EXPECT_EQ(knob._default_background_color, QColor(255, 255, 255));
}

TEST(PressKnob, LuminanceRuleTable) {
    struct Case {
        int r, g, b;
        bool black;
        const char* text;
    };
    const Case cases[] = {
        {186, 186, 186, false, "white"},  // exactly 186.0: not strictly greater
        {187, 187, 187, true, "black"},
        {255, 0, 0, false, "white"},
        {240, 200, 43, true, "black"},
        {0, 0, 0, false, "white"},
        {255, 255, 255, true, "black"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_EQ(OPressKnob::is_black_text_visible(c.r, c.g, c.b), c.black);
        OPressKnob knob("x");
        knob.setBackgroundColor(QColor(c.r, c.g, c.b));
        const QString bg = QString("rgba(%1, %2, %3, 255)").arg(c.r).arg(c.g).arg(c.b);
        EXPECT_EQ(knob.styleSheet(),
                  expected_sheet(bg, "1px", "black", c.text, "rgba(200,200,200,255)"));
    }
}

TEST(PressKnob, ColourAlphaIsIgnoredAndResetRestoresWhite) {
    OPressKnob knob("x");
    knob.setBorder("1px 3px 1px 1px", "black rgb(1,2,3) red blue");
    knob.setWarningButton(true);
    knob.setBackgroundColor(QColor(10, 20, 30, 7));
    EXPECT_EQ(knob.getBackgroundColor(), QColor(10, 20, 30, 7));
    EXPECT_EQ(knob.styleSheet(), expected_sheet("rgba(10, 20, 30, 0)", "1px 3px 1px 1px",
                                                "black rgb(1,2,3) red blue", "white",
                                                "rgba(200,200,200,0)"));
    knob.resetBackgroundColor();
    EXPECT_EQ(knob.getBackgroundColor(), QColor(255, 255, 255));
    EXPECT_TRUE(knob.warning_button);
    EXPECT_EQ(knob.border_width, "1px 3px 1px 1px");
    EXPECT_EQ(knob.styleSheet(), expected_sheet("rgba(255, 255, 255, 0)", "1px 3px 1px 1px",
                                                "black rgb(1,2,3) red blue", "black",
                                                "rgba(200,200,200,0)"));
}

TEST(PressKnob, DisabledTextColourFollowsStateBeforeTheCall) {
    const QString enabled_sheet = expected_sheet("rgba(255, 255, 255, 255)", "1px", "black",
                                                 "black", "rgba(200,200,200,255)");
    const QString disabled_sheet = expected_sheet("rgba(255, 255, 255, 255)", "1px", "black",
                                                  "rgba(0,0,0,100)", "rgba(200,200,200,255)");
    {
        OPressKnob knob("x");
        knob.setDisabled(true);  // restyles while still enabled
        EXPECT_FALSE(knob.isEnabled());
        EXPECT_EQ(knob.styleSheet(), enabled_sheet);
    }
    {
        OPressKnob knob("x");
        knob.setEnabled(false);  // no restyle
        EXPECT_EQ(knob.styleSheet(), enabled_sheet);
        knob.setDisabled(true);
        EXPECT_EQ(knob.styleSheet(), disabled_sheet);
        // And back: setEnabled(true) then setDisabled(false).
        knob.setEnabled(true);
        knob.setDisabled(false);
        EXPECT_TRUE(knob.isEnabled());
        EXPECT_EQ(knob.styleSheet(), enabled_sheet);
    }
    {
        // Through a base pointer the hiding slot is bypassed: no restyle.
        OPressKnob knob("x");
        knob.setEnabled(false);
        static_cast<QWidget&>(knob).setDisabled(true);
        EXPECT_EQ(knob.styleSheet(), enabled_sheet);
    }
}

TEST(PressKnob, LookTransitions) {
    struct Step {
        const char* call;
        bool value;
        bool warning, danger;
    };
    const Step steps[] = {
        {"warning", true, true, false}, {"danger", true, false, true},
        {"warning", false, false, false}, {"danger", true, false, true},
        {"danger", false, false, false}, {"warning", true, true, false},
        {"danger", false, false, false},
    };
    OPressKnob knob("x");
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.call << "(" << s.value << ")");
        OPressKnob* returned = QByteArray(s.call) == "warning" ? knob.setWarningButton(s.value)
                                                               : knob.setDangerButton(s.value);
        EXPECT_EQ(returned, &knob);
        EXPECT_EQ(knob.warning_button, s.warning);
        EXPECT_EQ(knob.danger_button, s.danger);
        const QString alpha = (s.warning || s.danger) ? "0" : "255";
        EXPECT_TRUE(knob.styleSheet().contains("rgba(255, 255, 255, " + alpha + ");"));
        EXPECT_TRUE(knob.styleSheet().contains("rgba(200,200,200," + alpha + ");"));
    }
}

TEST(PressKnob, CallerSheetStaysUntilNextSetter) {
    OPressKnob knob("x");
    knob.setWarningButton(true);
    knob.setStyleSheet("OPressKnob { color: red; }");
    EXPECT_EQ(knob.styleSheet(), "OPressKnob { color: red; }");
    knob.setBorder("2px", "blue");
    EXPECT_EQ(knob.styleSheet(), expected_sheet("rgba(255, 255, 255, 0)", "2px", "blue",
                                                "black", "rgba(200,200,200,0)"));
}

bool is_colour(QRgb px, const QColor& c) {
    return qRed(px) == c.red() && qGreen(px) == c.green() && qBlue(px) == c.blue();
}

// Pixels of a hazard button: the frame around the panel (inside the 1 px sheet border)
// holds only the two stripe colours, both of them; the panel QRectF(3, 3, w - 6, h - 6)
// with its one-pixel outline covers x 3..w-3 and y 3..h-3 in white.
TEST(PressKnob, HazardLooksPaintStripedFrameAroundWhitePanel) {
    struct Case {
        const char* name;
        bool warning;
        QColor a, b;
    };
    const Case cases[] = {
        {"warning", true, QColor(240, 200, 43), QColor(0, 0, 0)},
        {"danger", false, QColor(255, 0, 0), QColor(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OPressKnob knob("");  // no text, so the panel is plain
        if (c.warning)
            knob.setWarningButton(true);
        else
            knob.setDangerButton(true);
        knob.resize(120, 40);
        const QImage img = knob.grab().toImage();
        ASSERT_EQ(img.size(), QSize(120, 40));
        int count_a = 0, count_b = 0, other = 0;
        for (int y = 1; y < 39; ++y) {
            for (int x = 1; x < 119; ++x) {
                const bool frame = x < 3 || y < 3 || x > 117 || y > 37;
                if (!frame) continue;
                const QRgb px = img.pixel(x, y);
                if (is_colour(px, c.a))
                    ++count_a;
                else if (is_colour(px, c.b))
                    ++count_b;
                else
                    ++other;
            }
        }
        EXPECT_EQ(other, 0);
        EXPECT_GT(count_a, 20);
        EXPECT_GT(count_b, 20);
        for (int y = 3; y <= 37; ++y)
            for (int x = 3; x <= 117; ++x)
                ASSERT_TRUE(is_colour(img.pixel(x, y), QColor(255, 255, 255)))
                    << "panel pixel " << x << "," << y;
    }
}

TEST(PressKnob, NormalLookPaintsNoStripes) {
    OPressKnob knob("");
    knob.setBackgroundColor(QColor(0, 0, 255));
    knob.resize(60, 30);
    const QImage img = knob.grab().toImage();
    EXPECT_TRUE(is_colour(img.pixel(2, 2), QColor(0, 0, 255)));
    EXPECT_TRUE(is_colour(img.pixel(30, 15), QColor(0, 0, 255)));
}

}  // namespace
