#include "orvan/gui/tone_tuner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "orvan/core/warn.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/state/piece.h"
#include "orvan/widgets/press_knob.h"

namespace orvan::gui {

namespace {

// A handler as a connection target: Qt cannot unwind through its event loop, so an
// error (a receiver of adjustment_changed may throw) is reported and stops there.
template <typename Obj>
auto handler(Obj* obj, void (Obj::*method)(), const char* where) {
    return [obj, method, where] { guarded(where, [&] { (obj->*method)(); }); };
}

// int() of a computed real, kept inside int64 so the cast is defined.
std::int64_t truncate_int(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t <= -9223372036854775808.0) return INT64_MIN;
    if (t >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<std::int64_t>(t);
}

}  // namespace

// ---------------------------------------------------------------------------
// SliderWithLabel

SliderWithLabel::SliderWithLabel(const QString& name, int min_val, int max_val, int init_val, int tick_interval)
    : QWidget(nullptr) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    slider = new QSlider(Qt::Horizontal);
    slider->setMinimum(min_val);
    slider->setMaximum(max_val);
    slider->setValue(init_val);
    slider->setTickInterval(tick_interval);
    connect(slider, &QSlider::valueChanged, this, &SliderWithLabel::emit_val_changed);
    slider->setTickPosition(QSlider::TicksBelow);
    QSizePolicy policy = slider->sizePolicy();
    policy.setHorizontalStretch(1);
    slider->setSizePolicy(policy);

    auto* group_layout = new QVBoxLayout();
    group_layout->addWidget(slider);
    group_layout->setContentsMargins(0, 0, 0, 0);
    group_layout->setSpacing(0);

    auto* group = new QGroupBox(name);
    group->setContentsMargins(0, 0, 0, 50);
    group->setLayout(group_layout);

    auto* layout = new QVBoxLayout();
    layout->addWidget(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    setStyleSheet(QStringLiteral(
        "QGroupBox {\n"
        "    background-color: none;\n"
        "    border: 0px solid black;\n"
        "    margin-top: 10px;\n"
        "    margin-bottom: 0px;\n"
        "    padding-bottom: -10px;\n"
        "    font-size: 10px;\n"
        "    border-radius: 5px;\n"
        "}\n"
        "QGroupBox::title {\n"
        "    subcontrol-origin: margin;\n"
        "    padding: 0 3px;\n"
        "}\n"));

    layout->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    setLayout(layout);
}

int SliderWithLabel::value() const { return slider->value(); }

void SliderWithLabel::set_slider_value(int val) {
    slider->setValue(val);
    update();
}

void SliderWithLabel::emit_val_changed() { Q_EMIT valueChanged(value()); }

// ---------------------------------------------------------------------------
// ImageAdjustmentWidget

ImageAdjustmentWidget::ImageAdjustmentWidget() : QWidget(nullptr) {
    auto defaults = state::make_default_adjustments();
    red = defaults[0];
    green = defaults[1];
    blue = defaults[2];
    modified_color_channels = {};

    min_slider = new SliderWithLabel("MIN", 0, 255, 0, 10);
    connect(min_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::_validate_max_slider, "ImageAdjustmentWidget _validate_max_slider"));
    connect(min_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::adjust_min_max, "ImageAdjustmentWidget adjust_min_max"));
    connect(min_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::update_lines, "ImageAdjustmentWidget update_lines"));
    max_slider = new SliderWithLabel("MAX", 1, 256, 255, 10);
    connect(max_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::_validate_min_slider, "ImageAdjustmentWidget _validate_min_slider"));
    connect(max_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::adjust_min_max, "ImageAdjustmentWidget adjust_min_max"));
    connect(max_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::update_lines, "ImageAdjustmentWidget update_lines"));
    brightness_slider = new SliderWithLabel("BRIGHTNESS", -255, 255, 0, 20);
    connect(brightness_slider, &SliderWithLabel::valueChanged, this,
            handler(this, &ImageAdjustmentWidget::adjust_brightness_contrast, "ImageAdjustmentWidget adjust_brightness_contrast"));
    connect(brightness_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::update_lines, "ImageAdjustmentWidget update_lines"));
    contrast_slider = new SliderWithLabel("CONTRAST", -200, 200, 0, 20);
    connect(contrast_slider, &SliderWithLabel::valueChanged, this,
            handler(this, &ImageAdjustmentWidget::adjust_brightness_contrast, "ImageAdjustmentWidget adjust_brightness_contrast"));
    connect(contrast_slider, &SliderWithLabel::valueChanged, this, handler(this, &ImageAdjustmentWidget::update_lines, "ImageAdjustmentWidget update_lines"));

    channel_label = new QLabel("Channel");

    channel_picker = new QComboBox();
    channel_picker->addItems({"Red", "Green", "Blue"});
    channel_picker->setCurrentIndex(0);
    connect(channel_picker, &QComboBox::currentIndexChanged, this,
            handler(this, &ImageAdjustmentWidget::update_slider_and_label, "ImageAdjustmentWidget update_slider_and_label"));

    reset = new OPressKnob("RESET");
    connect(reset, &OPressKnob::clicked, this, handler(this, &ImageAdjustmentWidget::reset_channel, "ImageAdjustmentWidget reset_channel"));

    live_update = new QCheckBox("INSTANT APPLY");
    connect(live_update, &QCheckBox::clicked, this, handler(this, &ImageAdjustmentWidget::apply_adjustment, "ImageAdjustmentWidget apply_adjustment"));
    log_scale_checkbox = new QCheckBox("LOG SCALE");
    connect(log_scale_checkbox, &QCheckBox::clicked, this,
            handler(this, &ImageAdjustmentWidget::update_histogram_scaling, "ImageAdjustmentWidget update_histogram_scaling"));

    auto* checkbox_layout = new QHBoxLayout();
    checkbox_layout->addWidget(live_update);
    checkbox_layout->addWidget(log_scale_checkbox);
    checkbox_layout->addStretch(1);
    checkbox_layout->setContentsMargins(0, 0, 5, 0);
    checkbox_layout->setSpacing(10);

    apply_adjust_button = new OPressKnob("APPLY");
    connect(apply_adjust_button, &OPressKnob::clicked, this, handler(this, &ImageAdjustmentWidget::apply_adjustment, "ImageAdjustmentWidget apply_adjustment"));
    reset_all_button = new OPressKnob("RESET ALL");
    reset_all_button->setWarningButton(true);
    connect(reset_all_button, &OPressKnob::clicked, this, handler(this, &ImageAdjustmentWidget::reset_all, "ImageAdjustmentWidget reset_all"));

    auto* slider_layout = new QVBoxLayout();
    for (SliderWithLabel* s : {min_slider, max_slider, brightness_slider, contrast_slider})
        slider_layout->addWidget(s, 0, Qt::AlignTop);
    slider_layout->setSpacing(0);
    slider_layout->setContentsMargins(0, 0, 0, 0);

    auto* choose_channel_layout = new QHBoxLayout();
    choose_channel_layout->addWidget(channel_label, 0, Qt::AlignLeft);
    choose_channel_layout->addWidget(channel_picker, 0, Qt::AlignLeft);
    choose_channel_layout->addStretch(1);
    choose_channel_layout->setSpacing(2);
    choose_channel_layout->setContentsMargins(1, 1, 1, 1);

    level_chart = new LevelChart(std::nullopt, std::nullopt);
    connect(level_chart, &LevelChart::oneColorVisible, this, [this](int index) {
        guarded("ImageAdjustmentWidget set_color_spinbox", [&] { set_color_spinbox(index); });
    });

    auto* button_layout = new QHBoxLayout();
    button_layout->addWidget(apply_adjust_button);
    button_layout->addWidget(reset);
    button_layout->addWidget(reset_all_button);
    button_layout->setContentsMargins(0, 0, 0, 0);
    button_layout->setSpacing(2);

    auto* layout = new QVBoxLayout();
    layout->addWidget(level_chart);
    layout->addLayout(choose_channel_layout);
    layout->addLayout(slider_layout);
    layout->addStretch(10);
    layout->addLayout(checkbox_layout);
    layout->addLayout(button_layout);
    layout->setContentsMargins(4, 10, 4, 5);
    layout->setSpacing(3);

    auto* group_box = new QGroupBox("IMAGE ADJUSTMENTS");
    group_box->setLayout(layout);
    group_box->setStyleSheet(QStringLiteral(
        "QGroupBox {\n"
        "    background-color: none;\n"
        "    border: 0px solid black;\n"
        "    margin: 1ex 0 0 0;\n"
        "    font-size: 10px;\n"
        "    border-radius: 0px;\n"
        "}\n"
        "QGroupBox::title {\n"
        "    subcontrol-origin: margin;\n"
        "    padding: 0 5px;\n"
        "}\n"));

    auto* grid_layout = new QGridLayout();
    grid_layout->addWidget(group_box);
    grid_layout->setContentsMargins(1, 5, 1, 1);
    setLayout(grid_layout);

    setStyleSheet(_get_checkbox_style("gray"));
}

QString ImageAdjustmentWidget::_get_checkbox_style(const QString& color) {
    return QStringLiteral(
               "QCheckBox {\n"
               "    font: 10px;\n"
               "    margin-right: 15px;\n"
               "}\n"
               "QCheckBox::indicator {\n"
               "    width: 10px;\n"
               "    height: 10px;\n"
               "    background-color: rgba(255,255,255,0);\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n"
               "}\n"
               "QCheckBox::indicator::checked {\n"
               "    width: 10px;\n"
               "    height: 10px;\n"
               "    background-color: ") +
           color +
           QStringLiteral(
               ";\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n"
               "}\n");
}

int ImageAdjustmentWidget::current_channel() const {
    return std::clamp(channel_picker->currentIndex(), 0, 2);
}

state::AdjustmentRef& ImageAdjustmentWidget::record(int channel) {
    return channel == 0 ? red : channel == 1 ? green : blue;
}

int ImageAdjustmentWidget::to_control(double value, int lo, int hi) {
    const std::int64_t t = truncate_int(value);
    return static_cast<int>(std::clamp<std::int64_t>(t, lo, hi));
}

void ImageAdjustmentWidget::write_control(SliderWithLabel* control, double value) {
    control->set_slider_value(to_control(value, control->slider->minimum(), control->slider->maximum()));
}

std::pair<double, double> ImageAdjustmentWidget::_min_max() const {
    const double b = brightness_slider->value();
    const double k = contrast_slider->value();
    const double factor = std::pow(10.0, k / 100.0);
    const double mid = 128.0 - b;
    return {mid - 128.0 / factor, mid + 128.0 / factor};
}

std::pair<double, double> ImageAdjustmentWidget::_brightnes_contrast() const {
    const double m = min_slider->value();
    const double big_m = max_slider->value();
    const double brightness = 128.0 - (m + big_m) / 2.0;
    // The validators keep MAX above MIN; an equal pair (set with signals blocked)
    // counts as one level apart rather than dividing by zero.
    const double width = std::max(big_m - m, 1.0);
    const double contrast = std::log10(256.0 / width) * 100.0;
    return {brightness, contrast};
}

void ImageAdjustmentWidget::_validate_max_slider() {
    _disable_slider_signals(true);
    const int lo = min_slider->value();
    if (max_slider->value() <= lo) {
        max_slider->set_slider_value(lo + 1);
        max_slider->repaint();
    }
    _disable_slider_signals(false);
}

void ImageAdjustmentWidget::_validate_min_slider() {
    _disable_slider_signals(true);
    const int hi = max_slider->value();
    if (min_slider->value() >= hi) {
        min_slider->set_slider_value(hi - 1);
        min_slider->repaint();
    }
    _disable_slider_signals(false);
}

void ImageAdjustmentWidget::_disable_slider_signals(bool val) {
    for (SliderWithLabel* s : {brightness_slider, contrast_slider, min_slider, max_slider}) s->blockSignals(val);
}

void ImageAdjustmentWidget::_adjust_bright_contrast(double brightness, Number contrast) {
    const bool instant = live_update->checkState() == Qt::Checked;
    const int channel = current_channel();
    state::AdjustmentRef rec = record(channel);
    rec->brightness = truncate_int(brightness);
    rec->contrast = contrast;
    if (std::find(modified_color_channels.begin(), modified_color_channels.end(), channel) ==
        modified_color_channels.end())
        modified_color_channels.push_back(channel);
    if (instant) {
        Q_EMIT adjustment_changed(std::vector<state::AdjustmentRef>{rec});
        modified_color_channels = {};
    }
}

void ImageAdjustmentWidget::adjust_brightness_contrast() {
    const int b = brightness_slider->value();
    const int k = contrast_slider->value();
    const auto [lo, hi] = _min_max();
    min_slider->blockSignals(true);
    max_slider->blockSignals(true);
    write_control(min_slider, lo);
    write_control(max_slider, hi);
    min_slider->blockSignals(false);
    max_slider->blockSignals(false);
    _adjust_bright_contrast(b, Number(k));
}

void ImageAdjustmentWidget::adjust_min_max() {
    // The store emits while the controls are blocked; a receiver that throws must not
    // leave them blocked, or no later move would reach a handler.
    struct Unblock {
        ImageAdjustmentWidget* w;
        ~Unblock() { w->_disable_slider_signals(false); }
    };
    _disable_slider_signals(true);
    const Unblock unblock{this};
    const auto [b, c] = _brightnes_contrast();
    write_control(brightness_slider, b);
    write_control(contrast_slider, c);
    _adjust_bright_contrast(b, Number(c));
}

void ImageAdjustmentWidget::update_lines() {
    const auto [lo, hi] = _min_max();
    level_chart->set_min_max(lo, hi, current_channel());
    level_chart->update();
}

void ImageAdjustmentWidget::update_slider_and_label() {
    const state::AdjustmentRef& rec = record(current_channel());
    const double brightness = static_cast<double>(rec->brightness);
    const double contrast = rec->contrast.to_double();
    _disable_slider_signals(true);
    write_control(brightness_slider, brightness);
    write_control(contrast_slider, contrast);
    const auto [lo, hi] = _min_max();
    write_control(max_slider, hi);
    write_control(min_slider, lo);
    _disable_slider_signals(false);
    update_lines();
}

void ImageAdjustmentWidget::apply_adjustment() {
    auto pending = [this](int c) {
        return std::find(modified_color_channels.begin(), modified_color_channels.end(), c) !=
               modified_color_channels.end();
    };
    std::vector<state::AdjustmentRef> out;
    if (pending(0)) out.push_back(red);
    if (pending(1)) out.push_back(green);
    if (pending(2)) out.push_back(blue);
    Q_EMIT adjustment_changed(out);
    modified_color_channels = {};
}

void ImageAdjustmentWidget::reset_channel() {
    const int channel = current_channel();
    auto fresh = std::make_shared<state::ChannelAdjustment>();
    fresh->channel = channel;
    record(channel) = fresh;
    modified_color_channels.push_back(channel);
    // The controls show the new record even when a receiver of the emission throws;
    // left showing the old one, the next move would write its values into the new.
    try {
        if (live_update->checkState() == Qt::Checked) apply_adjustment();
    } catch (...) {
        update_slider_and_label();
        update_lines();
        throw;
    }
    update_slider_and_label();
    update_lines();
}

void ImageAdjustmentWidget::reset_all() {
    auto defaults = state::make_default_adjustments();
    red = defaults[0];
    green = defaults[1];
    blue = defaults[2];
    update_slider_and_label();
    for (int c = 0; c < 3; ++c) level_chart->set_min_max(0, 255, c);
    modified_color_channels = {0, 1, 2};
    apply_adjustment();
    level_chart->update();
}

void ImageAdjustmentWidget::resetHistogramAndSliders() {
    reset_all();
    level_chart->set_hist_to_none();
    level_chart->resetColorSelectors();
    update();
}

void ImageAdjustmentWidget::set_sliders_from_piece(std::shared_ptr<state::Piece> piece) {
    if (!piece) return;
    const auto& adj = piece->adjustments;
    if (adj.size() < 3 || !adj[0] || !adj[1] || !adj[2]) {
        warn("image adjustments: the piece does not hold three channel adjustments; it is not shown");
        return;
    }
    red = adj[0];
    green = adj[1];
    blue = adj[2];
    update_slider_and_label();
    update_lines();
    update();
}

void ImageAdjustmentWidget::generate_histograms(const std::vector<ChannelHistogram>& histograms) {
    std::vector<ChannelBins> values, positions;
    for (const ChannelHistogram& h : histograms) {
        values.push_back(h.values);
        positions.push_back(h.positions);
    }
    level_chart->set_hist_vals_positions(std::move(values), std::move(positions));
}

std::vector<state::AdjustmentRef> ImageAdjustmentWidget::get_current_adjustments() const { return {red, green, blue}; }

void ImageAdjustmentWidget::set_color_spinbox(int index) {
    // An index outside the picker would leave it showing no channel at all.
    if (index < 0 || index >= channel_picker->count()) return;
    channel_picker->setCurrentIndex(index);
    update();
}

void ImageAdjustmentWidget::update_histogram_scaling() { level_chart->set_log_scale(log_scale_checkbox->isChecked()); }

}  // namespace orvan::gui
