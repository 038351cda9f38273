#include "orvan/gui/soma_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <QtGlobal>
#include <cmath>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/lib/utils.h"

namespace orvan::gui {

namespace {

const QString kButtonLines = QStringLiteral(
    "    border-style: outset;\n"
    "    border-width: 1px;\n"
    "    border-color: black;\n"
    "    margin: 1px;\n"
    "    padding: 1px;\n"
    "    font-size: 10pt;\n"
    "    font: bold;\n"
    "}\n"
    "QPushButton:pressed {\n"
    "    background-color: grey;\n"
    "    border-style: outset;\n"
    "    border-width: 1px;\n"
    "    border-color: black;\n"
    "    margin: 1px;\n"
    "    padding: 2px;\n"
    "}\n");

std::vector<std::shared_ptr<state::Cell>> cells_of(const std::vector<state::NodePtr>& nodes) {
    std::vector<std::shared_ptr<state::Cell>> cells;
    for (const state::NodePtr& node : nodes)
        if (node && node->kind() == state::NodeKind::Cell) cells.push_back(std::static_pointer_cast<state::Cell>(node));
    return cells;
}

// int() of a box value: truncation toward zero, refusing what no int64 can hold.
std::int64_t truncated(const Number& n) {
    if (n.is_int()) return n.as_int();
    const double d = n.to_double();
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
    const double t = std::trunc(d);
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        throw ValueError("box value " + py::repr(d) + " is out of the integer range");
    return static_cast<std::int64_t>(t);
}

std::string frequency_text(const Value& f) {
    if (f.is_null()) return "NOTSET";
    if (!f.is_number()) throw TypeError(std::string("unsupported frequency of type ") + f.type_name());
    return py::fixed(f.get<double>(), 2);
}

QColor colour_under(const Value& style, const char* key) {
    if (!style.is_object() || !style.contains(key)) throw KeyError(py::repr(key));
    const Value& v = style[key];
    if (!v.is_string()) throw TypeError(std::string("the colour under '") + key + "' is not a text");
    return lib::hex_to_qcolor(QString::fromStdString(v.get<std::string>()));
}

QString type_sheet(const QColor& c) {
    int r, g, b, a;
    c.getRgb(&r, &g, &b, &a);
    return SomaCardWidget::button_style(r, g, b, a);
}

}  // namespace

const QString SomaCardWidget::kWhiteButtonSheet =
    QStringLiteral("QPushButton {\n    background-color: white;\n") + kButtonLines;
const QString SomaCardWidget::kLabelSheet = QStringLiteral("QLabel {\n    font: 10px;\n}\n");

SomaCardWidget::SomaCardWidget(std::shared_ptr<state::Piece> active_piece_)
    : QWidget(), active_piece(std::move(active_piece_)) {
    // Only cells: a synapse in the selection can take no type.
    if (active_piece && *active_piece) active_cell = cells_of(active_piece->get_selected_children());
    ohc_color = QColor(255, 255, 0, 128);
    ihc_color = QColor(255, 0, 255, 128);

    top_label = new QLabel(QStringLiteral("NO CELL SELECTED"));
    bottom_label = new QLabel(QString());
    top_label->setStyleSheet(kLabelSheet);
    bottom_label->setStyleSheet(kLabelSheet);

    toggle_type = new QPushButton(QStringLiteral("NONE"));
    toggle_type->setVisible(false);
    toggle_type->setStyleSheet(kWhiteButtonSheet);
    toggle_type->setFixedWidth(30);

    set_all_ihc = new OPressKnob(QStringLiteral("SET ALL IHC"));
    set_all_ohc = new OPressKnob(QStringLiteral("SET ALL OHC"));
    for (OPressKnob* button : {set_all_ihc, set_all_ohc}) {
        button->setWarningButton(true);
        button->setVisible(false);
        // Replaces the generated sheet; the warning stripes are painted beneath it.
        button->setStyleSheet(kWhiteButtonSheet);
        button->setFixedWidth(75);
    }

    const Qt::Alignment at = Qt::AlignLeft | Qt::AlignTop;
    auto* top_layout = new QHBoxLayout;
    top_layout->addWidget(top_label, 0, at);
    top_layout->addWidget(toggle_type, 0, at);
    top_layout->addStretch(10);
    top_layout->setSpacing(0);
    top_layout->setContentsMargins(0, 0, 0, 0);

    auto* bottom_layout = new QHBoxLayout;
    bottom_layout->addWidget(bottom_label, 0, at);
    bottom_layout->addWidget(set_all_ihc, 0, at);
    bottom_layout->addWidget(set_all_ohc, 0, at);
    bottom_layout->addStretch(10);
    bottom_layout->setSpacing(2);
    bottom_layout->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout;
    layout->addLayout(top_layout);
    layout->addLayout(bottom_layout);
    layout->setSpacing(0);
    layout->setContentsMargins(2, 2, 2, 2);

    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    setSizePolicy(policy);
    setFixedHeight(30);
    setLayout(layout);

    connect(toggle_type, &QPushButton::clicked, this,
            [this] { guarded("SomaCardWidget stepping the type text", [this] { update_type_button_text(); }); });
    connect(toggle_type, &QPushButton::clicked, this,
            [this] { guarded("SomaCardWidget restyling the buttons", [this] { update_button_style(); }); });
    connect(toggle_type, &QPushButton::clicked, this,
            [this] { guarded("SomaCardWidget setting the cell type", [this] { update_cell_type(); }); });
    connect(set_all_ohc, &QPushButton::clicked, this,
            [this] { guarded("SomaCardWidget setting all cells to OHC", [this] { change_all_cells_type_to_ohc(); }); });
    connect(set_all_ihc, &QPushButton::clicked, this,
            [this] { guarded("SomaCardWidget setting all cells to IHC", [this] { change_all_cells_type_to_ihc(); }); });

    setMinimumWidth(275);
}

void SomaCardWidget::setRenderParams(const Value& style_dict) {
    ihc_color = colour_under(style_dict, "ihc_color");
    ohc_color = colour_under(style_dict, "ohc_color");
    update_button_style();
}

void SomaCardWidget::update_cell_type() {
    if (active_cell.size() != 1) return;
    active_cell.front()->type = toggle_type->text().toStdString();
    Q_EMIT cellChanged();
}

void SomaCardWidget::change_all_cells_type_to_ihc() {
    if (active_cell.empty()) return;
    for (const auto& cell : active_cell) cell->type = "IHC";
    Q_EMIT cellChanged();
}

void SomaCardWidget::change_all_cells_type_to_ohc() {
    if (active_cell.empty()) return;
    for (const auto& cell : active_cell) cell->type = "OHC";
    Q_EMIT cellChanged();
}

void SomaCardWidget::set_active_piece(std::shared_ptr<state::Piece> piece) {
    active_piece = std::move(piece);
    if (!active_piece) return;
    set_active_cell(active_piece->get_selected_children());
}

void SomaCardWidget::set_active_cell(const std::vector<state::NodePtr>& cell) {
    active_cell = cells_of(cell);
    update_type_button_text();
    populate_info();
    update_button_style();
    QWidget::update();
}

void SomaCardWidget::set_active_cell(const state::NodePtr& cell) {
    set_active_cell(std::vector<state::NodePtr>{cell});
}

void SomaCardWidget::populate_info() {
    const std::size_t n = active_cell.size();
    if (n == 0) {
        top_label->setText(QStringLiteral("NO CELL SELECTED"));
        bottom_label->setText(QString());
        bottom_label->setVisible(false);
        toggle_type->setText(QStringLiteral("NONE"));
        toggle_type->setVisible(false);
        set_all_ihc->setVisible(false);
        set_all_ohc->setVisible(false);
    } else if (n > 1) {
        top_label->setText(QStringLiteral("MULTIPLE CELLS SELECTED"));
        bottom_label->setVisible(false);
        toggle_type->setVisible(false);
        set_all_ihc->setVisible(true);
        set_all_ohc->setVisible(true);
    } else {
        // Every member is read and both lines built before any widget changes.
        const state::Cell& cell = *active_cell.front();
        const std::string cell_line = "ID: " + py::zero_pad(cell.id, 4) + " | SCORE: " + py::fixed(cell.score, 2) +
                                      " | FREQ: " + frequency_text(cell.frequency) + " | TYPE:";
        if (cell.bbox.size() != 4)
            throw ValueError("expected 4 values in the box, got " +
                             py::repr(static_cast<std::int64_t>(cell.bbox.size())));
        std::vector<std::string> box;
        for (const Number& v : cell.bbox) box.push_back(py::zero_pad(truncated(v), 4));
        const std::string box_line = "BOX [x0, y0, x1, y1]: " + py::list(box);
        const QString type = QString::fromStdString(cell.type).toUpper();

        top_label->setText(QString::fromStdString(cell_line));
        bottom_label->setText(QString::fromStdString(box_line));
        bottom_label->setVisible(true);
        toggle_type->setText(type);
        toggle_type->setVisible(true);
        set_all_ihc->setVisible(false);
        set_all_ohc->setVisible(false);
    }
    QWidget::update();
}

void SomaCardWidget::update_type_button_text() {
    const QString text = toggle_type->text();
    if (text == QLatin1String("OHC"))
        toggle_type->setText(QStringLiteral("IHC"));
    else if (text == QLatin1String("IHC"))
        toggle_type->setText(QStringLiteral("OHC"));
    else if (active_cell.empty())
        toggle_type->setText(QStringLiteral("NONE"));
    else if (active_cell.size() > 1)
        toggle_type->setText(QStringLiteral("MULT"));
}

void SomaCardWidget::update_button_style() {
    const QString text = toggle_type->text();
    if (text == QLatin1String("OHC"))
        toggle_type->setStyleSheet(type_sheet(ohc_color));
    else if (text == QLatin1String("IHC"))
        toggle_type->setStyleSheet(type_sheet(ihc_color));
    else
        toggle_type->setStyleSheet(button_style(255, 255, 255, 255));
    set_all_ohc->setStyleSheet(type_sheet(ohc_color));
    set_all_ihc->setStyleSheet(type_sheet(ihc_color));
}

QString SomaCardWidget::button_style(int r, int g, int b, int a) {
    const QString background = QStringLiteral("rgba(%1,%2,%3,%4)").arg(r).arg(g).arg(b).arg(a);
    const QString text = OPressKnob::is_black_text_visible(r, g, b) ? QStringLiteral("black") : QStringLiteral("white");
    return QStringLiteral("QPushButton {\n    background-color: ") + background + QStringLiteral(";\n    color: ") +
           text + QStringLiteral(";\n") + kButtonLines;
}

}  // namespace orvan::gui
