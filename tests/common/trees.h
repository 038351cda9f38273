#pragma once
// Annotation trees for tests and benchmarks, built in a line or two: bare nodes for the
// tree's own behaviour, and nodes with every stored member set for the file tests.

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvan/core/value.h"
#include "orvan/gui/outline_entry.h"
#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"
#include "orvan/state/synapse.h"

namespace trees {

using namespace orvan;
using namespace orvan::state;

inline std::shared_ptr<Cochlea> cochlea(std::int64_t id = 0) { return std::make_shared<Cochlea>(id, nullptr); }

// A uint8 image of the given shape whose bytes count up from `first`.
inline std::shared_ptr<NdArray> image(std::vector<std::int64_t> shape, std::uint8_t first = 0) {
    auto img = std::make_shared<NdArray>(DType::UInt8, std::move(shape));
    for (std::size_t i = 0; i < img->nbytes(); ++i) img->data()[i] = static_cast<std::uint8_t>(first + i);
    return img;
}

// A piece with a 2 x 3 x 3 image unless one is given; not added to the parent.
inline std::shared_ptr<Piece> piece(std::int64_t id, const NodePtr& parent, const std::string& filename = "/data/p.tif",
                                    std::shared_ptr<NdArray> img = nullptr) {
    if (!img) img = std::make_shared<NdArray>(DType::UInt8, std::vector<std::int64_t>{2, 3, 3});
    return std::make_shared<Piece>(std::move(img), filename, id, parent);
}

// The name the piece tree shows (and the file stores as "user_set_name").
inline void set_name(Piece& p, const std::string& name) { p.tree_entry()->setText(0, QString::fromStdString(name)); }

// A cell; not added to the parent.
inline std::shared_ptr<Cell> cell(std::int64_t id, const NodePtr& parent, std::string type = "OHC",
                                  std::vector<Number> bbox = {Number(10), Number(20), Number(30), Number(40)},
                                  double score = 0.9, Value frequency = nullptr) {
    return std::make_shared<Cell>(CellArgs{.id = id, .parent = parent, .score = score, .type = std::move(type),
                                           .frequency = std::move(frequency), .bbox = std::move(bbox)});
}

// A piece under `c` (added) holding cells with the given ids (added, in order).
inline std::shared_ptr<Piece> piece_with_cells(const std::shared_ptr<Cochlea>& c, std::int64_t pid,
                                               const std::vector<std::int64_t>& cell_ids) {
    auto p = piece(pid, c);
    for (auto id : cell_ids) p->add_child(cell(id, p));
    c->add_child(p);
    return p;
}

inline std::vector<std::int64_t> keys(const StateItem& n) { return n.children.keys(); }

// A piece with every member the file stores set to something recognisable.
inline std::shared_ptr<Piece> full_piece(const NodePtr& parent, std::int64_t id, const std::string& name,
                                         std::shared_ptr<NdArray> img) {
    auto p = piece(id, parent, "/data/" + name + ".tif", std::move(img));
    set_name(*p, name);
    p->set_freq_path(Value::array({Value::array({1.0, 2.0}), Value::array({3.0, 4.0})}));
    p->set_microscopy_type("confocal");
    p->set_microscopy_zoom("63x");
    p->set_animal("mouse");
    p->set_relative_order(2);
    p->set_thresholds({0.25, 0.75});
    p->set_stain_labels(Value{{"red", "CtBP2"}, {"green", "GluA2"}, {"blue", "MyoVIIa"}});
    p->set_xy_pixel_size(288.0);
    p->set_eval_region({{1, 2}, {3.5, 4}});
    p->set_eval_region_boxes(Value::array({Value::array({0, 0, 10, 10})}));
    p->set_apical_freq(8.5);
    p->set_basal_freq(nullptr);
    return p;
}

// A cell with every member the file stores set.
inline std::shared_ptr<Cell> full_cell(const NodePtr& parent, std::int64_t id, const std::string& type,
                                       Value frequency = 12.5) {
    auto c = cell(id, parent, type, {Number(10), Number(20), Number(30), Number(41)}, 0.875, std::move(frequency));
    c->setGroundTruth(true);
    c->set_line_to_path(Value::array({Value::array({1, 2}), Value::array({3, 4})}));
    c->set_creator("model");
    c->set_image_adjustments_at_creation(Value::array({
        Value{{"channel", 0}, {"brightness", 5}, {"contrast", 1.5}, {"saturation", 0}},
        Value{{"channel", 1}, {"brightness", -3}, {"contrast", 20}, {"saturation", 0}},
        Value{{"channel", 2}, {"brightness", 0}, {"contrast", 0.0}, {"saturation", 0}},
    }));
    return c;
}

}  // namespace trees
