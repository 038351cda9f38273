#include "orvan/gui/level_chart.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "orvan/core/platform.h"
#include "orvan/widgets/hazard_stripes.h"

namespace orvan::gui {

namespace {

const QColor* const kColors[3] = {&level_chart::red, &level_chart::green, &level_chart::blue};
const char* const kColorTexts[3] = {"rgb(228, 26, 27)", "rgb(78, 175, 74)", "rgb(55, 126, 184)"};

bool is_checked(const QCheckBox* box) { return box->checkState() == Qt::Checked; }

}  // namespace

LevelChart::LevelChart(BinsList values_, BinsList positions_) : QWidget(nullptr) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor("white"));
    setPalette(pal);
    setAutoFillBackground(true);

    values = std::move(values_);
    log_values = std::vector<ChannelBins>{};
    positions = std::move(positions_);

    for (int i = 0; i < 3; ++i) checkbox.push_back(new QCheckBox());

    auto* layout = new QHBoxLayout();
    for (QCheckBox* box : checkbox) layout->addWidget(box, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->addStretch(10000);
    layout->setContentsMargins(6, 6, 0, 0);
    layout->setSpacing(0);
    setLayout(layout);

    for (int i = 0; i < 3; ++i) {
        checkbox[i]->setStyleSheet(checkbox_style(kColorTexts[i]));
        checkbox[i]->click();  // nothing is connected yet: this only checks the box
    }

    left = {0, 0, 0};
    right = {256, 256, 256};

    for (QCheckBox* box : checkbox) {
        connect(box, &QCheckBox::clicked, this, [this] { update(); });
        connect(box, &QCheckBox::clicked, this, &LevelChart::redrawPixmap);
        connect(box, &QCheckBox::clicked, this, &LevelChart::handle_one_color_chosen);
    }
}

QString LevelChart::checkbox_style(const QString& color) {
    const QString right_margin = isMacOS() ? QStringLiteral("8px") : QStringLiteral("-6px");
    return QStringLiteral(
               "QCheckBox {\n"
               "    font: 12px;\n"
               "    margin-top: 0px;\n"
               "    margin-bottom: 0px;\n"
               "    margin-left: 0px;\n"
               "    margin-right: %1;\n"
               "}\n"
               "QCheckBox::indicator {\n"
               "    width: 10px;\n"
               "    height: 10px;\n"
               "    background-color: rgba(180,180,180,255);\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n"
               "    margin: 0 0 0 0;\n"
               "}\n"
               "QCheckBox::indicator::checked {\n"
               "    width: 10px;\n"
               "    height: 10px;\n"
               "    background-color: %2;\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n"
               "    margin: 0 0 0 0;\n"
               "}\n")
        .arg(right_margin, color);
}

void LevelChart::set_log_scale(bool val) {
    log_scale = val;
    hist_pixmap.reset();
    update();
}

void LevelChart::set_min_max(double l, double r, std::optional<int> c) {
    if (!c) {
        left = {l, l, l};
        right = {r, r, r};
    } else if (*c >= 0 && *c < static_cast<int>(left.size()) && *c < static_cast<int>(right.size())) {
        left[*c] = l;
        right[*c] = r;
    }
    update();
    repaint();
}

void LevelChart::set_hist_to_none() {
    values.reset();
    log_values.reset();
    redrawPixmap();
    update();
}

void LevelChart::set_hist_vals_positions(std::vector<ChannelBins> vals, std::vector<ChannelBins> pos) {
    values = std::move(vals);
    std::vector<ChannelBins> logs;
    for (const ChannelBins& entry : *values) {
        if (!entry) {
            logs.emplace_back(std::nullopt);
            continue;
        }
        NdArray out(DType::Float64, entry->shape());
        double* d = out.as<double>();
        for (std::size_t i = 0; i < entry->size(); ++i) d[i] = std::log10(entry->at_flat(i) + 1.0);
        logs.emplace_back(std::move(out));
    }
    log_values = std::move(logs);
    positions = std::move(pos);
    redrawPixmap();
    update();
    repaint();
}

void LevelChart::resetColorSelectors() {
    for (QCheckBox* box : checkbox) box->setChecked(true);
}

QSize LevelChart::sizeHint() const { return minimumSizeHint(); }

QSize LevelChart::minimumSizeHint() const { return QSize(250, 80); }

void LevelChart::handle_one_color_chosen() {
    int count = 0, only = -1;
    for (int i = 0; i < static_cast<int>(checkbox.size()); ++i)
        if (is_checked(checkbox[i])) {
            ++count;
            only = i;
        }
    if (count == 1) Q_EMIT oneColorVisible(only);
}

void LevelChart::redrawPixmap() { hist_pixmap.reset(); }

void LevelChart::paintEvent(QPaintEvent*) {
    if (!painter.begin(this)) return;  // nothing to paint on (a zero-sized canvas)
    if (values && !values->empty() && positions && !positions->empty()) _paint_histogram();
    _paint_adjustment_zone();
    _paint_warning();
    _paint_axes();
    painter.end();
}

void LevelChart::resizeEvent(QResizeEvent*) { hist_pixmap.reset(); }

void LevelChart::_paint_histogram() {
    if (!hist_pixmap) {
        QPixmap pixmap(width(), height());
        pixmap.fill(QColor(255, 255, 255));
        QPainter p;
        if (!p.begin(&pixmap)) return;
        const BinsList& data = log_scale ? log_values : values;
        p.setPen(QPen(QColor(0, 0, 0, 0), 0));
        const std::size_t channels =
            std::min({std::size_t{3}, data ? data->size() : 0, positions->size(), checkbox.size()});
        for (std::size_t c = 0; c < channels; ++c) {
            if (!is_checked(checkbox[c])) continue;
            const ChannelBins& bins = (*data)[c];
            const ChannelBins& pos = (*positions)[c];
            // Missing data or a single bin has no scale to draw with.
            if (!bins || !pos || bins->size() < 2) continue;
            QColor color = *kColors[c];
            color.setAlpha(alpha);

            double top = bins->at_flat(1);
            for (std::size_t i = 2; i < bins->size(); ++i) top = std::max(top, bins->at_flat(i));
            const double m = top + 1e-10;
            const double w = static_cast<double>(width()) / static_cast<double>(bins->size());
            const double h = height();

            QPainterPath path;
            const std::size_t n = std::min(bins->size(), pos->size());
            for (std::size_t i = 0; i < n; ++i) {
                const double v = bins->at_flat(i);
                // Top (1 - v/m) h + 0.02 h, height (v/m) h: every bar ends at 1.02 h. A
                // dominant bin 0 (v/m near 1e12 and more) would put its top far off the
                // canvas and lose the bottom to rounding; clamped, the rasteriser only
                // sees coordinates near the canvas and nothing visible changes.
                const double top_y = (1.0 - v / m) * h + 0.02 * h;
                if (std::isnan(top_y)) continue;
                const double y0 = std::clamp(top_y, -h, 2 * h);
                const double y1 = h + 0.02 * h;
                path.addRect(QRectF(static_cast<double>(i) * w, y0, w, y1 - y0));
            }
            p.fillPath(path, color);
            p.drawPath(path);
        }
        p.end();
        hist_pixmap = std::move(pixmap);
    }
    painter.drawPixmap(QPointF(0.0, 0.0), *hist_pixmap);
}

void LevelChart::_paint_adjustment_zone() {
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor(0, 0, 0));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    const double w = width(), h = height();
    const std::size_t n = std::min({std::size_t{3}, left.size(), right.size(), checkbox.size()});
    for (std::size_t k = n; k-- > 0;) {
        if (!is_checked(checkbox[k])) continue;
        QColor color = *kColors[k];
        color.setAlpha(255);
        pen.setColor(color);
        painter.setPen(pen);
        const double l = left[k], r = right[k];
        painter.drawLine(QPointF(r / 255 * w, h), QPointF(r / 255 * w, 0.8 * h));
        painter.drawLine(QPointF(l / 255 * w, h), QPointF(r / 255 * w, 0));
    }
}

void LevelChart::_paint_warning() {
    for (const QCheckBox* box : checkbox)
        if (box->checkState() != Qt::Unchecked) return;
    orvan::widgets::paint_hazard_stripes(painter, QColor(255, 0, 0, 160), QColor(255, 255, 255, 160));
}

void LevelChart::_paint_axes() {
    QPen pen(QColor(0, 0, 0));
    pen.setWidthF(2.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0, 0, width(), height()));
}

}  // namespace orvan::gui
