#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/warn.h"
#include "orvan/gui/slab_card.h"
#include "orvan/gui/slab_outline.h"
#include "orvan/gui/soma_card.h"
#include "orvan/gui/status_strip.h"
#include "outline_fixtures.h"

using namespace outline_fixtures;
using orvan::gui::SlabOutlineWidget;
using orvan::gui::SomaForm;

namespace {

std::string text_of(const QList<qint64>& path) {
    std::string out = "[";
    for (qsizetype i = 0; i < path.size(); ++i) out += (i ? "," : "") + std::to_string(path[i]);
    return out + "]";
}

// Records the widget's signals in order, with what the widget remembered at each one.
struct Recorder {
    std::vector<std::string> events;
    explicit Recorder(SlabOutlineWidget& w) {
        QObject::connect(&w, &SlabOutlineWidget::selected_changed, [this, &w](const QList<qint64>& p) {
            events.push_back("sel " + text_of(p) + " last " + text_of(w._last_active_indicies));
        });
        QObject::connect(&w, &SlabOutlineWidget::active_piece_changed, [this, &w] {
            events.push_back("active last " + text_of(w._last_active_indicies));
        });
        QObject::connect(&w, &SlabOutlineWidget::cell_changed, [this] { events.push_back("cell"); });
    }
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

std::vector<std::int64_t> top_ids(const QTreeWidget& tree) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        ids.push_back(static_cast<orvan::gui::OutlineEntry*>(tree.topLevelItem(i))->get_object_index());
    return ids;
}

void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(SlabOutline, BuildsTreeAndButtons) {
    Tree t;
    SlabOutlineWidget w(t.root);
    EXPECT_EQ(w.parent(), nullptr);
    EXPECT_EQ(w.tree->columnCount(), 1);
    EXPECT_EQ(w.tree->headerItem()->text(0), "Cochlea");
    EXPECT_EQ(top_ids(*w.tree), (std::vector<std::int64_t>{7, 9}));
    EXPECT_EQ(t.c3->tree_entry()->parent(), t.p7->tree_entry());
    EXPECT_EQ(w.delete_piece_button->text(), "DEL PIECE");
    EXPECT_TRUE(w.delete_piece_button->danger_button);
    EXPECT_EQ(w.add_piece_button->text(), "UPDATE");
    EXPECT_FALSE(w.add_piece_button->danger_button || w.add_piece_button->warning_button);
    EXPECT_EQ(w.add_piece_button->size(), QSize(75, 18));
    EXPECT_EQ(w.delete_piece_button->minimumSize(), QSize(75, 18));
    EXPECT_TRUE(w.edit_widget.isNull());
    EXPECT_THROW(w.selectPieceWidgetItem(0), orvan::NotImplementedError);
}

TEST(SlabOutline, EmitsPathsThenPieceChangesAndStoresLast) {
    Tree t;
    SlabOutlineWidget w(t.root);
    Recorder rec(w);
    struct Step {
        QTreeWidgetItem* row;
        std::vector<std::string> events;
        QList<qint64> path;
    };
    const Step steps[] = {
        {t.p7->tree_entry(), {"sel [7] last []", "active last []"}, {7}},
        {t.c3->tree_entry(), {"sel [7,3] last [7]"}, {7, 3}},
        {t.s2->tree_entry(), {"sel [7,3,2] last [7,3]"}, {7, 3, 2}},
        {t.c1->tree_entry(), {"sel [9,1] last [7,3,2]", "active last [7,3,2]"}, {9, 1}},
        {t.s5->tree_entry(), {"sel [7,5] last [9,1]", "active last [9,1]"}, {7, 5}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(w.getIndiciesToItem(s.row), s.path);
        EXPECT_EQ(rec.take(), s.events);
        EXPECT_EQ(w._last_active_indicies, s.path);
    }
    // Nothing given and nothing selected: nothing to address.
    EXPECT_TRUE(w.getIndiciesToItem().isEmpty());
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ(w._last_active_indicies, (QList<qint64>{7, 5}));

    // With nothing given, the last selected row.
    w.tree->setCurrentItem(t.c4->tree_entry());
    rec.take();
    EXPECT_EQ(w.getIndiciesToItem(), (QList<qint64>{7, 4}));
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"sel [7,4] last [7,4]"}));
}

TEST(SlabOutline, ForeignRowAddressesNothing) {
    Tree t;
    SlabOutlineWidget w(t.root);
    Recorder rec(w);
    std::vector<std::string> warnings;
    auto old = orvan::set_warning_handler([&](const std::string& s) { warnings.push_back(s); });
    auto* foreign = new QTreeWidgetItem(QStringList{"foreign"});
    w.addTopLevelItem(foreign);
    auto* below = new orvan::gui::OutlineEntry(foreign, 12);
    for (QTreeWidgetItem* row : {static_cast<QTreeWidgetItem*>(foreign), static_cast<QTreeWidgetItem*>(below)})
        EXPECT_TRUE(w.getIndiciesToItem(row).isEmpty());
    orvan::set_warning_handler(old);
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(rec.take().empty());
    EXPECT_TRUE(w._last_active_indicies.isEmpty());
    // Not a cell: no editor, no emission.
    w.editCellProperties(foreign);
    EXPECT_TRUE(w.edit_widget.isNull());
    EXPECT_TRUE(rec.take().empty());
}

TEST(SlabOutline, MouseClickOnRowThatIsNotCurrent) {
    Tree t;
    SlabOutlineWidget w(t.root);
    w.resize(300, 300);
    w.tree->expandAll();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.tree->setCurrentItem(t.p7->tree_entry());
    Recorder rec(w);

    struct Click {
        QTreeWidgetItem* row;
        std::vector<std::string> events;
    };
    const Click clicks[] = {
        // Current-item change first, then the click: the piece change is reported once.
        {t.c1->tree_entry(), {"sel [9,1] last [7]", "active last [7]", "sel [9,1] last [9,1]"}},
        {t.c3->tree_entry(), {"sel [7,3] last [9,1]", "active last [9,1]", "sel [7,3] last [7,3]"}},
        {t.s2->tree_entry(), {"sel [7,3,2] last [7,3]", "sel [7,3,2] last [7,3,2]"}},
        // The current row again: one run only.
        {t.s2->tree_entry(), {"sel [7,3,2] last [7,3,2]"}},
    };
    for (const Click& c : clicks) {
        const QRect r = w.tree->visualItemRect(c.row);
        ASSERT_TRUE(r.isValid());
        QTest::mouseClick(w.tree->viewport(), Qt::LeftButton, {}, r.center());
        EXPECT_EQ(rec.take(), c.events);
    }
}

TEST(SlabOutline, OrdersPiecesBaseFirstAndDropsOtherRows) {
    auto root = cochlea();
    const std::int64_t orders[][2] = {{10, 2}, {11, 0}, {12, 1}, {13, 0}};  // id, relative order
    for (const auto& [id, order] : orders) {
        auto p = piece(id, root);
        p->set_relative_order(order);
        root->add_child(p);
    }
    auto stranger = cochlea();
    auto other = piece(99, stranger);  // held, but no piece of this cochlea
    const NodePtr p10 = *root->children.find(10);
    auto c = cell(5, p10);
    p10->add_child(c);

    SlabOutlineWidget w(root);
    EXPECT_EQ(top_ids(*w.tree), (std::vector<std::int64_t>{10, 11, 12, 13}));
    w.addTopLevelItem(other->tree_entry());
    auto* held_below_foreign = other->tree_entry();
    w.addTopLevelItem(new QTreeWidgetItem(QStringList{"foreign"}));  // nobody holds it: freed
    EXPECT_EQ(w.tree->topLevelItemCount(), 6);

    w.updateItemOrder();
    // Stable: 11 and 13 share order 0 and keep their order in children.
    EXPECT_EQ(top_ids(*w.tree), (std::vector<std::int64_t>{11, 13, 12, 10}));
    EXPECT_EQ(held_below_foreign->treeWidget(), nullptr);
    EXPECT_TRUE(held_below_foreign->is_held());
    EXPECT_EQ(c->tree_entry()->parent(), p10->tree_entry());

    // appended at the end whatever its order
    auto late = piece(14, root);
    root->add_child(late);
    w.addTopLevelItem(late->tree_entry());
    EXPECT_EQ(top_ids(*w.tree).back(), 14);

    w.clear();
    EXPECT_THROW(w.updateItemOrder(), orvan::RuntimeError);
    EXPECT_EQ(w.tree->topLevelItemCount(), 0);
}

TEST(SlabOutline, ClearWithCurrentRowEmitsNothing) {
    // Taking out a current top-level row makes Qt move the current row to the next one.
    for (bool top_level : {true, false}) {
        Tree t;
        SlabOutlineWidget w(t.root);
        w.tree->setCurrentItem(top_level ? t.p7->tree_entry() : t.c3->tree_entry());
        ASSERT_FALSE(w._last_active_indicies.isEmpty());
        Recorder rec(w);
        w.clear();
        EXPECT_TRUE(rec.take().empty()) << top_level;
        EXPECT_EQ(w.tree->topLevelItemCount(), 0);
        EXPECT_EQ(w.state, nullptr);
        EXPECT_TRUE(w._last_active_indicies.isEmpty());
        for (const NodePtr& n : t.nodes()) {
            ASSERT_NE(n->tree_entry(), nullptr) << n->repr();
            EXPECT_TRUE(n->tree_entry()->is_held());
            EXPECT_EQ(n->tree_entry()->treeWidget(), nullptr);
        }
        EXPECT_EQ(t.s2->tree_entry()->parent(), t.c3->tree_entry());
    }
}

TEST(SlabOutline, ReorderingReportsNoPickOfItsOwn) {
    Tree t;
    t.p9->set_relative_order(-1);
    SlabOutlineWidget w(t.root);
    w.tree->setCurrentItem(t.p7->tree_entry());
    Recorder rec(w);
    w.updateItemOrder();
    EXPECT_EQ(top_ids(*w.tree), (std::vector<std::int64_t>{9, 7}));
    EXPECT_TRUE(rec.take().empty());
}

TEST(SlabOutline, NewCochleaStartsEmptyAndReportsItsFirstPiece) {
    Tree t;
    SlabOutlineWidget w(t.root);
    w.getIndiciesToItem(t.p7->tree_entry());
    Tree again;  // the same piece ids
    w.setNewSate(again.root);
    EXPECT_EQ(w.state, again.root);
    EXPECT_EQ(w.tree->topLevelItemCount(), 0);
    Recorder rec(w);
    w.addTopLevelItem(again.p7->tree_entry());
    w.getIndiciesToItem(again.p7->tree_entry());
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"sel [7] last []", "active last []"}));
}

TEST(SlabOutline, TakesRowsOutWithoutDestroyingThem) {
    Tree t;
    SlabOutlineWidget w(t.root);
    w.removeItems(std::vector<NodePtr>{t.s2, t.c4});
    EXPECT_EQ(t.s2->tree_entry()->parent(), nullptr);
    EXPECT_EQ(t.c3->tree_entry()->childCount(), 0);
    EXPECT_EQ(t.p7->tree_entry()->childCount(), 2);  // c3 and s5
    w.removeItems(NodePtr(t.p7));                    // a node stands for its children
    EXPECT_EQ(t.p7->tree_entry()->childCount(), 0);
    EXPECT_THROW(w.removeItems(NodePtr()), orvan::TypeError);

    w.removeTopLevelItem(t.p9);
    EXPECT_EQ(top_ids(*w.tree), (std::vector<std::int64_t>{7}));
    w.removeTopLevelItem(t.p9);  // not held by the tree: unchanged
    w.removeTopLevelItem(t.c1);
    w.removeItems(std::vector<NodePtr>{t.p9});
    EXPECT_EQ(top_ids(*w.tree), (std::vector<std::int64_t>{7}));
    w.removeItems(std::vector<NodePtr>{t.p7});
    EXPECT_EQ(w.tree->topLevelItemCount(), 0);
    for (const NodePtr& n : t.nodes()) EXPECT_NE(n->tree_entry(), nullptr) << n->repr();
}

TEST(SlabOutline, DestroyedWidgetLeavesEveryRowAliveAndHeld) {
    Tree t;
    auto* w = new SlabOutlineWidget(t.root);
    w->tree->setCurrentItem(t.p7->tree_entry());
    w->addTopLevelItem(new QTreeWidgetItem(QStringList{"foreign"}));  // nobody holds it: freed
    w->editCellProperties(t.c3->tree_entry());
    QPointer<SomaForm> editor = w->edit_widget;
    ASSERT_FALSE(editor.isNull());
    delete w;
    EXPECT_TRUE(editor.isNull());
    for (const NodePtr& n : t.nodes()) {
        ASSERT_NE(n->tree_entry(), nullptr) << n->repr();
        EXPECT_TRUE(n->tree_entry()->is_held());
        EXPECT_EQ(n->tree_entry()->treeWidget(), nullptr);
    }
    EXPECT_EQ(t.c3->tree_entry()->parent(), t.p7->tree_entry());
    EXPECT_EQ(t.s2->tree_entry()->parent(), t.c3->tree_entry());
    t.p9->tree_entry()->setText(0, "still usable");
}

TEST(SlabOutline, EditorForCellRelaysAndIsReleasedOnPiecePick) {
    Tree t;
    SlabOutlineWidget w(t.root);
    Recorder rec(w);
    w.getIndiciesToItem(t.p7->tree_entry());
    rec.take();

    QObject::connect(&w, &SlabOutlineWidget::selected_changed, [&] {
        rec.events.push_back(w.edit_widget.isNull() ? "no editor" : "editor");
    });
    w.editCellProperties(t.c3->tree_entry());
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"sel [7,3] last [7]", "no editor"}));
    QPointer<SomaForm> first = w.edit_widget;
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(first->windowTitle().toStdString(), t.c3->repr());
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->cell, t.c3);

    first->type_combo->setCurrentText("IHC");
    EXPECT_EQ(t.c3->type, "IHC");
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"cell"}));

    // A piece: the editor is hidden and released, none opens.
    w.editCellProperties(t.p9->tree_entry());
    EXPECT_TRUE(w.edit_widget.isNull());
    ASSERT_FALSE(first.isNull());
    EXPECT_FALSE(first->isVisible());
    flush_deletes();
    EXPECT_TRUE(first.isNull());
    rec.take();

    w.editCellProperties(t.c4->tree_entry());
    ASSERT_FALSE(w.edit_widget.isNull());
    EXPECT_EQ(w.edit_widget->type_combo->currentText(), "OHC");  // "ihc" matches no item
}

TEST(SlabOutline, EditorRefusedPathsOpenNothing) {
    Tree t;
    SlabOutlineWidget w(t.root);
    // A row still shown for a cell its piece no longer holds.
    t.p7->children.pop(4);
    EXPECT_THROW(w.editCellProperties(t.c4->tree_entry()), orvan::ValueError);
    EXPECT_TRUE(w.edit_widget.isNull());

    w.clear();
    w.addTopLevelItem(t.p9->tree_entry());
    Recorder rec(w);
    EXPECT_THROW(w.editCellProperties(t.c1->tree_entry()), orvan::RuntimeError);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"sel [9,1] last []", "active last []"}));
    EXPECT_TRUE(w.edit_widget.isNull());
}

// Under Xvfb with ORVAN_SCREENSHOT=<file.png>: the tree with an open editor beside the
// three strips showing one selected cell, as one screen grab.
TEST(Screenshot, TreeEditorAndStrips) {
    const char* out = std::getenv("ORVAN_SCREENSHOT");
    if (!out) GTEST_SKIP() << "set ORVAN_SCREENSHOT to a PNG path";
    Tree t;
    t.p7->image = std::make_shared<NdArray>(DType::UInt8, std::vector<std::int64_t>{1536, 1024, 3});
    t.p7->image->data()[5] = 200;
    t.p7->set_xy_pixel_size(288.0);
    t.p7->set_basal_freq(4.0);
    t.p7->set_apical_freq(45.5);
    t.c3->frequency = 12.25;
    t.c3->bbox = {Number(120.5), Number(64), Number(160), Number(101.9)};
    t.root->set_selected_children(7);
    t.p7->set_selected_children(3);

    QWidget window;
    window.setWindowTitle("orvan panels");
    auto* row = new QHBoxLayout(&window);
    auto* outline = new SlabOutlineWidget(t.root);
    outline->setFixedWidth(220);
    outline->tree->expandAll();
    row->addWidget(outline);
    auto* column = new QVBoxLayout;
    auto* card = new orvan::gui::SomaCardWidget(t.p7);
    auto* slab = new orvan::gui::SlabCardWidget(t.root);
    auto* footer = new orvan::gui::StatusStrip(t.p7);
    column->addWidget(card);
    column->addWidget(slab);
    column->addStretch(1);
    column->addWidget(footer);
    row->addLayout(column, 1);
    window.resize(1180, 300);
    window.move(0, 0);
    window.show();

    outline->tree->setCurrentItem(t.c3->tree_entry());
    outline->editCellProperties(t.c3->tree_entry());
    outline->edit_widget->move(240, 330);
    card->set_active_piece(t.p7);
    slab->update();
    footer->populate_mouse_position({812.4, 77.9});
    footer->setModeLabel("CELL MODE");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(outline->edit_widget.data()));
    QTest::qWait(300);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1180, 560);
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out)));
}
