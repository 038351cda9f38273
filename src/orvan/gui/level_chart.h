#pragma once
// The histogram canvas of the adjustment panel: per-channel bars (linear or log), each
// channel's display window as ramp lines, and three check boxes that show or hide
// channels. Bars are cached in a pixmap; moving a window only repaints the lines.

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "orvan/core/ndarray.h"

class QCheckBox;
class QPaintEvent;
class QResizeEvent;

namespace orvan::gui {

namespace level_chart {
// Channel colours of the canvas: 0 red, 1 green, 2 blue.
inline const QColor red{228, 26, 27};
inline const QColor green{78, 175, 74};
inline const QColor blue{55, 126, 184};
}  // namespace level_chart

// One channel's data (counts, log counts or bin positions); none where it has none.
using ChannelBins = std::optional<NdArray>;
// The three channels' data in channel order; none when there is no data at all.
using BinsList = std::optional<std::vector<ChannelBins>>;

class LevelChart : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    // The index of the only visible channel, after a click that leaves exactly one.
    void oneColorVisible(int channel);

public:
    LevelChart(BinsList values, BinsList positions);

    // The check-box sheet for a colour text such as "rgb(228, 26, 27)".
    static QString checkbox_style(const QString& color);

    void set_log_scale(bool val);
    // Window bounds on the slider scale, stored as given; `c` none sets all channels.
    void set_min_max(double l, double r, std::optional<int> c = std::nullopt);
    void set_hist_to_none();
    void set_hist_vals_positions(std::vector<ChannelBins> vals, std::vector<ChannelBins> pos);
    // Checks all three boxes without a click: no signal, no paint, cache kept.
    void resetColorSelectors();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void handle_one_color_chosen();
    // Drops the cached bars; the next paint rebuilds them.
    void redrawPixmap();

public:
    BinsList values;
    BinsList log_values;  // log10(count + 1) per entry of `values`
    BinsList positions;
    QPainter painter;
    std::optional<QPixmap> hist_pixmap;  // none: stale
    bool log_scale = false;
    std::vector<QCheckBox*> checkbox;
    int alpha = 200;
    std::vector<double> left;
    std::vector<double> right;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _paint_histogram();
    void _paint_adjustment_zone();
    void _paint_warning();
    void _paint_axes();
};

}  // namespace orvan::gui
