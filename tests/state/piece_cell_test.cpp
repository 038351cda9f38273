#include <gtest/gtest.h>

#include "common/trees.h"
#include "orvan/core/errors.h"
#include "orvan/state/view_memo.h"

using namespace trees;

TEST(Piece, SettersReadBack) {
    auto c = cochlea();
    auto p = piece(-9, c, "/data/run 1/apex.tif");
    EXPECT_EQ(p->tree_entry()->text(0), "apex.tif");
    EXPECT_EQ(p->tree_entry()->get_object_index(), -9);
    EXPECT_TRUE(c->children.empty());
    EXPECT_EQ(p->dtype, Value("uint8"));
    ASSERT_EQ(p->adjustments.size(), 3u);
    EXPECT_EQ(p->adjustments[2]->channel, 2);
    EXPECT_EQ(p->adjustments[0]->to_value().dump(),
              R"({"channel":0,"brightness":0,"contrast":0.0,"saturation":0})");

    p->set_thresholds({Value(0.5), Value(0.3)});
    EXPECT_EQ(p->cell_thr, Value(0.5));
    EXPECT_EQ(p->nms_thr, Value(0.3));
    p->set_eval_region({{1, 2}, {3, 4}});
    ASSERT_EQ(p->eval_region.size(), 2u);
    EXPECT_EQ(p->eval_region[0].x(), 1);
    EXPECT_EQ(p->eval_region[1].y(), 4);
    p->set_relative_order(2);
    p->set_animal("mouse");
    p->set_xy_pixel_size(Value(288.0));
    p->set_basal_freq(Value(nullptr));
    p->set_apical_freq(Value(8));
    EXPECT_EQ(p->relative_order, 2);
    EXPECT_EQ(p->animal, "mouse");
    EXPECT_EQ(p->pixel_size_xy, Value(288.0));
    EXPECT_TRUE(p->basal_frequency.is_null());
    EXPECT_TRUE(p->apical_frequency.is_number_integer());
    // SHA-256 of the 18 zero bytes of the fixture image.
    EXPECT_EQ(p->sha256_hash_of_image(), "60daa3a5f7dbfa200f8c82840ecf5b42640b70f3b7218a4c6bbd67db542e75a4");
}

TEST(Cell, Members) {
    auto c = cochlea();
    auto p = piece(1, c);
    auto cell = std::make_shared<Cell>(CellArgs{.id = 4, .parent = p, .score = 0.75, .type = "IHC",
                                                .bbox = {Number(10), Number(20), Number(30), Number(41)}});
    EXPECT_TRUE(cell->frequency.is_null());
    EXPECT_FALSE(cell->was_edited());
    EXPECT_FALSE(cell->groundTruth());
    cell->set_as_edited();
    cell->setGroundTruth(true);
    EXPECT_TRUE(cell->was_edited());
    EXPECT_TRUE(cell->groundTruth());
    EXPECT_EQ(cell->get_cell_center(), (std::pair<double, double>{20.0, 30.5}));
    cell->set_type("OHC");
    EXPECT_EQ(cell->type, "OHC");
    EXPECT_TRUE(p->children.empty());
    EXPECT_NE(cell->tree_entry(), nullptr);
    cell->bbox.pop_back();
    EXPECT_THROW(cell->get_cell_center(), ValueError);
}

TEST(ViewMemo, NotOffered) {
    ViewMemo m;
    EXPECT_THROW(m.load("/etc/hostname"), NotImplementedError);
    EXPECT_THROW(m.save(), NotImplementedError);
}
