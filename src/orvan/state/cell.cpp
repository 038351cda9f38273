#include "orvan/state/cell.h"

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/outline_entry.h"

namespace orvan::state {

Cell::Cell(CellArgs args)
    : StateItem(args.id, args.parent, args.score), type(std::move(args.type)), frequency(std::move(args.frequency)) {
    bbox = std::move(args.bbox);
    tree_item = gui::make_outline_entry(QStringList{QStringLiteral("Cell ") + QString::number(args.id)}, args.id);
}

std::string Cell::repr() const { return "Cell(id=" + py::repr(id) + ", type=" + py::repr(type) + ")"; }

std::pair<double, double> Cell::get_cell_center() const {
    if (bbox.size() != 4)
        throw ValueError("expected 4 values in the box, got " + py::repr(static_cast<std::int64_t>(bbox.size())));
    return {(bbox[0].to_double() + bbox[2].to_double()) / 2.0, (bbox[1].to_double() + bbox[3].to_double()) / 2.0};
}

}  // namespace orvan::state
