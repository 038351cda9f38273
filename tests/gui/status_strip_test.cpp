#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/gui/status_strip.h"
#include "outline_fixtures.h"

using namespace outline_fixtures;
using orvan::gui::StatusStrip;

namespace {

const std::string kNoImage =
    "SHAPE: (0, 0, 0) px | SIZE: (None, None) um | MIN: -1 | MAX: -1 | dTYPE: None | px: (None nm)";

std::string info(const StatusStrip& s) { return s.image_info->text().toStdString(); }

// A 500 x 400 x 3 uint8 piece whose values run from 0 to 255.
std::shared_ptr<Piece> ramp_piece(orvan::Value px) {
    auto p = piece(1, nullptr, "ramp.tif", {500, 400, 3});
    for (std::size_t i = 0; i < p->image->nbytes(); ++i) p->image->data()[i] = static_cast<std::uint8_t>(i % 256);
    p->set_xy_pixel_size(std::move(px));
    return p;
}

}  // namespace

TEST(StatusStrip, NoPieceText) {
    for (const NodePtr& given : {NodePtr(), NodePtr(cell(1, nullptr)), NodePtr(piece(1, nullptr, "x", {}))}) {
        StatusStrip s(given);
        EXPECT_EQ(info(s), kNoImage + "| OHC: 0 IHC: 0 SYNAPSE: 0");
        EXPECT_EQ(s.mode_label->text(), "MOVE MODE");
        EXPECT_EQ(s.mouse_position->text(), "POSITION: X/Y (0000, 0000)");
    }
    StatusStrip s;
    EXPECT_EQ(s.parent(), nullptr);
    EXPECT_EQ(s.maximumHeight(), 20);
    EXPECT_EQ(static_cast<QWidget&>(s).maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(s.sizeHint(), QSize(100, 20));
    EXPECT_EQ(static_cast<QWidget&>(s).sizeHint(), QSize(100, 20));
    EXPECT_EQ(s.styleSheet(), "QLabel {\n    font: 10px;\n}\n");
    EXPECT_EQ(s.mode_label->styleSheet(), "color: red; font: bold");
    EXPECT_EQ(s.image_info->font().family(), "Office Code Pro");
    EXPECT_EQ(s.layout->contentsMargins(), QMargins(10, 2, 10, 2));
    EXPECT_EQ(s.layout->spacing(), 10);

    s.setModeLabel("  CELL  MODE ");
    EXPECT_EQ(s.mode_label->text(), "  CELL  MODE ");
    EXPECT_EQ(s.mode_label->styleSheet(), "color: red; font: bold");
}

TEST(StatusStrip, ImageFacts) {
    const struct {
        orvan::Value px;
        const char* text;
    } cases[] = {
        {250.0, "SHAPE: (500, 400, 3) px | SIZE: (125.0, 100.0) um | MIN: 0 | MAX: 255 | dTYPE: uint8 | px: (250.0 nm)"},
        {250, "SHAPE: (500, 400, 3) px | SIZE: (125.0, 100.0) um | MIN: 0 | MAX: 255 | dTYPE: uint8 | px: (250 nm)"},
        {0, "SHAPE: (500, 400, 3) px | SIZE: (500, 400) um | MIN: 0 | MAX: 255 | dTYPE: uint8 | px: (1 nm)"},
        {0.0, "SHAPE: (500, 400, 3) px | SIZE: (500, 400) um | MIN: 0 | MAX: 255 | dTYPE: uint8 | px: (1 nm)"},
        {nullptr, "SHAPE: (500, 400, 3) px | SIZE: (500, 400) um | MIN: 0 | MAX: 255 | dTYPE: uint8 | px: (1 nm)"},
        {false, "SHAPE: (500, 400, 3) px | SIZE: (500, 400) um | MIN: 0 | MAX: 255 | dTYPE: uint8 | px: (1 nm)"},
    };
    for (const auto& c : cases) {
        StatusStrip s(ramp_piece(c.px));
        EXPECT_EQ(info(s), std::string(c.text) + "| OHC: 0 IHC: 0 SYNAPSE: 0") << c.px.dump();
    }

    // Multiplied first: 1536 * 288.0 / 1000 is 442.368 (not ...99994).
    auto p = piece(1, nullptr, "wide.tif", {1536, 10, 1});
    p->image = std::make_shared<NdArray>(DType::Float32, std::vector<std::int64_t>{1536, 10, 1});
    p->image->as<float>()[3] = 0.1f;
    p->image->as<float>()[4] = -2.5f;
    p->set_xy_pixel_size(288.0);
    StatusStrip s(p);
    EXPECT_EQ(info(s), "SHAPE: (1536, 10, 1) px | SIZE: (442.368, 2.88) um | MIN: -2.5 | MAX: 0.1 | dTYPE: float32 | "
                       "px: (288.0 nm)| OHC: 0 IHC: 0 SYNAPSE: 0");
}

TEST(StatusStrip, BadImagesKeepTheText) {
    auto good = ramp_piece(250.0);
    const std::vector<std::vector<std::int64_t>> shapes = {{500, 400}, {2, 2, 2, 1}, {0, 4, 3}, {7}};
    for (const auto& shape : shapes) {
        StatusStrip s(good);
        const std::string before = info(s);
        auto bad = piece(2, nullptr, "bad.tif", shape);
        EXPECT_THROW(s.setActivePiece(bad), orvan::ValueError) << shape.size();
        EXPECT_EQ(s._piece, bad);  // stored before the refusal
        EXPECT_EQ(info(s), before);
    }
    StatusStrip s(good);
    const std::string before = info(s);
    good->set_xy_pixel_size("fine");
    EXPECT_THROW(s.populate_info_from_piece(), orvan::TypeError);
    EXPECT_EQ(info(s), before);
}

TEST(StatusStrip, MousePositions) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        QList<double> pos;
        const char* text;  // nullptr: refused, the text stays
    } cases[] = {
        {{12.7, 3}, "POSITION: X/Y (0012, 0003)"},
        {{-5.9, 7}, "POSITION: X/Y (-005, 0007)"},
        {{12345, 7}, "POSITION: X/Y (12345, 0007)"},
        {{0.4, 0.6}, "POSITION: X/Y (0000, 0000)"},
        {{-0.7, -1000.2}, "POSITION: X/Y (0000, -1000)"},
        {{1}, nullptr},
        {{1, 2, 3}, nullptr},
        {{nan, 1}, nullptr},
        {{1, inf}, nullptr},
        {{9.3e18, 1}, nullptr},
        {{-9.2e18, 1}, "POSITION: X/Y (-9200000000000000000, 0001)"},
    };
    for (const auto& c : cases) {
        StatusStrip s;
        s.populate_mouse_position({1, 2});
        if (c.text) {
            s.populate_mouse_position(c.pos);
            EXPECT_EQ(s.mouse_position->text().toStdString(), c.text);
        } else {
            EXPECT_THROW(s.populate_mouse_position(c.pos), orvan::ValueError);
            EXPECT_EQ(s.mouse_position->text(), "POSITION: X/Y (0001, 0002)");
        }
    }
}

TEST(StatusStrip, CountsLagBehindTheActivePiece) {
    auto first = piece(1, nullptr, "first.tif", {});  // no image: counts still come
    for (const char* type : {"IHC", "ohc", "weird", "OHC", ""}) first->add_child(cell(first->children.size() + 10, first, type));
    auto c = cell(20, first, "OHC");
    c->add_child(synapse(21, c));  // below a cell: not counted
    first->add_child(c);
    first->add_child(synapse(22, first));
    first->_candidate_children.set(30, cell(30, first, "OHC"));

    StatusStrip s(first);
    const std::string counts = "| OHC: 2 IHC: 4 SYNAPSE: 1";
    EXPECT_EQ(info(s), kNoImage + counts);

    auto second = ramp_piece(250.0);
    s.setActivePiece(second);
    EXPECT_EQ(info(s), "SHAPE: (500, 400, 3) px | SIZE: (125.0, 100.0) um | MIN: 0 | MAX: 255 | dTYPE: uint8 | "
                       "px: (250.0 nm)" + counts);
    s.update_cell_counts();
    EXPECT_EQ(info(s).substr(info(s).find("| OHC")), "| OHC: 0 IHC: 0 SYNAPSE: 0");

    s.setActivePiece(cell(1, nullptr));  // no piece
    EXPECT_EQ(s._piece, nullptr);
    EXPECT_EQ(info(s), kNoImage + "| OHC: 0 IHC: 0 SYNAPSE: 0");
}
