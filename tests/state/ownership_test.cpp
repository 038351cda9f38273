// Nodes own their rows, and Qt deletes rows too: every order of tearing down nodes and
// views must free each row exactly once (run under AddressSanitizer in CI).

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <memory>

#include "common/trees.h"

using namespace trees;

namespace {
// A cochlea with two pieces of two cells each, shown in a tree widget.
struct Shown {
    std::shared_ptr<Cochlea> c = cochlea();
    std::unique_ptr<QTreeWidget> view = std::make_unique<QTreeWidget>();
    Shown() {
        piece_with_cells(c, 1, {10, 11});
        piece_with_cells(c, 2, {20, 21});
        for (const auto& row : c->top_level_tree_items) view->addTopLevelItem(row->get());
    }
};
}  // namespace

TEST(Ownership, ViewDestroyedBeforeNodes) {
    Shown s;
    ASSERT_EQ(s.view->topLevelItemCount(), 2);
    s.view.reset();  // Qt deletes every row it holds
    auto p1 = *s.c->children.find(1);
    EXPECT_EQ(p1->tree_entry(), nullptr);
    EXPECT_EQ((*p1->children.find(10))->tree_entry(), nullptr);
    s.c.reset();
}

TEST(Ownership, NodesDestroyedBeforeView) {
    Shown s;
    s.c.reset();  // rows in the view now belong to the view
    EXPECT_EQ(s.view->topLevelItemCount(), 2);
    EXPECT_EQ(s.view->topLevelItem(0)->childCount(), 2);
    s.view->clear();
    EXPECT_EQ(s.view->topLevelItemCount(), 0);
}

TEST(Ownership, ClearThenNodesThenView) {
    Shown s;
    s.view->clear();
    s.c.reset();
    s.view.reset();
}

TEST(Ownership, TakenOutRowsGoWithTheirNodes) {
    Shown s;
    auto p2 = *s.c->children.find(2);
    s.view->takeTopLevelItem(1);  // detached: the piece owns it again
    EXPECT_EQ(p2->tree_entry()->treeWidget(), nullptr);
    s.c->remove_child(2);
    s.c->top_level_tree_items.pop_back();
    p2.reset();  // piece, its row and its cells' rows all go, nothing twice
    s.view.reset();
    s.c.reset();
}

TEST(Ownership, RemovedCellRowTakenByItsParent) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {10, 11});
    auto removed = p->remove_child(10);
    p->take_tree_item(0);
    EXPECT_EQ(p->tree_entry()->childCount(), 1);
    EXPECT_EQ(removed->tree_entry()->parent(), nullptr);
    removed.reset();
    p.reset();
    c.reset();
}

TEST(Ownership, RowOfADeletedPieceStaysInTheRootsList) {
    auto c = cochlea();
    piece_with_cells(c, 1, {10});
    auto row = c->top_level_tree_items.front();
    c->selected = {1};
    c->delete_selected_piece();  // the piece is gone, its row is still listed
    ASSERT_NE(row->get(), nullptr);
    EXPECT_EQ(row->get()->get_object_index(), 1);
    EXPECT_EQ(c->getLatestTreeItem(), row->get());
}

TEST(Ownership, ParentRowDeletedByQtWhileChildNodesLive) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {10});
    auto cell10 = *p->children.find(10);
    {
        QTreeWidget view;
        view.addTopLevelItem(p->tree_entry());
    }
    EXPECT_EQ(p->tree_entry(), nullptr);
    EXPECT_EQ(cell10->tree_entry(), nullptr);
    EXPECT_THROW(p->add_child(cell(12, p)), orvan::RuntimeError);
}
