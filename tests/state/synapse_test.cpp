#include <gtest/gtest.h>

#include "common/trees.h"
#include "orvan/core/errors.h"

using namespace trees;
using Ids = std::vector<std::int64_t>;

TEST(Synapse, Construction) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {});
    Synapse s(10, 20, 30, 40, 7, p);
    EXPECT_EQ(s.pos0[0], Number(10));
    EXPECT_EQ(s.pos1[1], Number(40));
    ASSERT_EQ(s.bbox.size(), 4u);
    EXPECT_EQ(s.bbox[2], Number(30));
    EXPECT_EQ(s.score, 1.0);
    EXPECT_FALSE(s.mask.has_value());
    EXPECT_FALSE(s.area.has_value());
    ASSERT_NE(s.tree_entry(), nullptr);
    EXPECT_EQ(s.tree_entry()->text(0), "Synapse 7");
    EXPECT_EQ(s.tree_entry()->get_object_index(), 7);
    EXPECT_EQ(s.tree_entry()->checkState(0), Qt::Checked);
    EXPECT_TRUE(p->children.empty());

    Synapse neg(0, 0, 0, 0, -3, p);
    EXPECT_EQ(neg.tree_entry()->text(0), "Synapse -3");
}

TEST(Synapse, NearestCornerAndPoints) {
    Synapse s(10, 20, 30, 40, 7, nullptr);
    struct Case {
        double x, y, d;
        int i;
    } cases[] = {{20, 30, 200, 0}, {29, 40, 1, 1}, {10, 20, 0, 0}, {31, 41, 2, 1}};
    for (const auto& k : cases) {
        auto [d, i] = s.dist_to_closest_keypoint(k.x, k.y);
        EXPECT_EQ(d, k.d);
        EXPECT_EQ(i, k.i);
    }
    s.pos0 = {Number(0), Number(0)};
    EXPECT_EQ(s.as_QPointF().first, QPointF(0, 0));
    EXPECT_EQ(s.bbox[0], Number(10));  // the box is a copy until recomputed
    s._get_bbox();
    EXPECT_EQ(s.bbox[0], Number(0));
    EXPECT_THROW(s.get_synapse_area(), NotImplementedError);
}

TEST(Synapse, RefusesChildrenAndSelections) {
    Synapse s(1, 2, 3, 4, 7, nullptr);
    auto expect = [](auto&& fn, const char* message) {
        try {
            fn();
            ADD_FAILURE() << "no error for " << message;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    expect([&] { (void)s.len(); }, "");
    expect([&] { (void)static_cast<bool>(s); }, "");
    expect([&] { for (const auto& c : s) (void)c; }, "");
    expect([&] { s.add_child(nullptr); }, "cannot add to a synapse");
    expect([&] { s.set_selected_children(std::int64_t{1}); }, "Setting a selected synapse is nonsensicle");
    expect([&] { s.set_selected_children(Ids{1}); }, "Setting a selected synapse is nonsensicle");
    expect([&] { (void)s.get_selected_children(); }, "Synapse may not have a child.");
    expect([&] { s.set_selected_to_none(); }, "");
    s.deselect_all();  // only empties the already empty selection
    EXPECT_THROW(s.make_selected(), RuntimeError);
}

TEST(Synapse, MakeSelectedReplacesTheParentsSelection) {
    auto c = cochlea();
    auto p = piece_with_cells(c, 1, {4});
    auto s = std::make_shared<Synapse>(0, 0, 1, 1, 7, p);
    p->add_child(s);
    p->selected = {4, 7};
    s->make_selected();
    EXPECT_EQ(p->selected, Ids{7});
    EXPECT_EQ(p->tree_entry()->child(1), s->tree_entry());
}
