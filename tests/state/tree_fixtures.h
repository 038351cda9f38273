#pragma once
// Small builders for annotation trees in tests.

#include <memory>
#include <vector>

#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"
#include "orvan/state/synapse.h"

namespace fixtures {

using namespace orvan;
using namespace orvan::state;

inline std::shared_ptr<Cochlea> cochlea(std::int64_t id = 0) { return std::make_shared<Cochlea>(id, nullptr); }

inline std::shared_ptr<Piece> piece(std::int64_t id, const NodePtr& parent, const std::string& filename = "/data/p.tif") {
    auto img = std::make_shared<NdArray>(DType::UInt8, std::vector<std::int64_t>{2, 3, 3});
    return std::make_shared<Piece>(img, filename, id, parent);
}

inline std::shared_ptr<Cell> cell(std::int64_t id, const NodePtr& parent, std::string type = "OHC") {
    return std::make_shared<Cell>(CellArgs{.id = id, .parent = parent, .score = 0.9, .type = std::move(type),
                                           .bbox = {Number(10), Number(20), Number(30), Number(40)}});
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

}  // namespace fixtures
