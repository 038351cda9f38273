#include "orvan/state/synapse.h"

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/outline_entry.h"

namespace orvan::state {

Synapse::Synapse(Number x0, Number y0, Number x1, Number y1, std::int64_t id_, const NodePtr& parent_,
                 std::optional<NdArray> mask_, double score_)
    : StateItem(id_, parent_, score_), pos0{x0, y0}, pos1{x1, y1}, mask(std::move(mask_)) {
    tree_item = gui::make_outline_entry(QStringList{QStringLiteral("Synapse ") + QString::number(id_)}, id_);
    tree_item->get()->setCheckState(0, Qt::Checked);
    _get_bbox();
}

std::string Synapse::repr() const { return "Synapse(id=" + py::repr(id) + ")"; }

void Synapse::_get_bbox() { bbox = {pos0[0], pos0[1], pos1[0], pos1[1]}; }

void Synapse::make_selected() { parent_or_throw("select")->set_selected_children(id); }

std::pair<QPointF, QPointF> Synapse::as_QPointF() const {
    return {QPointF(pos0[0].to_double(), pos0[1].to_double()), QPointF(pos1[0].to_double(), pos1[1].to_double())};
}

double Synapse::get_synapse_area() const { throw NotImplementedError(); }

std::pair<double, int> Synapse::dist_to_closest_keypoint(double x, double y) const {
    auto sq = [&](const std::array<Number, 2>& c) {
        double dx = c[0].to_double() - x, dy = c[1].to_double() - y;
        return dx * dx + dy * dy;
    };
    double d0 = sq(pos0), d1 = sq(pos1);
    return d1 < d0 ? std::pair{d1, 1} : std::pair{d0, 0};
}

std::size_t Synapse::len() const { throw RuntimeError(); }
ChildRange Synapse::iter() const { throw RuntimeError(); }
void Synapse::add_child(const NodePtr&) { throw RuntimeError("cannot add to a synapse"); }
void Synapse::set_selected_children(std::int64_t) {
    throw RuntimeError("Setting a selected synapse is nonsensicle");
}
void Synapse::set_selected_children(const std::vector<std::int64_t>&) {
    throw RuntimeError("Setting a selected synapse is nonsensicle");
}
std::vector<NodePtr> Synapse::get_selected_children() const {
    throw RuntimeError("Synapse may not have a child.");
}
void Synapse::set_selected_to_none() { throw RuntimeError(); }

}  // namespace orvan::state
