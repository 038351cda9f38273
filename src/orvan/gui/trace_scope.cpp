#include "orvan/gui/trace_scope.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPen>
#include <QResizeEvent>
#include <QTextOption>
#include <QVBoxLayout>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/core/warn.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/lib/utils.h"

namespace orvan::gui {

namespace {

// A coordinate truncated toward zero, clamped first; NaN gives nothing. The clamp stays
// within Qt's widget size limit, so that Qt's own x + width arithmetic cannot overflow int.
std::optional<int> whole_pixel(double v) {
    if (std::isnan(v)) return std::nullopt;
    constexpr double limit = QWIDGETSIZE_MAX;
    v = std::clamp(v, -limit, limit);
    return static_cast<int>(std::trunc(v));
}

void move_truncated(QWidget* w, double x, double y) {
    const auto ix = whole_pixel(x);
    const auto iy = whole_pixel(y);
    if (!ix || !iy) return;
    w->move(*ix, *iy);
    w->update();
}

// A marker is 20 x 20: its top-left corner lies this far up and left of its point.
constexpr double kMarkerHalf = 10;

// The trace's layout in the viewer, amplitudes scaled by the experiment's normalisation
// factor; the caller has checked that the trace has its baseline.
state::TraceGeometry marker_layout(const QWidget& viewer, const ABRWaveform& w, const ABRExperiment& e) {
    return w.geometry(viewer.width(), viewer.height(), 0.0, *w._y, e.get_normalization_factor());
}

QPen round_pen(const QColor& color, double width) {
    QPen pen(color);
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(width);
    return pen;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DraggableWidget

DraggableWidget::DraggableWidget(std::shared_ptr<ABRWaveform> waveform_, QWidget* parent)
    : QWidget(parent), waveform(std::move(waveform_)) {
    setFixedSize(10, 40);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QLabel(QString(), this);
    bar->setStyleSheet("QLabel { background-color: gray; }");
    layout->addWidget(bar);
    setToolTip("Click and drag");
}

void DraggableWidget::set_pos(double x, double y) { move_truncated(this, x, y); }

void DraggableWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging = true;
    startPos = event->globalPosition().toPoint();
}

void DraggableWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging = false;
}

void DraggableWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging || !parentWidget()) return;
    guarded("trace handle drag", [&] {
        const QPoint now = event->globalPosition().toPoint();
        const QPoint delta = now - startPos;
        const int top = y() + delta.y();
        if (!(top > 0 && top < parentWidget()->height() - 40)) return;
        Q_EMIT deltaPosition(static_cast<double>(delta.y()));
        move(x(), top);
        startPos = now;
    });
}

// ---------------------------------------------------------------------------------------
// PointWidget

PointWidget::PointWidget(std::shared_ptr<ABRWaveform> waveform_, int point_number_, QWidget* parent,
                         QColor color_, std::string type_)
    : QWidget(parent) {
    setFixedSize(20, 20);
    color = color_;
    point_number = point_number_;
    waveform = std::move(waveform_);
    if (!waveform) throw ValueError("waveform is None");
    const state::TracePoints list = type_ == "peak" ? waveform->get_peaks() : waveform->get_notches();
    if (point_number < 0 || static_cast<std::size_t>(point_number) >= list.size()) {
        throw IndexError("list index out of range");
    }
    if (type_ != "peak" && type_ != "notch") throw RuntimeError("Type must be peak or notch");
    type = std::move(type_);
}

state::TracePoints PointWidget::entries(bool inverted) const {
    return type == "peak" ? waveform->get_peaks(inverted) : waveform->get_notches(inverted);
}

std::int64_t PointWidget::_waveform_index_from_global_position(double global_x) const {
    const double vw = parentWidget() ? parentWidget()->width() : 0;
    const auto g = state::TraceGeometry::across(vw, waveform->size(), waveform->x_scale);
    return static_cast<std::int64_t>(g.sample_at(global_x + width() / 2));
}

bool PointWidget::move_to_init_position() {
    const state::TracePoints list = entries(true);
    if (point_number < 0 || static_cast<std::size_t>(point_number) >= list.size()) {
        throw IndexError("list index out of range");
    }
    const auto [time, v] = list[static_cast<std::size_t>(point_number)];
    const QWidget* viewer = parentWidget();
    const std::size_t n_samples = waveform->size();
    placed_ = false;
    if (!viewer || n_samples < 2 || !waveform->_y) {
        hide();
        return false;
    }
    const auto experiment = waveform->parent();
    double fs = 0;
    try {
        fs = experiment->sampling_frequency();
    } catch (const ValueError&) {
        hide();
        return false;
    }
    const state::TraceGeometry g = marker_layout(*viewer, *waveform, *experiment);
    const double index = std::nearbyint(time / 1000 * fs);
    set_pos(g.marker_x(index) - kMarkerHalf, g.marker_y(v) - kMarkerHalf);
    placed_ = true;
    return true;
}

void PointWidget::set_pos(double x, double y) { move_truncated(this, x, y); }

void PointWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging = true;
    startPos = event->globalPosition().toPoint();
    warned_gone_ = false;
}

void PointWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging = false;
}

void PointWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging || !parentWidget()) return;
    guarded("peak marker drag", [&] { drag_to(event->globalPosition().toPoint()); });
}

void PointWidget::drag_to(const QPoint& global) {
    const QPoint delta = global - startPos;
    const auto experiment = waveform->parent();
    if (waveform->size() < 2 || !waveform->_y) {
        startPos = global;
        return;
    }
    const state::TraceGeometry g = marker_layout(*parentWidget(), *waveform, *experiment);
    // The left edge follows the pointer within the margins; the marker sits on the trace.
    double left = x() + static_cast<double>(delta.x());
    left = std::min(left, g.width - g.pad);
    left = std::max(left, g.pad);
    const auto i = static_cast<std::size_t>(_waveform_index_from_global_position(left));
    const std::vector<double> data = waveform->get_data(true);
    const std::vector<double> times = waveform->get_time(true);
    set_pos(left, g.marker_y(data[i]) - kMarkerHalf);
    startPos = global;

    state::TracePoints list = entries(false);
    if (point_number < 0 || static_cast<std::size_t>(point_number) >= list.size()) {
        // Once per drag, not on every move event of it.
        if (!warned_gone_) warn("marker's entry " + std::to_string(point_number) + " is gone from the trace; nothing written");
        warned_gone_ = true;
        return;
    }
    list[static_cast<std::size_t>(point_number)] = {times[i], -data[i]};
    if (type == "peak") {
        waveform->set_peaks(std::move(list));
    } else {
        waveform->set_notches(std::move(list));
    }
}

void PointWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPointF centre(width() / 2.0, height() / 2.0);
    QPen pen;
    pen.setCapStyle(type == "peak" ? Qt::SquareCap : Qt::RoundCap);
    pen.setColor(QColor(0, 0, 0));
    pen.setWidth(10);
    p.setPen(pen);
    p.drawPoint(centre);
    pen.setColor(color);
    pen.setWidth(8);
    p.setPen(pen);
    p.drawPoint(centre);
}

// ---------------------------------------------------------------------------------------
// ARBViewerWidget

const std::array<const char*, 10> ARBViewerWidget::default_colors = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

ARBViewerWidget::ARBViewerWidget() : QWidget(nullptr) {
    setMinimumWidth(500);
    setMinimumHeight(500);
}

void ARBViewerWidget::set_experiment(std::shared_ptr<ABRExperiment> experiment_) {
    experiment = std::move(experiment_);
    if (!experiment) {
        // Handles and markers of the old experiment would stay draggable and keep writing
        // into traces no longer shown.
        remove_drag_widgets();
        clear_peak_widgets();
    }
    reset_drag_widget_positions();
    update();
}

void ARBViewerWidget::set_y_scale(double scale) {
    if (!experiment) return;
    for (const auto& w : experiment->get_waveforms()) {
        w->reset_y_scale();
        w->set_y_scale(scale);
    }
}

void ARBViewerWidget::set_x_scale(double scale) {
    if (!experiment) return;
    for (const auto& w : experiment->get_waveforms()) {
        w->reset_x_scale();
        w->set_x_scale(scale);
    }
}

std::optional<std::vector<double>> ARBViewerWidget::get_waveforms_y_positions() const {
    if (!experiment) return std::nullopt;
    const std::size_t n = experiment->size();
    std::vector<double> out;
    if (n == 0) return out;
    const double vertical_space = height() / static_cast<double>(n) * 0.8;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(vertical_space * static_cast<double>(i) + vertical_space * 1.2);
    return out;
}

void ARBViewerWidget::remove_drag_widgets() {
    while (!drag_widgets.empty()) {
        DraggableWidget* handle = drag_widgets.back();
        drag_widgets.pop_back();
        handle->deleteLater();
        handle->setVisible(false);
    }
}

void ARBViewerWidget::reset_drag_widget_positions() {
    if (!experiment) return;
    remove_drag_widgets();
    const auto& waveforms = experiment->get_waveforms();
    for (const auto& w : waveforms) {
        auto* handle = new DraggableWidget(w, this);
        std::weak_ptr<ABRWaveform> trace = w;
        connect(handle, &DraggableWidget::deltaPosition, handle,
                [trace](double dy) {
                    if (auto t = trace.lock()) t->adjust_offset(dy);
                },
                Qt::DirectConnection);
        connect(handle, &DraggableWidget::deltaPosition, this, [this] { update(); }, Qt::DirectConnection);
        handle->show();
        drag_widgets.push_back(handle);
    }
    const std::vector<double> baselines = *get_waveforms_y_positions();
    for (std::size_t i = 0; i < drag_widgets.size(); ++i) {
        ABRWaveform& w = *waveforms[i];
        w.reset_offset();
        w._y = baselines[i];
        const auto& data = w.data();
        const double mean =
            data.empty() ? 0.0 : std::accumulate(data.begin(), data.end(), 0.0) / static_cast<double>(data.size());
        drag_widgets[i]->set_pos(5, baselines[i] + w.get_offset() + mean * w.y_scale - drag_widgets[i]->height() / 2);
    }
}

void ARBViewerWidget::reset_peak_widgets() {
    clear_peak_widgets();
    if (!experiment) return;
    for (const auto& w : experiment->get_waveforms()) {
        const std::size_t pairs = std::min(w->get_peaks().size(), w->get_notches().size());
        for (std::size_t i = 0; i < pairs; ++i) {
            const char* hex = default_colors[i % default_colors.size()];
            const int number = static_cast<int>(i);
            auto* peak = new PointWidget(w, number, this, lib::hex_to_qcolor(hex), "peak");
            peak_widgets.push_back(peak);
            auto* notch = new PointWidget(w, number, this, lib::hex_to_qcolor(hex), "notch");
            peak_widgets.push_back(notch);
            // Listed before placing: a placement that throws leaves no marker that the next
            // clear would miss.
            const bool peak_placed = peak->move_to_init_position();
            const bool notch_placed = notch->move_to_init_position();
            if (peak_placed) peak->show();
            if (notch_placed) notch->show();
        }
    }
}

void ARBViewerWidget::clear_peak_widgets() {
    while (!peak_widgets.empty()) {
        PointWidget* marker = peak_widgets.back();
        peak_widgets.pop_back();
        marker->deleteLater();
        marker->setVisible(false);
    }
}

void ARBViewerWidget::update_peak_widgets_on_resize() {
    for (PointWidget* marker : peak_widgets) marker->move_to_init_position();
}

void ARBViewerWidget::resizeEvent(QResizeEvent*) {
    // Each marker on its own: one that cannot be placed hides, the rest still move.
    for (PointWidget* marker : peak_widgets) {
        if (!guarded_with_kind("peak marker", [&] { marker->move_to_init_position(); })) marker->hide();
    }
    guarded_with_kind("trace handles", [&] { reset_drag_widget_positions(); });
}

void ARBViewerWidget::paintEvent(QPaintEvent*) {
    painter.begin(this);
    if (experiment) {
        const std::pair<const char*, void (ARBViewerWidget::*)()> steps[] = {
            {"ABR viewer, traces", &ARBViewerWidget::_paint_waveforms},
            {"ABR viewer, time axis", &ARBViewerWidget::_paint_axes},
            {"ABR viewer, frequency", &ARBViewerWidget::_paint_freq},
            {"ABR viewer, threshold hint", &ARBViewerWidget::_paint_response_thr_hint}};
        for (const auto& [where, step] : steps) guarded_with_kind(where, [&] { (this->*step)(); });
    }
    painter.end();
}

void ARBViewerWidget::_paint_waveforms() {
    if (!experiment) return;
    const std::vector<double> baselines = *get_waveforms_y_positions();
    const double factor = experiment->get_normalization_factor();
    const auto& waveforms = experiment->get_waveforms();
    for (std::size_t i = 0; i < waveforms.size(); ++i) {
        try {
            waveforms[i]->draw(painter, 0, baselines[i], factor);
        } catch (const std::exception& e) {
            warn("trace " + waveforms[i]->label() + " not drawn: " + e.what());
        }
    }
}

void ARBViewerWidget::_paint_axes() {
    const double w = width();
    const double h = height();
    const QLineF base(0.05 * w, h - 20, 0.98 * w, h - 20);
    painter.setPen(round_pen(QColor(0, 0, 0, 255), 1.5));
    painter.drawLine(base);
    const double axes_width = 0.98 * w - 0.05 * w;
    double tick_x = 0;
    for (int k = 0; k <= 10; ++k) {
        const double percent = k * 0.1;
        tick_x = axes_width * percent + 0.05 * w;
        painter.drawLine(QLineF(tick_x, h - 20, tick_x, h - 15));
    }
    // No label without traces, a sampling period or a usable horizontal scale.
    const auto& waveforms = experiment->get_waveforms();
    const auto length = experiment->get_average_waveform_length();
    const auto period = experiment->get_sample_rate();
    if (!waveforms.empty() && length && period && waveforms.front()->x_scale != 0) {
        const double total_time = *length * *period / 1000.0 / waveforms.front()->x_scale;
        painter.drawText(QRectF(tick_x - 82, h - 40, 80, 20), QString::fromStdString(py::fixed(total_time, 2) + " mSec"),
                         QTextOption(Qt::AlignRight | Qt::AlignTop));
    }
    painter.setPen(round_pen(QColor(0, 0, 0, 50), 0.5));
    painter.drawLine(base);
    for (int k = 0; k <= 10; ++k) {
        const double percent = k * 0.1;
        tick_x = axes_width * percent + 0.05 * w;
        painter.drawLine(QLineF(tick_x, 0.05 * h, tick_x, h - 20));
    }
}

void ARBViewerWidget::_paint_freq() {
    painter.setPen(round_pen(QColor(0, 0, 0, is_blinded ? 50 : 255), 0.5));
    const std::string text =
        is_blinded ? "Frequency Blinded" : py::fixed(experiment->get_frequency().to_double(), 2) + " kHz";
    painter.drawText(QRectF(10, 10, 300, 100), QString::fromStdString(text), QTextOption(Qt::AlignTop | Qt::AlignLeft));
}

void ARBViewerWidget::_paint_response_thr_hint() {
    QPen pen = round_pen(QColor(0, 0, 0, 255), 0.5);
    QString text;
    if (experiment->all_above_threshold()) {
        text = "ALL ABOVE THRESHOLD";
        pen.setColor(QColor(28, 130, 16));
    } else if (experiment->all_below_threshold()) {
        text = "NO RESPONSE";
        pen.setColor(QColor(255, 0, 0));
    }
    painter.setPen(pen);
    painter.drawText(QRectF(width() - 310, 10, 300, 100), text, QTextOption(Qt::AlignTop | Qt::AlignRight));
}

}  // namespace orvan::gui
