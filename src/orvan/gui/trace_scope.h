#pragma once
// The ABR viewer: the traces of one experiment stacked loudest first, a drag handle per
// trace at the left edge, and draggable markers on the stored peaks and notches.

#include <QPainter>
#include <QPoint>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvan/state/trace_record.h"

class QMouseEvent;
class QPaintEvent;
class QResizeEvent;

namespace orvan::gui {

using state::ABRExperiment;
using state::ABRWaveform;

// The grey bar with which the user moves one trace up or down; it reports each accepted
// vertical step and never touches the trace itself.
class DraggableWidget : public QWidget {
    Q_OBJECT
Q_SIGNALS:
    void deltaPosition(double dy);

public:
    explicit DraggableWidget(std::shared_ptr<ABRWaveform> waveform, QWidget* parent = nullptr);

    // Top-left corner to (x, y), fractions dropped toward zero; NaN keeps the place.
    void set_pos(double x, double y);
    // Kept for callers; it has nothing to do.
    void set_y_pos_from_waveform() {}

    std::shared_ptr<ABRWaveform> waveform;
    bool dragging = false;
    QPoint startPos{0, 0};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A 20 x 20 dot on one stored peak or notch; dragging it along the trace rewrites that
// entry with the sample under its centre.
class PointWidget : public QWidget {
    Q_OBJECT
public:
    // IndexError when point_number is past the end of the list the type names (the notch
    // list for any type but "peak"), then RuntimeError "Type must be peak or notch".
    PointWidget(std::shared_ptr<ABRWaveform> waveform, int point_number, QWidget* parent = nullptr,
                QColor color = QColor(), std::string type = "peak");

    // Places the marker from its stored entry. IndexError when the entry is gone; a trace
    // that cannot be laid out (under 2 samples, no baseline, unusable period) leaves the
    // marker unplaced and hidden, and the call returns false.
    bool move_to_init_position();
    void set_pos(double x, double y);
    // Sample under the marker's centre for a left edge at global_x (viewer coordinates).
    std::int64_t _waveform_index_from_global_position(double global_x) const;
    bool is_placed() const { return placed_; }

    std::shared_ptr<ABRWaveform> waveform;
    int point_number = 0;
    QColor color;
    std::string type;
    bool dragging = false;
    QPoint startPos{0, 0};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    state::TracePoints entries(bool inverted) const;
    void drag_to(const QPoint& global);

    bool placed_ = false;
    bool warned_gone_ = false;  // this drag has reported its missing entry
};

// The panel that shows one experiment: its traces stacked loudest first, the time axis,
// the frequency and threshold texts, and the handles and markers as child widgets.
class ARBViewerWidget : public QWidget {
    Q_OBJECT
public:
    ARBViewerWidget();

    static const std::array<const char*, 10> default_colors;

    void set_experiment(std::shared_ptr<ABRExperiment> experiment);
    void set_y_scale(double scale);
    void set_x_scale(double scale);
    // Baselines in waveform order; none without an experiment.
    std::optional<std::vector<double>> get_waveforms_y_positions() const;
    void reset_drag_widget_positions();
    void reset_peak_widgets();
    void clear_peak_widgets();
    void update_peak_widgets_on_resize();

    QPainter painter;
    std::vector<DraggableWidget*> drag_widgets;
    std::shared_ptr<ABRExperiment> experiment;
    bool is_blinded = true;
    std::vector<PointWidget*> peak_widgets;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _paint_waveforms();
    void _paint_axes();
    void _paint_freq();
    void _paint_response_thr_hint();
    void remove_drag_widgets();
};

}  // namespace orvan::gui
