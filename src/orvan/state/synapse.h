#pragma once
// A synapse marked on a piece by two corner points: a leaf that refuses children and
// selections, with a checkable row of its own in the piece tree.

#include <array>
#include <optional>

#include "orvan/core/ndarray.h"
#include "orvan/state/item.h"

namespace orvan::state {

class Synapse : public StateItem {
public:
    Synapse(Number x0, Number y0, Number x1, Number y1, std::int64_t id, const NodePtr& parent,
            std::optional<NdArray> mask = std::nullopt, double score = 1.0);

    NodeKind kind() const override { return NodeKind::Synapse; }
    std::string repr() const override;

    void _get_bbox() override;
    void make_selected();
    std::pair<QPointF, QPointF> as_QPointF() const;
    [[noreturn]] double get_synapse_area() const;
    void set_synapse_mask(std::optional<NdArray> m) { mask = std::move(m); }
    // Squared distance to the nearer corner and that corner's index (0 on a tie).
    std::pair<double, int> dist_to_closest_keypoint(double x, double y) const;

    std::size_t len() const override;
    ChildRange iter() const override;
    void add_child(const NodePtr& item) override;
    void set_selected_children(std::int64_t id) override;
    void set_selected_children(const std::vector<std::int64_t>& ids) override;
    std::vector<NodePtr> get_selected_children() const override;
    void set_selected_to_none() override;

    std::array<Number, 2> pos0;
    std::array<Number, 2> pos1;
    std::optional<NdArray> mask;
    std::optional<double> area;  // never set: the area is not computed
};

}  // namespace orvan::state
