#include <gtest/gtest.h>

#include <QTreeWidget>

#include "common/trees.h"
#include "orvan/core/errors.h"

using namespace trees;
using Ids = std::vector<std::int64_t>;

TEST(StateItem, FreshNodeHasOnlyItsArguments) {
    auto parent = cochlea(1);
    StateItem n(7, parent, 0.25);
    EXPECT_EQ(n.id, 7);
    EXPECT_EQ(n.get_parent(), parent);
    EXPECT_EQ(n.score, 0.25);
    EXPECT_TRUE(n.children.empty());
    EXPECT_TRUE(n.selected.empty());
    EXPECT_EQ(n.tree_entry(), nullptr);
    EXPECT_TRUE(n.bbox.empty());
    EXPECT_TRUE(n.visible);
    EXPECT_FALSE(n._children_changed);
    EXPECT_FALSE(static_cast<bool>(n));
    EXPECT_TRUE(parent->children.empty());  // not entered by the constructor
    EXPECT_THROW(n._get_bbox(), NotImplementedError);
    EXPECT_THROW(n.get_bbox_as_QPointF(), IndexError);
}

TEST(StateItem, SelectionKeepsOnlyChildIdsInGivenOrder) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {3, 4});
    struct Case {
        Ids given;
        Ids selected;
    } cases[] = {
        {{3}, {3}},
        {{9}, {}},
        {{4, 9, 3, 4}, {4, 3, 4}},
        {{}, {}},
    };
    for (const auto& k : cases) {
        p->set_selected_children(k.given);
        EXPECT_EQ(p->selected, k.selected);
    }
    p->set_selected_children(std::int64_t{3});
    EXPECT_EQ(p->selected, Ids{3});
    p->set_selected_children(std::int64_t{9});
    EXPECT_EQ(p->selected, Ids{});

    p->set_selected_children(Ids{4, 3, 4});
    auto sel = p->get_selected_children();
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_EQ(sel[0]->id, 4);
    EXPECT_EQ(sel[1]->id, 3);
    EXPECT_EQ(sel[2], sel[0]);
}

TEST(StateItem, SelectDeselectAndUnknownSelectedId) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {3, 4});
    auto c3 = *p->children.find(3);
    c3->select();
    c3->select();
    (*p->children.find(4))->select();
    EXPECT_EQ(p->selected, (Ids{3, 3, 4}));
    c3->deselect();  // every occurrence goes
    EXPECT_EQ(p->selected, Ids{4});

    p->add_selected(99);  // unchecked by design
    EXPECT_THROW(p->get_selected_children(), KeyError);
    try {
        p->get_selected_children();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "99");
    }
    p->deselect_all();
    EXPECT_TRUE(p->selected.empty());
    p->set_selected_children(Ids{3});
    p->set_selected_to_none();
    EXPECT_TRUE(p->selected.empty());

    StateItem orphan(1, nullptr, 1.0);
    EXPECT_THROW(orphan.select(), RuntimeError);
    EXPECT_THROW(orphan.deselect(), RuntimeError);
}

TEST(StateItem, ChildOrderFollowsDictRules) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {5, 6, 7});
    EXPECT_TRUE(p->_children_changed);

    // Replacing a key keeps its place.
    auto replacement = cell(6, p, "IHC");
    p->add_child(replacement);
    EXPECT_EQ(keys(*p), (Ids{5, 6, 7}));
    EXPECT_EQ(*p->children.find(6), replacement);

    // Removing and adding again moves it to the end.
    p->set_selected_children(Ids{5, 5});
    auto removed = p->remove_child(5);
    EXPECT_EQ(removed->id, 5);
    EXPECT_EQ(p->selected, Ids{5});  // only the first occurrence goes
    p->add_child(removed);
    EXPECT_EQ(keys(*p), (Ids{6, 7, 5}));

    // set_id moves the entry to the end under the new id.
    (*p->children.find(6))->set_id(60);
    EXPECT_EQ(keys(*p), (Ids{7, 5, 60}));
    (*p->children.find(7))->set_id(7);
    EXPECT_EQ(keys(*p), (Ids{7, 5, 60}));

    std::vector<std::int64_t> seen;
    for (const auto& child : *p) seen.push_back(child->id);
    EXPECT_EQ(seen, (Ids{7, 5, 60}));

    p->add_child(nullptr);
    EXPECT_EQ(p->len(), 3u);
}

TEST(StateItem, SetIdRefusesBeforeChangingAnything) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {5});
    auto stray = cell(8, p);  // built with p as parent but never added
    EXPECT_THROW(stray->set_id(9), RuntimeError);
    EXPECT_EQ(stray->id, 8);
    EXPECT_EQ(keys(*p), Ids{5});

    StateItem alone(3, nullptr, 1.0);
    alone.set_id(4);
    EXPECT_EQ(alone.id, 4);

    // The row keeps the id it was built with.
    auto five = *p->children.find(5);
    five->set_id(50);
    EXPECT_EQ(five->tree_entry()->get_object_index(), 5);
}

TEST(StateItem, RemoveUnknownChildPrintsAndRaises) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {3, 4});
    p->set_selected_children(Ids{3});
    testing::internal::CaptureStdout();
    try {
        p->remove_child(9);
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "Cannot delete child id!");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[3, 4] 9\n");
    EXPECT_EQ(keys(*p), (Ids{3, 4}));
    EXPECT_EQ(p->selected, Ids{3});
}

TEST(StateItem, IndexPathsAndTheirError) {
    auto c = cochlea(5);
    auto p = piece_with_cells(c, 1, {3, 4});
    auto p2 = piece_with_cells(c, 2, {});
    EXPECT_EQ(c->get_child_at_indices({}), c);
    EXPECT_EQ(c->get_child_at_indices({1}), p);
    EXPECT_EQ(c->get_child_at_indices({1, 4})->id, 4);
    try {
        c->get_child_at_indices({1, 9});
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Attempting to index a Cochlea(id=5) with index [1, 9] but 9 is not in "
                     "[(3, Cell(id=3, type='OHC')), (4, Cell(id=4, type='OHC'))]");
    }
    try {
        c->get_child_at_indices({7});
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Attempting to index a Cochlea(id=5) with index [7] but 7 is not in "
                     "[(1, Piece(id=1)), (2, Piece(id=2))]");
    }
    (void)p2;
}

TEST(StateItem, IterationFailsWhenChildrenChangeUnderIt) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {1, 2, 3});
    EXPECT_THROW(
        {
            for (const auto& child : *p) p->remove_child(child->id);
        },
        RuntimeError);
    EXPECT_THROW(
        {
            for (const auto& child : *p) p->add_child(cell(child->id + 100, p));
        },
        RuntimeError);
    // Replacing a value does not change the set of keys: allowed.
    int n = 0;
    for (const auto& child : *p) {
        p->add_child(cell(child->id, p, "IHC"));
        ++n;
    }
    EXPECT_EQ(n, static_cast<int>(p->len()));
}

TEST(StateItem, BoxIsTheHeldList) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {3});
    auto cell3 = *p->children.find(3);
    cell3->get_bbox()[0] = Number(11.5);
    EXPECT_DOUBLE_EQ(cell3->bbox[0].to_double(), 11.5);
    auto [a, b] = cell3->get_bbox_as_QPointF();
    EXPECT_EQ(a, QPointF(11.5, 20));
    EXPECT_EQ(b, QPointF(30, 40));
}

TEST(StateItem, AddChildNeedsATreeItemAndHangsTheRow) {
    auto c = cochlea();
    auto p = piece(1, c);
    auto a = cell(3, p), b = cell(4, p);
    p->add_child(a);
    p->add_child(b);
    ASSERT_EQ(p->tree_entry()->childCount(), 2);
    EXPECT_EQ(p->tree_entry()->child(1), b->tree_entry());

    StateItem bare(1, nullptr, 1.0);
    EXPECT_THROW(bare.add_child(cell(2, nullptr)), RuntimeError);
    EXPECT_TRUE(bare.children.empty());
    EXPECT_FALSE(bare._children_changed);
    EXPECT_THROW(bare.take_tree_item(0), RuntimeError);

    p->take_tree_item(0);  // a row, not an id
    EXPECT_EQ(p->tree_entry()->childCount(), 1);
    EXPECT_EQ(p->tree_entry()->child(0), b->tree_entry());
    EXPECT_EQ(p->len(), 2u);  // children untouched
    p->take_tree_item(5);     // no such row: nothing
    EXPECT_EQ(p->tree_entry()->childCount(), 1);
    EXPECT_NE(a->tree_entry(), nullptr);  // the taken row still belongs to its cell
}
