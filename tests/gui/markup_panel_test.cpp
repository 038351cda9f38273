// The tool panel: layout, group borders, click and key highlighting, platform margins.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "orvan/core/platform.h"
#include "orvan/gui/colors.h"
#include "orvan/gui/markup_panel.h"

namespace {

using orvan::gui::MarkupPanel;
namespace colors = orvan::gui;

using Knob = OPressKnob* MarkupPanel::*;
using Highlighter = void (MarkupPanel::*)();

// The fourteen buttons that carry a group border, with their group key and border colour.
struct ToolButton {
    const char* name;
    Knob knob;
    const char* group;
    QColor border;
};
const std::vector<ToolButton>& tool_buttons() {
    static const std::vector<ToolButton> rows = {
        {"MOVE", &MarkupPanel::set_move_mode_button, "Navigate", colors::BLACK},
        {"cell SELECT", &MarkupPanel::select_cell, "Cell", colors::RED},
        {"cell DRAW", &MarkupPanel::draw_cell, "Cell", colors::RED},
        {"cell EDIT", &MarkupPanel::edit_cell, "Cell", colors::RED},
        {"eval DRAW", &MarkupPanel::draw_eval_region, "Eval", colors::ORANGE},
        {"eval EDIT", &MarkupPanel::edit_eval_region, "Eval", colors::ORANGE},
        {"eval CLEAR", &MarkupPanel::clear_eval_region, "Eval", colors::ORANGE},
        {"synapse SELECT", &MarkupPanel::select_synapse, "Synapse", colors::BLUE},
        {"synapse DRAW", &MarkupPanel::draw_synapse, "Synapse", colors::BLUE},
        {"synapse EDIT", &MarkupPanel::edit_synapse, "Synapse", colors::BLUE},
        {"freq DRAW", &MarkupPanel::draw_freq_region, "Frequency", colors::GREEN},
        {"freq EDIT", &MarkupPanel::edit_freq_region, "Frequency", colors::GREEN},
        {"freq SWITCH", &MarkupPanel::switch_freq_region, "Frequency", colors::GREEN},
        {"freq CLEAR", &MarkupPanel::clear_freq_region, "Frequency", colors::GREEN},
    };
    return rows;
}

const QColor kWhite(255, 255, 255);

bool same_rgb(const QColor& a, const QColor& b) {
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
}

// The one coloured tool button (none when all are white); fails on two.
OPressKnob* coloured_button(MarkupPanel& panel) {
    OPressKnob* found = nullptr;
    for (const ToolButton& row : tool_buttons()) {
        OPressKnob* b = panel.*row.knob;
        if (same_rgb(b->getBackgroundColor(), kWhite)) continue;
        EXPECT_EQ(found, nullptr) << "two coloured buttons, second " << row.name;
        found = b;
    }
    return found;
}

QString group_sheet(const char* background, int margin_top) {
    return QString(
               "QGroupBox {\n"
               "    background-color: %1;\n"
               "    border: 0px solid black;\n"
               "    margin-top: %2ex; /* leave space at the top for the title */\n"
               "    font-size: 10px;\n"
               "    border-radius: 0px;\n"
               "}\n"
               "QGroupBox::title {\n"
               "    subcontrol-origin: margin;\n"
               "    padding: 0 3px;\n"
               "}\n")
        .arg(background)
        .arg(margin_top);
}

std::vector<QGroupBox*> groups_in_order(MarkupPanel& p) {
    return {p.move_group, p.cell_group, p.synapse_region_group, p.eval_region_group,
            p.freq_region_group};
}

struct MacOverride {
    explicit MacOverride(bool mac) { orvan::setMacOSOverride(mac); }
    ~MacOverride() { orvan::setMacOSOverride(std::nullopt); }
};

TEST(MarkupPanel, NewPanelLayout) {
    MacOverride linux_like(false);
    MarkupPanel panel;
    EXPECT_EQ(panel.parent(), nullptr);
    EXPECT_EQ(panel.BUTTON_SIZE, QSize(75, 18));
    EXPECT_EQ(panel.selected_group(), std::nullopt);
    EXPECT_EQ(panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);

    // Main layout: 10 px spacing, the five groups (Synapse above Eval Region), a stretch.
    auto* main = qobject_cast<QVBoxLayout*>(panel.layout());
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->count(), 7);
    ASSERT_NE(main->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(main->itemAt(0)->spacerItem()->sizeHint().height(), 10);
    const auto groups = groups_in_order(panel);
    const char* titles[] = {"Navigate", "Cell", "Synapse", "Eval Region", "Frequency"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(main->itemAt(i + 1)->widget(), groups[i]);
        EXPECT_EQ(groups[i]->title(), titles[i]);
        EXPECT_EQ(groups[i]->parent(), &panel);
        EXPECT_EQ(groups[i]->styleSheet(), group_sheet("None", 6));
    }
    ASSERT_NE(main->itemAt(6)->spacerItem(), nullptr);
    EXPECT_EQ(main->stretch(6), 10);
    EXPECT_EQ(main->alignment(), Qt::AlignCenter | Qt::AlignTop);
    EXPECT_EQ(main->contentsMargins(), QMargins(15, 10, 15, 1));

    // Group layouts: items top to bottom, spacing, alignment.
    struct GroupCase {
        QVBoxLayout* layout;
        std::vector<QWidget*> items;
        int spacing;
        Qt::Alignment alignment;
    };
    const GroupCase cases[] = {
        {panel.move_group_layout,
         {panel.set_move_mode_button, panel.zoom_in_button, panel.zoom_out_button,
          panel.reset_view_button},
         1, Qt::AlignCenter | Qt::AlignTop},
        {panel.cell_group_layout,
         {panel.select_cell, panel.draw_cell, panel.edit_cell, panel.celltype_combobox},
         2, Qt::AlignCenter | Qt::AlignTop},
        {panel.synapse_region_layout,
         {panel.select_synapse, panel.draw_synapse, panel.edit_synapse},
         2, Qt::AlignCenter | Qt::AlignTop},
        {panel.eval_region_layout,
         {panel.draw_eval_region, panel.edit_eval_region, panel.clear_eval_region},
         2, Qt::AlignCenter | Qt::AlignTop},
        {panel.freq_region_layout,
         {panel.draw_freq_region, panel.edit_freq_region, panel.switch_freq_region,
          panel.clear_freq_region},
         2, Qt::AlignRight | Qt::AlignTop},
    };
    for (int g = 0; g < 5; ++g) {
        SCOPED_TRACE(titles[g]);
        const GroupCase& c = cases[g];
        EXPECT_EQ(groups[g]->layout(), c.layout);
        ASSERT_EQ(c.layout->count(), int(c.items.size()));
        for (int i = 0; i < c.layout->count(); ++i) EXPECT_EQ(c.layout->itemAt(i)->widget(), c.items[i]);
        EXPECT_EQ(c.layout->spacing(), c.spacing);
        EXPECT_EQ(c.layout->alignment(), c.alignment);
        EXPECT_EQ(c.layout->contentsMargins(), QMargins(1, 1, 1, 1));
    }

    // Texts and sizes: only the zoom buttons and RESET are fixed.
    struct ButtonCase {
        OPressKnob* button;
        const char* text;
        bool fixed;
        bool warning;
    };
    const ButtonCase buttons[] = {
        {panel.set_move_mode_button, "MOVE", false, false},
        {panel.zoom_in_button, "ZOOM +", true, false},
        {panel.zoom_out_button, "ZOOM -", true, false},
        {panel.reset_view_button, "RESET", true, false},
        {panel.select_cell, "SELECT", false, false},
        {panel.draw_cell, "DRAW", false, false},
        {panel.edit_cell, "EDIT", false, false},
        {panel.select_synapse, "SELECT", false, false},
        {panel.draw_synapse, "DRAW", false, false},
        {panel.edit_synapse, "EDIT", false, false},
        {panel.draw_eval_region, "DRAW", false, false},
        {panel.edit_eval_region, "EDIT", false, false},
        {panel.clear_eval_region, "CLEAR", false, true},
        {panel.draw_freq_region, "DRAW", false, false},
        {panel.edit_freq_region, "EDIT", false, false},
        {panel.switch_freq_region, "SWITCH", false, false},
        {panel.clear_freq_region, "CLEAR", false, true},
    };
    panel.resize(300, panel.sizeHint().height());
    panel.show();
    for (const ButtonCase& b : buttons) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->minimumSize(), QSize(75, 18));
        EXPECT_EQ(b.button->maximumSize(), b.fixed ? QSize(75, 18) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        if (b.fixed) {
            EXPECT_EQ(b.button->size(), QSize(75, 18));
        }
        EXPECT_GE(b.button->width(), 75);
        EXPECT_GE(b.button->height(), 18);
        EXPECT_EQ(b.button->warning_button, b.warning);
        EXPECT_EQ(b.button->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    }
    // Frequency buttons sit at the right of their box, the others in the centre.
    const QRect draw_freq = panel.draw_freq_region->geometry();
    EXPECT_EQ(draw_freq.right(), panel.freq_region_group->contentsRect().right() - 1);
    const QRect draw_cell = panel.draw_cell->geometry();
    const int cell_mid = panel.cell_group->contentsRect().center().x();
    EXPECT_LE(std::abs(draw_cell.center().x() - cell_mid), 1);

    ASSERT_EQ(panel.celltype_combobox->count(), 2);
    EXPECT_EQ(panel.celltype_combobox->itemText(0), "IHC");
    EXPECT_EQ(panel.celltype_combobox->itemText(1), "OHC");
    EXPECT_EQ(panel.celltype_combobox->currentIndex(), 0);

    // Group borders on the fourteen tool buttons; the zoom buttons and RESET keep theirs.
    for (const ToolButton& row : tool_buttons()) {
        SCOPED_TRACE(row.name);
        OPressKnob* b = panel.*row.knob;
        EXPECT_EQ(b->border_width, "1px 3px 1px 1px");
        EXPECT_EQ(b->border_color, QString("black rgb(%1, %2, %3) black black ")
                                       .arg(row.border.red())
                                       .arg(row.border.green())
                                       .arg(row.border.blue()));
    }
    for (OPressKnob* b : {panel.zoom_in_button, panel.zoom_out_button, panel.reset_view_button}) {
        EXPECT_EQ(b->border_width, "1px");
        EXPECT_EQ(b->border_color, "black");
    }
    EXPECT_EQ(coloured_button(panel), panel.set_move_mode_button);
    EXPECT_TRUE(same_rgb(panel.set_move_mode_button->getBackgroundColor(), colors::GRAY));
}

TEST(MarkupPanel, BorderTextEndsInOneSpace) {
    MarkupPanel panel;
    const auto [width, color] = panel._get_button_borders(QColor(78, 175, 74, 3));
    EXPECT_EQ(width, "1px 3px 1px 1px");
    EXPECT_EQ(color, "black rgb(78, 175, 74) black black ");
}

// A click on each of the eleven wired buttons colours exactly that button, in the sheet
// and on screen; focus and group styles stay.
TEST(MarkupPanel, ClickColoursExactlyThatButton) {
    struct Case {
        const char* name;
        Knob knob;
        QColor colour;
    };
    const Case cases[] = {
        {"MOVE", &MarkupPanel::set_move_mode_button, colors::GRAY},
        {"cell SELECT", &MarkupPanel::select_cell, colors::RED},
        {"cell DRAW", &MarkupPanel::draw_cell, colors::RED},
        {"cell EDIT", &MarkupPanel::edit_cell, colors::RED},
        {"synapse SELECT", &MarkupPanel::select_synapse, colors::BLUE},
        {"synapse DRAW", &MarkupPanel::draw_synapse, colors::BLUE},
        {"synapse EDIT", &MarkupPanel::edit_synapse, colors::BLUE},
        {"eval DRAW", &MarkupPanel::draw_eval_region, colors::ORANGE},
        {"eval EDIT", &MarkupPanel::edit_eval_region, colors::ORANGE},
        {"freq DRAW", &MarkupPanel::draw_freq_region, colors::GREEN},
        {"freq EDIT", &MarkupPanel::edit_freq_region, colors::GREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkupPanel panel;
        panel.show();
        panel.highlight_subdomain("Synapse");
        // Start from another coloured tool so the reset is visible.
        panel.highlight_button("S");
        OPressKnob* b = panel.*c.knob;
        b->click();
        EXPECT_EQ(coloured_button(panel), b);
        EXPECT_EQ(b->getBackgroundColor(), c.colour);
        const QImage img = b->grab().toImage();
        EXPECT_TRUE(same_rgb(img.pixelColor(3, 3), c.colour)) << img.pixelColor(3, 3).name().toStdString();
        EXPECT_EQ(panel.selected_group(), "Synapse");
        EXPECT_EQ(panel.synapse_region_group->styleSheet(), group_sheet("darkgray", 6));
    }
}

TEST(MarkupPanel, UnwiredButtonsAndComboChangeNothing) {
    MarkupPanel panel;
    panel.draw_cell->click();
    const QString sheet = panel.draw_cell->styleSheet();
    for (OPressKnob* b : {panel.zoom_in_button, panel.zoom_out_button, panel.reset_view_button,
                          panel.switch_freq_region, panel.clear_eval_region, panel.clear_freq_region}) {
        SCOPED_TRACE(b->text().toStdString());
        b->click();
        EXPECT_EQ(coloured_button(panel), panel.draw_cell);
        EXPECT_EQ(panel.draw_cell->styleSheet(), sheet);
        EXPECT_TRUE(same_rgb(b->getBackgroundColor(), kWhite));
    }
    panel.celltype_combobox->setCurrentIndex(1);
    EXPECT_EQ(coloured_button(panel), panel.draw_cell);
    EXPECT_EQ(panel.selected_group(), std::nullopt);
}

// highlight_button by focused group and letter; keys are exact and case-sensitive.
TEST(MarkupPanel, KeyLetterTable) {
    struct Case {
        const char* group;
        const char* letter;
        Knob expected;  // nullptr: every tool button white
        QColor colour;
    };
    const Case cases[] = {
        {"Cell", "S", &MarkupPanel::select_cell, colors::RED},
        {"Cell", "D", &MarkupPanel::draw_cell, colors::RED},
        {"Cell", "E", &MarkupPanel::edit_cell, colors::RED},
        {"Cell", "M", nullptr, {}},
        {"Cell", "d", nullptr, {}},
        {"Eval", "S", nullptr, {}},
        {"Eval", "D", &MarkupPanel::draw_eval_region, colors::ORANGE},
        {"Eval", "E", &MarkupPanel::edit_eval_region, colors::ORANGE},
        {"Synapse", "S", &MarkupPanel::select_synapse, colors::BLUE},
        {"Synapse", "D", &MarkupPanel::draw_synapse, colors::BLUE},
        {"Synapse", "E", &MarkupPanel::edit_synapse, colors::BLUE},
        {"Frequency", "S", nullptr, {}},
        {"Frequency", "D", &MarkupPanel::draw_freq_region, colors::GREEN},
        {"Frequency", "E", &MarkupPanel::edit_freq_region, colors::GREEN},
        {"Navigate", "M", &MarkupPanel::set_move_mode_button, colors::GRAY},
        {"Navigate", "D", nullptr, {}},
        {"Navigate", "MOVE", nullptr, {}},
        {"Navigate", "", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.group << "/" << c.letter);
        MarkupPanel panel;
        panel.highlight_subdomain(c.group);
        ASSERT_EQ(panel.selected_group(), c.group);
        panel.highlight_button(c.letter);
        if (c.expected) {
            EXPECT_EQ(coloured_button(panel), panel.*c.expected);
            EXPECT_EQ((panel.*c.expected)->getBackgroundColor(), c.colour);
        } else {
            EXPECT_EQ(coloured_button(panel), nullptr);  // MOVE loses its grey too
        }
        EXPECT_EQ(panel.selected_group(), c.group);
    }
}

TEST(MarkupPanel, NoFocusedGroupIgnoresLetters) {
    MarkupPanel panel;
    panel.highlight_button("M");
    EXPECT_EQ(coloured_button(panel), panel.set_move_mode_button);
    // After a reset the tool colour stays and letters do nothing until a group is focused.
    panel.highlight_subdomain("Cell");
    panel.highlight_button("E");
    panel.reset_subdomain_style();
    EXPECT_EQ(panel.selected_group(), std::nullopt);
    for (QGroupBox* box : groups_in_order(panel)) EXPECT_EQ(box->styleSheet(), group_sheet("None", 6));
    EXPECT_EQ(coloured_button(panel), panel.edit_cell);
    panel.highlight_button("S");
    EXPECT_EQ(coloured_button(panel), panel.edit_cell);
}

TEST(MarkupPanel, EarlierFocusedBoxStaysDarkAndUnknownKeysChangeNothing) {
    MarkupPanel panel;
    panel.show();
    panel.highlight_subdomain("Cell");
    panel.highlight_subdomain("Eval");
    EXPECT_EQ(panel.selected_group(), "Eval");
    EXPECT_EQ(panel.cell_group->styleSheet(), group_sheet("darkgray", 6));
    EXPECT_EQ(panel.eval_region_group->styleSheet(), group_sheet("darkgray", 6));
    for (QGroupBox* box : {panel.move_group, panel.synapse_region_group, panel.freq_region_group})
        EXPECT_EQ(box->styleSheet(), group_sheet("None", 6));
    // On screen: the 1 px layout margin beside a button shows the box's background.
    const QImage img = panel.grab().toImage();
    auto beside_first_button = [&](QGroupBox* box) {
        const QWidget* first = box->layout()->itemAt(0)->widget();
        return img.pixelColor(box->mapTo(&panel, QPoint(0, first->geometry().center().y())));
    };
    EXPECT_TRUE(same_rgb(beside_first_button(panel.eval_region_group), QColor("darkgray")));
    EXPECT_TRUE(same_rgb(beside_first_button(panel.cell_group), QColor("darkgray")));
    EXPECT_FALSE(same_rgb(beside_first_button(panel.move_group), QColor("darkgray")));
    panel.highlight_button("D");
    EXPECT_EQ(coloured_button(panel), panel.draw_eval_region);
    EXPECT_EQ(panel.draw_eval_region->getBackgroundColor(), colors::ORANGE);

    for (const char* key : {"Eval Region", "cell", "", "Navigate "}) {
        SCOPED_TRACE(key);
        panel.highlight_subdomain(key);
        EXPECT_EQ(panel.selected_group(), "Eval");
        EXPECT_EQ(panel.move_group->styleSheet(), group_sheet("None", 6));
        EXPECT_EQ(panel.synapse_region_group->styleSheet(), group_sheet("None", 6));
        EXPECT_EQ(panel.freq_region_group->styleSheet(), group_sheet("None", 6));
    }
}

TEST(MarkupPanel, DisabledPanelKeepsFocusButLettersStillAct) {
    MarkupPanel panel;
    panel.highlight_subdomain("Synapse");
    panel.setEnabled(false);
    panel.highlight_subdomain("Cell");
    EXPECT_EQ(panel.selected_group(), "Synapse");
    EXPECT_EQ(panel.cell_group->styleSheet(), group_sheet("None", 6));
    panel.highlight_button("D");
    EXPECT_EQ(coloured_button(panel), panel.draw_synapse);
    // Tool highlighters ignore the enabled state and the focus.
    panel.highlight_edit_freq_region();
    EXPECT_EQ(coloured_button(panel), panel.edit_freq_region);
    EXPECT_EQ(panel.selected_group(), "Synapse");
}

TEST(MarkupPanel, MacOSMargins) {
    struct Case {
        bool mac;
        int side;
        int margin_top;
    };
    for (const Case& c : {Case{true, 12, 3}, Case{false, 15, 6}}) {
        SCOPED_TRACE(c.mac ? "macos" : "other");
        MacOverride forced(c.mac);
        MarkupPanel panel;
        EXPECT_EQ(panel.layout()->contentsMargins(), QMargins(c.side, 10, c.side, 1));
        for (QGroupBox* box : groups_in_order(panel))
            EXPECT_EQ(box->styleSheet(), group_sheet("None", c.margin_top));
        panel.highlight_subdomain("Frequency");
        EXPECT_EQ(panel.freq_region_group->styleSheet(), group_sheet("darkgray", c.margin_top));
    }
}

TEST(MarkupPanel, FixedHeightUnderTallParent) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    auto* panel = new MarkupPanel();
    layout->addWidget(panel);
    parent.resize(300, 2000);
    parent.show();
    EXPECT_EQ(panel->height(), panel->sizeHint().height());
    EXPECT_LT(panel->height(), 1000);
    EXPECT_EQ(panel->zoom_in_button->size(), QSize(75, 18));
}

}  // namespace
