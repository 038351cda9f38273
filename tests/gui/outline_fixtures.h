#pragma once
// Small annotation trees for the tree viewer, the strips and the footer.

#include <QList>
#include <QTreeWidgetItem>
#include <memory>
#include <string>
#include <vector>

#include "orvan/core/ndarray.h"
#include "orvan/core/value.h"
#include "orvan/gui/outline_entry.h"
#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"
#include "orvan/state/synapse.h"

namespace outline_fixtures {

using namespace orvan;
using namespace orvan::state;

inline std::shared_ptr<Cochlea> cochlea() { return std::make_shared<Cochlea>(0, nullptr); }

// A piece with a uint8 image of the given shape (none for an empty shape).
inline std::shared_ptr<Piece> piece(std::int64_t id, const NodePtr& parent, const std::string& name = "p.tif",
                                    std::vector<std::int64_t> shape = {2, 3, 3}) {
    auto img = shape.empty() ? nullptr : std::make_shared<NdArray>(DType::UInt8, std::move(shape));
    return std::make_shared<Piece>(img, "/data/" + name, id, parent);
}

inline std::shared_ptr<Cell> cell(std::int64_t id, const NodePtr& parent, std::string type = "OHC",
                                  std::vector<Number> bbox = {Number(10), Number(20), Number(30), Number(40)},
                                  Value frequency = nullptr, double score = 0.9) {
    return std::make_shared<Cell>(CellArgs{.id = id, .parent = parent, .score = score, .type = std::move(type),
                                           .frequency = std::move(frequency), .bbox = std::move(bbox)});
}

inline std::shared_ptr<Synapse> synapse(std::int64_t id, const NodePtr& parent) {
    return std::make_shared<Synapse>(Number(1), Number(2), Number(3), Number(4), id, parent);
}

// Ids of the rows from the top level down, as an index path.
inline QList<qint64> path_of(QTreeWidgetItem* row) {
    QList<qint64> out;
    for (; row; row = row->parent()) out.prepend(static_cast<orvan::gui::OutlineEntry*>(row)->get_object_index());
    return out;
}

// The tree of the viewer tests: piece 7 holds cells 3 (OHC, with synapse 2 below it)
// and 4 ("ihc") and synapse 5; piece 9 holds cell 1 (IHC).
struct Tree {
    std::shared_ptr<Cochlea> root = cochlea();
    std::shared_ptr<Piece> p7 = piece(7, root, "seven.tif");
    std::shared_ptr<Piece> p9 = piece(9, root, "nine.tif");
    std::shared_ptr<Cell> c3 = cell(3, p7, "OHC");
    std::shared_ptr<Cell> c4 = cell(4, p7, "ihc");
    std::shared_ptr<Cell> c1 = cell(1, p9, "IHC");
    std::shared_ptr<Synapse> s5 = synapse(5, p7);
    std::shared_ptr<Synapse> s2 = synapse(2, c3);

    Tree() {
        c3->add_child(s2);
        p7->add_child(c3);
        p7->add_child(c4);
        p7->add_child(s5);
        p9->add_child(c1);
        root->add_child(p7);
        root->add_child(p9);
    }
    std::vector<NodePtr> nodes() const { return {p7, p9, c3, c4, c1, s5, s2}; }
};

}  // namespace outline_fixtures
