#pragma once
// Project-file fixtures: minimal documents that a test can break one key at a time, and
// file text in and out. Trees come from common/trees.h.

#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "common/trees.h"
#include "orvan/core/value.h"

namespace project_fixtures {

using namespace trees;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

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
