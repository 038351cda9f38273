#include "orvan/gui/slab_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineF>
#include <QPen>
#include <QPointF>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <cmath>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/outline_entry.h"
#include "orvan/state/cell.h"
#include "orvan/state/piece.h"

namespace orvan::gui {

namespace {

// "NOTSET" for none and zero, else two decimals.
std::string frequency_text(const Value& f) {
    if (f.is_null()) return "NOTSET";
    if (!f.is_number()) throw TypeError(std::string("unsupported frequency of type ") + f.type_name());
    const double v = f.get<double>();
    return v == 0.0 ? "NOTSET" : py::fixed(v, 2);
}

QString count_text(const char* name, std::int64_t n) {
    return QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromStdString(py::zero_pad(n, 4));
}

}  // namespace

TonotopyGraphic::TonotopyGraphic(QWidget* parent) : QWidget(parent) {}

void TonotopyGraphic::paintEvent(QPaintEvent*) {
    painter.begin(this);
    const double w = width();
    const double h = height();
    const double centre = h / 2.0;

    QPen blue(QColor(0, 0, 255));
    blue.setWidth(10);
    blue.setCapStyle(Qt::RoundCap);
    QPen red(QColor(255, 0, 0));
    red.setWidth(10);
    red.setCapStyle(Qt::RoundCap);
    QPen line;
    line.setWidth(2);

    painter.setPen(line);
    painter.drawLine(QLineF(QPointF(0.1 * w, centre), QPointF(0.9 * w, centre)));
    painter.setPen(blue);
    painter.drawPoint(QPointF(0.1 * w, centre));
    painter.setPen(red);
    painter.drawPoint(QPointF(0.9 * w, centre));
    painter.end();
}

SlabCardWidget::SlabCardWidget(std::shared_ptr<state::Cochlea> state_) : QWidget(), state(std::move(state_)) {
    piece_name_label = new QLabel(QStringLiteral("NONE"));
    img_memory_label = new QLabel(QStringLiteral("0.00B"));
    device_button = new OPressKnob(QStringLiteral("NONE"));
    ohc_label = new QLabel(QStringLiteral("OHC: 0000"));
    ihc_label = new QLabel(QStringLiteral("IHC: 0000"));
    syn_label = new QLabel(QStringLiteral("SYN: 0000"));
    ohc_label->setStyleSheet(QStringLiteral("border: 0.5px solid gray; margin-top: -1px"));
    ihc_label->setStyleSheet(QStringLiteral("border: 0.5px solid gray; margin-top: -1px"));
    syn_label->setStyleSheet(QStringLiteral("border: 0.5px solid gray; margin-top: -1px; margin-bottom: -1px"));

    basal_freq_label = new QLabel(QStringLiteral("NOTSET"));
    apical_freq_label = new QLabel(QStringLiteral("NOTSET"));
    tonotopy_graphic = new TonotopyGraphic;

    setStyleSheet(QStringLiteral("QLabel {\n    font: 10px;\n}\n"));
    _create_layout();

    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    setSizePolicy(policy);
    setFixedHeight(45);
}

void SlabCardWidget::setState(std::shared_ptr<state::Cochlea> state_) {
    state = std::move(state_);
    update();
}

QString SlabCardWidget::format_bytes(double num, const QString& suffix) {
    static const char* const units[] = {"", "K", "M", "G", "T", "P", "E", "Z"};
    // The test comes before the rounding: 1048575 bytes is "1024.0KB".
    for (const char* unit : units) {
        if (std::fabs(num) < 1024.0) return QString::fromStdString(py::fixed(num, 1)) + QLatin1String(unit) + suffix;
        num /= 1024.0;
    }
    return QString::fromStdString(py::fixed(num, 1)) + QStringLiteral("Yi") + suffix;
}

void SlabCardWidget::populate_from_piece() {
    const state::NodePtr selected = state ? state->get_selected_child() : nullptr;
    if (selected && selected->kind() == state::NodeKind::Piece) {
        const auto& piece = static_cast<const state::Piece&>(*selected);
        std::int64_t ihc = 0, ohc = 0, syn = 0;
        for (const state::NodePtr& child : piece) {
            if (!child) continue;
            if (child->kind() == state::NodeKind::Cell) {
                const std::string& type = static_cast<const state::Cell&>(*child).type;
                if (type == "IHC") ++ihc;
                if (type == "OHC") ++ohc;
            } else if (child->kind() == state::NodeKind::Synapse) {
                ++syn;
            }
        }
        // A piece may stand without an image: it takes no memory.
        const QString memory = format_bytes(piece.image ? static_cast<double>(piece.image->nbytes()) : 0.0);
        const QString basal = QString::fromStdString(frequency_text(piece.basal_frequency));
        const QString apical = QString::fromStdString(frequency_text(piece.apical_frequency));
        const QString device = QString::fromStdString(piece.device).toUpper();
        const OutlineEntry* row = piece.tree_entry();
        const QString name = row ? row->text(0) : QString();

        piece_name_label->setText(name);
        img_memory_label->setText(memory);
        device_button->setText(device);
        device_button->setBackgroundColor(QColor(255, 255, 255));
        ohc_label->setText(count_text("OHC", ohc));
        ihc_label->setText(count_text("IHC", ihc));
        syn_label->setText(count_text("SYN", syn));
        basal_freq_label->setText(basal);
        apical_freq_label->setText(apical);
        return;
    }
    piece_name_label->setText(QStringLiteral("NONE"));
    img_memory_label->setText(QStringLiteral("0.00B"));
    device_button->setText(QStringLiteral("NONE"));
    device_button->setBackgroundColor(QColor(255, 255, 255));
    ohc_label->setText(QStringLiteral("OHC: 0000"));
    ihc_label->setText(QStringLiteral("IHC: 0000"));
    syn_label->setText(QStringLiteral("SYN: 0000"));
    basal_freq_label->setText(QStringLiteral("NOTSET"));
    apical_freq_label->setText(QStringLiteral("NOTSET"));
}

void SlabCardWidget::update() {
    populate_from_piece();
    QWidget::update();
}

void SlabCardWidget::_create_layout() {
    auto* top_layout = new QHBoxLayout;
    top_layout->addWidget(piece_name_label);
    top_layout->setContentsMargins(1, 1, 1, 1);

    auto* middle_layout = new QHBoxLayout;
    middle_layout->addWidget(img_memory_label);
    middle_layout->addWidget(new QLabel(QStringLiteral("Device:")));
    middle_layout->addWidget(device_button);
    middle_layout->addStretch(1);
    middle_layout->setSpacing(5);
    middle_layout->setContentsMargins(1, 1, 1, 1);

    // Stretch factors, not alignments: the bar has no size hint and takes the width.
    auto* bottom_layout = new QHBoxLayout;
    bottom_layout->addWidget(basal_freq_label, 1);
    bottom_layout->addWidget(tonotopy_graphic, 132);
    bottom_layout->addWidget(apical_freq_label, 2);
    bottom_layout->setSpacing(0);
    bottom_layout->setContentsMargins(1, 1, 1, 1);

    auto* left_layout = new QVBoxLayout;
    left_layout->addLayout(top_layout);
    left_layout->addLayout(middle_layout);
    left_layout->addLayout(bottom_layout);

    auto* right_layout = new QVBoxLayout;
    right_layout->addWidget(ihc_label);
    right_layout->addWidget(ohc_label);
    right_layout->addWidget(syn_label);
    right_layout->setSpacing(0);
    right_layout->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QHBoxLayout;
    layout->addLayout(left_layout);
    layout->addLayout(right_layout);
    layout->setSpacing(3);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);
}

}  // namespace orvan::gui
