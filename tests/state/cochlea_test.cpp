#include <gtest/gtest.h>

#include "common/trees.h"
#include "orvan/core/errors.h"

using namespace trees;
using Ids = std::vector<std::int64_t>;

TEST(Cochlea, FreshRoot) {
    auto c = std::make_shared<Cochlea>(5, nullptr);
    EXPECT_EQ(c->score, 1.0);
    EXPECT_TRUE(c->children.empty());
    EXPECT_TRUE(c->selected.empty());
    EXPECT_EQ(c->tree_item, nullptr);
    EXPECT_TRUE(c->bbox.empty());
    EXPECT_TRUE(c->top_level_tree_items.empty());
    EXPECT_EQ(c->get_selected_child(), nullptr);
    EXPECT_FALSE(static_cast<bool>(*c));
    EXPECT_THROW(c->getLatestTreeItem(), IndexError);
    EXPECT_THROW(c->get_selected_children(), NotImplementedError);
    EXPECT_THROW(c->delete_selected_piece(), RuntimeError);
    EXPECT_THROW(c->take_tree_item(0), RuntimeError);
    c->_get_bbox();  // a no-op on the root
}

TEST(Cochlea, AddKeepsOrderAndCollectsRows) {
    auto c = cochlea();
    auto p3 = piece(3, c), p1 = piece(1, c), p2 = piece(2, c);
    for (auto& p : {p3, p1, p2}) c->add_child(p);
    c->add_child(nullptr);
    EXPECT_EQ(keys(*c), (Ids{3, 1, 2}));
    ASSERT_EQ(c->top_level_tree_items.size(), 3u);
    EXPECT_EQ(c->top_level_tree_items[0]->get(), p3->tree_entry());
    EXPECT_EQ(c->getLatestTreeItem(), p2->tree_entry());
    EXPECT_FALSE(c->_children_changed);
    EXPECT_EQ(p1->tree_entry()->parent(), nullptr);  // no row above pieces

    auto again = piece(1, c);
    c->add_child(again);
    EXPECT_EQ(keys(*c), (Ids{3, 1, 2}));
    EXPECT_EQ(*c->children.find(1), again);
    EXPECT_EQ(c->top_level_tree_items.size(), 4u);
    EXPECT_THROW(c->get_selected_children(), NotImplementedError);
}

TEST(Cochlea, DeleteSelectedPiece) {
    auto c = cochlea();
    for (auto id : {3, 1, 2}) piece_with_cells(c, id, {});
    c->selected = {3, 1};
    EXPECT_EQ(c->get_selected_child()->id, 3);
    auto row3 = c->children.find(3)->get()->tree_entry();
    auto gone = c->delete_selected_piece();
    EXPECT_EQ(gone->id, 3);
    EXPECT_EQ(c->selected, Ids{1});
    EXPECT_EQ(keys(*c), (Ids{1, 2}));
    EXPECT_EQ(c->top_level_tree_items.size(), 3u);
    EXPECT_EQ(c->top_level_tree_items[0]->get(), row3);
    EXPECT_EQ(gone->get_parent(), c);

    c->selected = {42};
    EXPECT_THROW(c->get_selected_child(), KeyError);
    EXPECT_THROW(c->delete_selected_piece(), KeyError);
    EXPECT_EQ(keys(*c), (Ids{1, 2}));
}

TEST(Cochlea, SelectionWalk) {
    auto c = cochlea();
    auto p3 = piece_with_cells(c, 3, {7, 8});
    auto p1 = piece_with_cells(c, 1, {5});
    p1->set_selected_children(Ids{5});

    c->set_selected_for_all_children(std::int64_t{3});
    EXPECT_EQ(c->selected, Ids{3});
    EXPECT_TRUE(p3->selected.empty());

    c->set_selected_for_all_children(Ids{});
    EXPECT_EQ(c->selected, Ids{3});

    c->set_selected_for_all_children(Ids{3, 8});
    EXPECT_EQ(c->selected, Ids{3});
    EXPECT_EQ(p3->selected, Ids{8});
    EXPECT_EQ(p1->selected, Ids{5});  // off the path: untouched

    c->set_selected_for_all_children(Ids{9});  // no piece 9: empty, no error
    EXPECT_TRUE(c->selected.empty());
    EXPECT_THROW(c->set_selected_for_all_children(Ids{9, 1}), RuntimeError);
    EXPECT_TRUE(c->selected.empty());

    EXPECT_THROW(c->set_selected_for_all_children(Ids{3, 99}), IndexError);
    EXPECT_EQ(c->selected, Ids{3});
    EXPECT_TRUE(p3->selected.empty());

    // Below a synapse the walk stops with the synapse's refusal.
    auto s = std::make_shared<Synapse>(0, 0, 1, 1, 4, p3);
    p3->add_child(s);
    try {
        c->set_selected_for_all_children(Ids{3, 4, 1});
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Setting a selected synapse is nonsensicle");
    }
    EXPECT_EQ(p3->selected, Ids{4});
}
