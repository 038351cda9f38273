#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/gui/soma_card.h"
#include "outline_fixtures.h"

using namespace outline_fixtures;
using orvan::gui::SomaCardWidget;

namespace {

// What the strip shows: labels, toggle and the two SET ALL buttons.
struct Display {
    std::string top, bottom;
    bool bottom_shown;
    std::string toggle;
    bool toggle_shown, set_all_shown;
    bool operator==(const Display&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Display& d) {
    return os << "{" << d.top << " | " << d.bottom << " " << d.bottom_shown << " | " << d.toggle << " "
              << d.toggle_shown << " " << d.set_all_shown << "}";
}

Display shown(const SomaCardWidget& w) {
    EXPECT_EQ(w.set_all_ihc->isHidden(), w.set_all_ohc->isHidden());
    return {w.top_label->text().toStdString(), w.bottom_label->text().toStdString(), !w.bottom_label->isHidden(),
            w.toggle_type->text().toStdString(), !w.toggle_type->isHidden(), !w.set_all_ihc->isHidden()};
}

const Display kNoCell{"NO CELL SELECTED", "", false, "NONE", false, false};

std::vector<NodePtr> nodes(std::initializer_list<NodePtr> l) { return l; }

orvan::Value style(const char* ihc, const char* ohc) {
    orvan::Value v = orvan::Value::object();
    v["ihc_color"] = ihc;
    v["ihc_alpha"] = 0.5;  // not read
    v["ohc_color"] = ohc;
    return v;
}

}  // namespace

TEST(SomaCard, NewStripKeepsSelectedCellsWithoutShowingThem) {
    auto root = cochlea();
    auto p = piece(1, root);
    auto a = cell(3, p), b = cell(4, p);
    auto s = synapse(5, p);
    for (const NodePtr& n : nodes({a, s, b})) p->add_child(n);
    p->set_selected_children(std::vector<std::int64_t>{4, 5, 3});

    SomaCardWidget w(p);
    EXPECT_EQ(w.parent(), nullptr);
    EXPECT_EQ(w.active_piece, p);
    EXPECT_EQ(w.active_cell, (std::vector<std::shared_ptr<Cell>>{b, a}));  // the synapse is dropped
    EXPECT_EQ(shown(w), (Display{"NO CELL SELECTED", "", true, "NONE", false, false}));
    EXPECT_EQ(w.ohc_color, QColor(255, 255, 0, 128));
    EXPECT_EQ(w.ihc_color, QColor(255, 0, 255, 128));
    for (QPushButton* button : {w.toggle_type, static_cast<QPushButton*>(w.set_all_ihc),
                                static_cast<QPushButton*>(w.set_all_ohc)})
        EXPECT_EQ(button->styleSheet(), SomaCardWidget::kWhiteButtonSheet);
    EXPECT_TRUE(w.set_all_ihc->warning_button && w.set_all_ohc->warning_button);
    EXPECT_EQ(w.top_label->styleSheet(), "QLabel {\n    font: 10px;\n}\n");
    EXPECT_EQ(w.minimumHeight(), 30);
    EXPECT_EQ(w.maximumHeight(), 30);
    EXPECT_EQ(w.minimumWidth(), 275);
    EXPECT_EQ(w.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(w.toggle_type->maximumWidth(), 30);
    EXPECT_EQ(w.set_all_ohc->maximumWidth(), 75);

    SomaCardWidget empty_piece(piece(2, root));
    EXPECT_TRUE(empty_piece.active_cell.empty());
    SomaCardWidget none;
    EXPECT_TRUE(none.active_cell.empty());
}

TEST(SomaCard, DisplaysNoneOneOrSeveralCells) {
    auto c7 = cell(7, nullptr, "ohc", {Number(12.9), Number(3), Number(100), Number(2000)}, nullptr, 0.5);
    const struct {
        std::vector<NodePtr> given;
        Display display;
    } cases[] = {
        {{}, kNoCell},
        {{nullptr}, kNoCell},
        {{synapse(2, nullptr)}, kNoCell},
        {{c7},
         {"ID: 0007 | SCORE: 0.50 | FREQ: NOTSET | TYPE:", "BOX [x0, y0, x1, y1]: [0012, 0003, 0100, 2000]", true,
          "OHC", true, false}},
        {{synapse(2, nullptr), c7}, {"ID: 0007 | SCORE: 0.50 | FREQ: NOTSET | TYPE:",
                                     "BOX [x0, y0, x1, y1]: [0012, 0003, 0100, 2000]", true, "OHC", true, false}},
        {{cell(-5, nullptr, "IHC", {Number(-0.5), Number(-7.9), Number(0.999), Number(-12345)}, 0, 1.005)},
         {"ID: -005 | SCORE: 1.00 | FREQ: 0.00 | TYPE:", "BOX [x0, y0, x1, y1]: [0000, -007, 0000, -12345]", true,
          "IHC", true, false}},
        {{cell(12345, nullptr, "weird", {Number(1), Number(2), Number(3), Number(4)}, 5.5, 12.345)},
         {"ID: 12345 | SCORE: 12.35 | FREQ: 5.50 | TYPE:", "BOX [x0, y0, x1, y1]: [0001, 0002, 0003, 0004]", true,
          "WEIRD", true, false}},
    };
    for (const auto& c : cases) {
        SomaCardWidget w;
        w.set_active_cell(c.given);
        EXPECT_EQ(shown(w), c.display);
    }

    // One node alone, or none, as for a list.
    SomaCardWidget w;
    w.set_active_cell(NodePtr(c7));
    EXPECT_EQ(shown(w), cases[3].display);
    w.set_active_cell(NodePtr());
    EXPECT_EQ(shown(w), kNoCell);
    w.set_active_cell(c7);
    w.set_active_cell();
    EXPECT_EQ(shown(w), kNoCell);

    // Three cells: the hidden toggle steps "NONE" to "MULT"; a shown type steps on.
    auto three = nodes({cell(1, nullptr), cell(2, nullptr), cell(3, nullptr, "IHC")});
    w.set_active_cell(three);
    EXPECT_EQ(shown(w), (Display{"MULTIPLE CELLS SELECTED", "", false, "MULT", false, true}));
    w.set_active_cell(c7);
    w.set_active_cell(three);
    EXPECT_EQ(shown(w), (Display{"MULTIPLE CELLS SELECTED", cases[3].display.bottom, false, "IHC", false, true}));
}

TEST(SomaCard, BadCellMembersChangeNoWidget) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Number> ok = {Number(1), Number(2), Number(3), Number(4)};
    const struct {
        std::shared_ptr<Cell> c;
        bool type_error;
    } cases[] = {
        {cell(1, nullptr, "OHC", {Number(1), Number(2), Number(3)}), false},
        {cell(1, nullptr, "OHC", {Number(1), Number(2), Number(3), Number(4), Number(5)}), false},
        {cell(1, nullptr, "OHC", {Number(nan), Number(2), Number(3), Number(4)}), false},
        {cell(1, nullptr, "OHC", {Number(1), Number(-inf), Number(3), Number(4)}), false},
        {cell(1, nullptr, "OHC", {Number(1), Number(2), Number(9.3e18), Number(4)}), false},
        {cell(1, nullptr, "OHC", ok, "high"), true},
        {cell(1, nullptr, "OHC", ok, true), true},
    };
    for (const auto& c : cases) {
        SomaCardWidget w;
        w.set_active_cell(cell(2, nullptr, "IHC"));
        const Display before = shown(w);
        const QString sheet = w.toggle_type->styleSheet();
        if (c.type_error)
            EXPECT_THROW(w.set_active_cell(c.c), orvan::TypeError);
        else
            EXPECT_THROW(w.set_active_cell(c.c), orvan::ValueError);
        // The list is stored and the toggle text stepped before the refusal.
        EXPECT_EQ(w.active_cell, (std::vector<std::shared_ptr<Cell>>{c.c}));
        Display after = before;
        after.toggle = "OHC";
        EXPECT_EQ(shown(w), after);
        EXPECT_EQ(w.toggle_type->styleSheet(), sheet);
    }
}

TEST(SomaCard, TypeSheets) {
    const struct {
        int r, g, b, a;
        const char* background;
        const char* text;
    } cases[] = {
        {255, 255, 0, 128, "rgba(255,255,0,128)", "black"},  // 225.93
        {255, 0, 255, 128, "rgba(255,0,255,128)", "white"},  // 105.315
        {186, 186, 186, 255, "rgba(186,186,186,255)", "white"},
        {187, 187, 187, 0, "rgba(187,187,187,0)", "black"},
    };
    for (const auto& c : cases) {
        const QString expected = QStringLiteral("QPushButton {\n    background-color: ") + c.background +
                                 ";\n    color: " + c.text +
                                 ";\n"
                                 "    border-style: outset;\n"
                                 "    border-width: 1px;\n"
                                 "    border-color: black;\n"
                                 "    margin: 1px;\n"
                                 "    padding: 1px;\n"
                                 "    font-size: 10pt;\n"
                                 "    font: bold;\n"
                                 "}\n"
                                 "QPushButton:pressed {\n"
                                 "    background-color: grey;\n"
                                 "    border-style: outset;\n"
                                 "    border-width: 1px;\n"
                                 "    border-color: black;\n"
                                 "    margin: 1px;\n"
                                 "    padding: 2px;\n"
                                 "}\n";
        EXPECT_EQ(SomaCardWidget::button_style(c.r, c.g, c.b, c.a), expected) << c.background;
    }

    // Built-in colours, then the render style's, opaque.
    SomaCardWidget w;
    w.set_active_cell(cell(1, nullptr, "OHC"));
    EXPECT_EQ(w.toggle_type->styleSheet(), SomaCardWidget::button_style(255, 255, 0, 128));
    EXPECT_EQ(w.set_all_ohc->styleSheet(), SomaCardWidget::button_style(255, 255, 0, 128));
    EXPECT_EQ(w.set_all_ihc->styleSheet(), SomaCardWidget::button_style(255, 0, 255, 128));
    w.setRenderParams(style("#102030", "#FFFFFF"));
    EXPECT_EQ(w.toggle_type->styleSheet(), SomaCardWidget::button_style(255, 255, 255, 255));
    EXPECT_EQ(w.set_all_ohc->styleSheet(), SomaCardWidget::button_style(255, 255, 255, 255));
    EXPECT_EQ(w.set_all_ihc->styleSheet(), SomaCardWidget::button_style(16, 32, 48, 255));
    w.set_active_cell(cell(1, nullptr, "odd"));
    EXPECT_EQ(w.toggle_type->styleSheet(), SomaCardWidget::button_style(255, 255, 255, 255));

    // A missing key: what came before it is already replaced, nothing is restyled.
    orvan::Value only_ihc = orvan::Value::object();
    only_ihc["ihc_color"] = "#000001";
    EXPECT_THROW(w.setRenderParams(only_ihc), orvan::KeyError);
    EXPECT_EQ(w.ihc_color, QColor(0, 0, 1));
    EXPECT_EQ(w.set_all_ihc->styleSheet(), SomaCardWidget::button_style(16, 32, 48, 255));
    EXPECT_THROW(w.setRenderParams(orvan::Value::object()), orvan::KeyError);
    EXPECT_THROW(w.setRenderParams(style("#1020", "#ffffff")), orvan::ValueError);
}

TEST(SomaCard, ToggleSwitchesTheOneCell) {
    const struct {
        const char* type;
        std::vector<std::string> texts;  // toggle text after 0, 1 and 2 clicks
    } cases[] = {
        {"ohc", {"OHC", "IHC", "OHC"}},
        {"IHC", {"IHC", "OHC", "IHC"}},
        {"weird", {"WEIRD", "WEIRD", "WEIRD"}},
    };
    for (const auto& c : cases) {
        auto cl = cell(1, nullptr, c.type);
        SomaCardWidget w;
        QSignalSpy changed(&w, &SomaCardWidget::cellChanged);
        w.set_active_cell(cl);
        const std::string line = w.top_label->text().toStdString();
        EXPECT_EQ(w.toggle_type->text().toStdString(), c.texts[0]);
        for (int i = 1; i <= 2; ++i) {
            w.toggle_type->click();
            const std::string t = c.texts[static_cast<std::size_t>(i)];
            EXPECT_EQ(w.toggle_type->text().toStdString(), t);
            EXPECT_EQ(cl->type, t);  // written also when it did not change
            EXPECT_EQ(changed.count(), i);
            const QColor& tint = t == "IHC" ? w.ihc_color : w.ohc_color;
            const QString sheet = (t == "IHC" || t == "OHC")
                                      ? SomaCardWidget::button_style(tint.red(), tint.green(), tint.blue(), tint.alpha())
                                      : SomaCardWidget::button_style(255, 255, 255, 255);
            EXPECT_EQ(w.toggle_type->styleSheet(), sheet);
            EXPECT_EQ(w.top_label->text().toStdString(), line);
        }
    }
}

TEST(SomaCard, SetAllAndTheirConditions) {
    SomaCardWidget w;
    QSignalSpy changed(&w, &SomaCardWidget::cellChanged);
    w.update_cell_type();
    w.change_all_cells_type_to_ihc();
    w.change_all_cells_type_to_ohc();
    EXPECT_EQ(changed.count(), 0);

    auto a = cell(1, nullptr, "IHC"), b = cell(2, nullptr, "ihc"), c = cell(3, nullptr, "OHC");
    w.set_active_cell(nodes({a, synapse(9, nullptr), b, c}));
    const Display before = shown(w);
    w.update_cell_type();
    EXPECT_EQ(changed.count(), 0);
    w.set_all_ohc->click();
    EXPECT_EQ(changed.count(), 1);
    for (const auto& x : {a, b, c}) EXPECT_EQ(x->type, "OHC");
    w.set_all_ihc->click();
    EXPECT_EQ(changed.count(), 2);
    for (const auto& x : {a, b, c}) EXPECT_EQ(x->type, "IHC");
    EXPECT_EQ(shown(w), before);

    w.set_active_cell(a);
    w.change_all_cells_type_to_ohc();
    EXPECT_EQ(a->type, "OHC");
    EXPECT_EQ(changed.count(), 3);
}

TEST(SomaCard, ActivePieceShowsItsSelection) {
    auto root = cochlea();
    auto p = piece(1, root);
    auto a = cell(3, p, "IHC");
    p->add_child(a);
    p->set_selected_children(3);
    SomaCardWidget w;
    w.set_active_piece(p);
    EXPECT_EQ(w.active_cell, (std::vector<std::shared_ptr<Cell>>{a}));
    EXPECT_EQ(shown(w).toggle, "IHC");

    w.set_active_piece(nullptr);
    EXPECT_EQ(w.active_piece, nullptr);
    EXPECT_EQ(w.active_cell.size(), 1u);
    EXPECT_EQ(shown(w).toggle, "IHC");

    // A selection that names a child no longer there fails after the piece is stored.
    p->selected = {42};
    EXPECT_THROW(w.set_active_piece(p), orvan::KeyError);
    EXPECT_EQ(w.active_piece, p);
    EXPECT_EQ(w.active_cell.size(), 1u);
}
