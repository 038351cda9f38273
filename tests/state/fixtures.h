#pragma once
// Project-file fixtures: a small cochlea with every member set, and minimal documents
// that a test can break one key at a time.

#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "orvan/core/value.h"
#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"
#include "orvan/state/synapse.h"

namespace project_fixtures {

using namespace orvan;
using namespace orvan::state;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A uint8 image of the given shape whose bytes count up from `first`.
inline std::shared_ptr<NdArray> image(std::vector<std::int64_t> shape, std::uint8_t first = 0) {
    auto img = std::make_shared<NdArray>(DType::UInt8, std::move(shape));
    for (std::size_t i = 0; i < img->nbytes(); ++i) img->data()[i] = static_cast<std::uint8_t>(first + i);
    return img;
}

// A piece with every member the file stores set to something recognisable.
inline std::shared_ptr<Piece> full_piece(const NodePtr& parent, std::int64_t id, const std::string& name,
                                         std::shared_ptr<NdArray> img) {
    auto p = std::make_shared<Piece>(std::move(img), "/data/" + name + ".tif", id, parent);
    p->tree_entry()->setText(0, QString::fromStdString(name));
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

inline std::shared_ptr<Cell> full_cell(const NodePtr& parent, std::int64_t id, const std::string& type,
                                       Value frequency = 12.5) {
    auto c = std::make_shared<Cell>(CellArgs{.id = id, .parent = parent, .score = 0.875, .type = type,
                                             .frequency = std::move(frequency),
                                             .bbox = {Number(10), Number(20), Number(30), Number(41)}});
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

// The smallest document the reader accepts with one piece of shape [2, 3, 1] and one cell.
inline Value minimal_cell() {
    return Value{{"stateitem", "Cell"}, {"type", "IHC"},  {"frequency", nullptr}, {"bbox", {1, 2, 3, 4}},
                 {"id", 7},             {"score", 0.5},   {"ground_truth", false}, {"line_to_path", nullptr}};
}

inline Value minimal_piece() {
    return Value{{"image", "AAECAwQF"},  // bytes 0..5
                 {"image_shape", {2, 3, 1}},
                 {"filename", "/x/p.tif"},
                 {"id", 3},
                 {"freq_path", nullptr},
                 {"microscopy_type", ""},
                 {"microscopy_zoom", ""},
                 {"animal", ""},
                 {"relative_order", 0},
                 {"cell_thr", 0.5},
                 {"nms_thr", 0.3},
                 {"stain_label", {{"red", ""}, {"green", ""}, {"blue", ""}}},
                 {"pixel_size_xy", false},
                 {"eval_region", Value::array()},
                 {"eval_region_boxes", Value::array()},
                 {"apical_freq", nullptr},
                 {"basal_freq", nullptr},
                 {"user_set_name", "p"},
                 {"children", Value::array({minimal_cell()})}};
}

inline Value minimal_document() { return Value{{"pieces", Value::array({minimal_piece()})}, {"id", 1}}; }

inline std::string write_text(const QTemporaryDir& dir, const std::string& name, const std::string& text) {
    std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace project_fixtures
