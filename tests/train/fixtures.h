#pragma once
// Training state files for the dataset tests: small JSON projects of a few tiny pieces.

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "orvan/core/ndarray.h"
#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"
#include "orvan/state/save.h"

namespace feed_fixtures {

using namespace orvan;
using namespace orvan::state;

struct PieceRecipe {
    std::shared_ptr<NdArray> image;
    std::vector<std::string> cells;  // cell types in child order
};

// A uint8 image whose bytes count up from `first`.
inline std::shared_ptr<NdArray> ramp(std::vector<std::int64_t> shape, std::uint8_t first = 1) {
    auto img = std::make_shared<NdArray>(DType::UInt8, std::move(shape));
    for (std::size_t i = 0; i < img->nbytes(); ++i) img->data()[i] = static_cast<std::uint8_t>(first + i);
    return img;
}

// Cell k of a piece has the box [k, 10 + k, 20 + k, 30.5 + k].
inline std::vector<Number> box_of(int k) { return {Number(k), Number(10 + k), Number(20 + k), Number(30.5 + k)}; }

inline std::string write_project(const QTemporaryDir& dir, const std::string& name, const std::vector<PieceRecipe>& pieces) {
    auto cochlea = std::make_shared<Cochlea>(0, nullptr);
    std::int64_t id = 0;
    for (const PieceRecipe& recipe : pieces) {
        auto piece = std::make_shared<Piece>(recipe.image, "/data/" + name + ".tif", id++, cochlea);
        piece->set_stain_labels(Value{{"red", "a"}, {"green", "b"}, {"blue", "c"}});
        int k = 0;
        for (const std::string& type : recipe.cells) {
            piece->add_child(std::make_shared<Cell>(CellArgs{.id = k, .parent = piece, .type = type, .bbox = box_of(k)}));
            ++k;
        }
        cochlea->add_child(piece);
    }
    std::string path = dir.filePath(QString::fromStdString(name + ".json")).toStdString();
    save_project_file(cochlea_to_json(*cochlea), path);
    return path;
}

}  // namespace feed_fixtures
