#pragma once
// One hair cell marked on a piece: its type (OHC or IHC), score, frequency and box,
// with who made it, whether it was edited, and the display settings it was made under.

#include <string>
#include <utility>
#include <vector>

#include "orvan/core/value.h"
#include "orvan/state/item.h"

namespace orvan::state {

// The constructor's named values, in the order callers give them.
struct CellArgs {
    std::int64_t id = 0;
    NodePtr parent;
    double score = 1.0;
    std::string type = "OHC";
    Value frequency = nullptr;
    std::vector<Number> bbox;
};

class Cell : public StateItem {
public:
    explicit Cell(CellArgs args);

    NodeKind kind() const override { return NodeKind::Cell; }
    std::string repr() const override;

    bool groundTruth() const { return ground_truth_; }
    void setGroundTruth(bool v) { ground_truth_ = v; }
    bool was_edited() const { return edited_; }
    void set_as_edited() { edited_ = true; }
    const Value& get_creator() const { return creator_; }
    void set_creator(Value v) { creator_ = std::move(v); }
    const Value& get_image_adjustments_at_creation() const { return adjustments_at_creation_; }
    void set_image_adjustments_at_creation(Value v) { adjustments_at_creation_ = std::move(v); }
    void set_line_to_path(Value v) { line_to_closest_path = std::move(v); }
    void set_type(const std::string& t) { type = t; }
    // Centre of the box; ValueError unless the box holds exactly four values.
    std::pair<double, double> get_cell_center() const;

    std::string type;
    Value frequency;
    Value mask_verticies = nullptr;
    Value line_to_closest_path = nullptr;

private:
    bool ground_truth_ = false;
    bool edited_ = false;
    Value creator_ = nullptr;
    Value adjustments_at_creation_ = nullptr;
};

}  // namespace orvan::state
