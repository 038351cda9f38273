#pragma once
// One imaged tissue piece: its image (height, width, channels), the metadata the user
// gives it, its display adjustments, and the cells and synapses marked on it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/ndarray.h"
#include "orvan/core/value.h"
#include "orvan/state/channel_adjustment.h"
#include "orvan/state/item.h"

namespace orvan::state {

class Piece : public StateItem {
public:
    Piece(std::shared_ptr<NdArray> image, std::string filename, std::int64_t id, const NodePtr& parent);

    NodeKind kind() const override { return NodeKind::Piece; }
    std::string repr() const override;

    void set_freq_path(Value v) { freq_path = std::move(v); }
    void set_microscopy_type(std::string v) { microscopy_type = std::move(v); }
    void set_microscopy_zoom(std::string v) { microscopy_zoom = std::move(v); }
    void set_animal(std::string v) { animal = std::move(v); }
    void set_relative_order(std::int64_t v) { relative_order = v; }
    void set_thresholds(std::pair<Value, Value> thresholds);
    void set_stain_labels(Value labels) { stain_label = std::move(labels); }
    void set_xy_pixel_size(Value v) { pixel_size_xy = std::move(v); }
    void set_eval_region(const std::vector<std::pair<double, double>>& points);
    void set_eval_region_boxes(Value v) { eval_region_boxes = std::move(v); }
    void set_apical_freq(Value v) { apical_frequency = std::move(v); }
    void set_basal_freq(Value v) { basal_frequency = std::move(v); }

    // Hex SHA-256 of the image bytes ("" without an image).
    std::string sha256_hash_of_image() const;

    std::shared_ptr<NdArray> image;
    std::string filename;
    Value pixel_size_xy = false;  // nanometres per pixel; false while unset
    std::string animal;
    std::string microscopy_type;
    std::string microscopy_zoom;
    Value stain_label;  // {"red": .., "green": .., "blue": ..}
    std::int64_t relative_order = 0;
    Value basal_frequency = nullptr;
    Value apical_frequency = nullptr;
    std::vector<QPointF> eval_region;
    Value cell_thr = 0.5;
    Value nms_thr = 0.3;
    std::vector<AdjustmentRef> adjustments;
    std::string device = "cpu";
    Value dtype;  // numpy name of the image's element type, or null
    Value pixel_size_z = nullptr;
    Value eval_region_boxes = Value::array();
    Value freq_path = nullptr;
};

}  // namespace orvan::state
