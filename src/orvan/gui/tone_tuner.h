#pragma once
// The "IMAGE ADJUSTMENTS" panel: per-channel MIN / MAX and BRIGHTNESS / CONTRAST,
// linked by one formula, over the histogram canvas. It edits the shown piece's own
// channel records in place and announces them with adjustment_changed.

#include <QString>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

#include "orvan/core/number.h"
#include "orvan/gui/level_chart.h"
#include "orvan/state/channel_adjustment.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class OPressKnob;

namespace orvan::state {
class Piece;
}

namespace orvan::gui {

// A horizontal slider in a group box titled with its name; re-emits the slider's value.
class SliderWithLabel : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    void valueChanged(int value);

public:
    SliderWithLabel(const QString& name, int min_val, int max_val, int init_val, int tick_interval);

    int value() const;
    // The slider clamps `val` to its range; emits valueChanged once if the value changes.
    void set_slider_value(int val);

public Q_SLOTS:
    void emit_val_changed();

public:
    QSlider* slider = nullptr;
};

// One channel's histogram as generate_histograms takes it.
struct ChannelHistogram {
    ChannelBins values;     // the counts
    ChannelBins positions;  // the levels
};

class ImageAdjustmentWidget : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    // A new list each time: the live records, red, green, blue order, each at most once.
    void adjustment_changed(std::vector<orvan::state::AdjustmentRef> adjustments);

public:
    ImageAdjustmentWidget();

    // Binds the panel to the piece's own records; null does nothing.
    void set_sliders_from_piece(std::shared_ptr<orvan::state::Piece> piece);
    void generate_histograms(const std::vector<ChannelHistogram>& histograms);
    void resetHistogramAndSliders();
    std::vector<state::AdjustmentRef> get_current_adjustments() const;

    static QString _get_checkbox_style(const QString& color);

    // Window (minimum, maximum) of the BRIGHTNESS and CONTRAST controls.
    std::pair<double, double> _min_max() const;
    // (brightness, contrast) of the MIN and MAX controls.
    std::pair<double, double> _brightnes_contrast() const;
    // A computed real as a control takes it: truncated toward zero, then clamped.
    static int to_control(double value, int lo, int hi);

public Q_SLOTS:
    void set_color_spinbox(int index);

    void _validate_max_slider();
    void _validate_min_slider();
    void adjust_min_max();
    void adjust_brightness_contrast();
    void update_lines();
    void update_slider_and_label();
    void apply_adjustment();
    void reset_channel();
    void reset_all();
    void update_histogram_scaling();

public:
    void _adjust_bright_contrast(double brightness, Number contrast);
    void _disable_slider_signals(bool val);

    state::AdjustmentRef red;
    state::AdjustmentRef green;
    state::AdjustmentRef blue;
    std::vector<int> modified_color_channels;
    SliderWithLabel* min_slider = nullptr;
    SliderWithLabel* max_slider = nullptr;
    SliderWithLabel* brightness_slider = nullptr;
    SliderWithLabel* contrast_slider = nullptr;
    QLabel* channel_label = nullptr;
    QComboBox* channel_picker = nullptr;
    OPressKnob* reset = nullptr;
    QCheckBox* live_update = nullptr;
    QCheckBox* log_scale_checkbox = nullptr;
    OPressKnob* apply_adjust_button = nullptr;
    OPressKnob* reset_all_button = nullptr;
    LevelChart* level_chart = nullptr;

private:
    int current_channel() const;
    state::AdjustmentRef& record(int channel);
    // Writes a control from a record or a computed value, in 64 bits until clamped.
    static void write_control(SliderWithLabel* control, double value);
};

}  // namespace orvan::gui
