#include "orvan/gui/status_strip.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <cmath>
#include <tuple>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/state/cell.h"

namespace orvan::gui {

namespace {

std::shared_ptr<state::Piece> as_piece(const state::NodePtr& node) {
    if (node && node->kind() == state::NodeKind::Piece) return std::static_pointer_cast<state::Piece>(node);
    return nullptr;
}

// x * px / 1000 with the product taken first, as the image extent in micrometres.
std::string extent_text(std::int64_t x, const Value& px) {
    if (px.is_number_float()) return py::repr(static_cast<double>(x) * px.get<double>() / 1000.0);
    std::int64_t p = px.is_boolean() ? (px.get<bool>() ? 1 : 0) : 0;
    if (px.is_number_unsigned() && px.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return py::repr(static_cast<double>(x) * px.get<double>() / 1000.0);
    if (px.is_number_integer()) p = px.get<std::int64_t>();
    // An exact integer product divides to the nearest double, as true division does.
    std::int64_t product;
    if (!__builtin_mul_overflow(x, p, &product)) return py::repr(static_cast<double>(product) / 1000.0);
    return py::repr(static_cast<double>(x) * static_cast<double>(p) / 1000.0);
}

std::string position_text(double v) {
    if (std::isnan(v)) throw ValueError("cannot convert float NaN to integer");
    const double t = std::trunc(v);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        throw ValueError("position " + py::repr(v) + " is out of the integer range");
    return py::zero_pad(static_cast<std::int64_t>(t), 4);
}

}  // namespace

StatusStrip::StatusStrip(const state::NodePtr& piece) : QWidget(), _piece(as_piece(piece)) {
    setStyleSheet(QStringLiteral("QLabel {\n    font: 10px;\n}\n"));
    const QFont font(QStringLiteral("Office Code Pro"));
    layout = new QHBoxLayout;

    mouse_position = new QLabel(QStringLiteral("POSITION: X/Y (0000, 0000)"));
    image_info = new QLabel(QString());
    mode_label = new QLabel(QStringLiteral("MOVE MODE"));
    mode_label->setStyleSheet(QStringLiteral("color: red; font: bold"));
    mouse_position->setFont(font);
    image_info->setFont(font);
    mode_label->setFont(font);

    layout->addWidget(mode_label, 0, Qt::AlignLeft);
    layout->addWidget(image_info, 0, Qt::AlignLeft);
    layout->addStretch(1);
    layout->addWidget(mouse_position, 0, Qt::AlignRight);
    layout->setContentsMargins(10, 2, 10, 2);
    layout->setSpacing(10);
    setLayout(layout);

    populate_info_from_piece();
    update_cell_counts();
}

void StatusStrip::setModeLabel(const QString& text) {
    mode_label->setText(text);
    QWidget::update();
}

void StatusStrip::setActivePiece(const state::NodePtr& piece) {
    _piece = as_piece(piece);
    populate_info_from_piece();
}

void StatusStrip::populate_info_from_piece() {
    std::string shape = "(0, 0, 0)", w = "None", h = "None", lo = "-1", hi = "-1", dtype = "None", px_text = "None";
    if (_piece && _piece->image) {
        const NdArray& image = *_piece->image;
        const auto& dims = image.shape();
        if (dims.size() != 3)
            throw ValueError((dims.size() < 3 ? "not enough values to unpack (expected 3, got "
                                              : "too many values to unpack (expected 3, got ") +
                             py::repr(static_cast<std::int64_t>(dims.size())) + ")");
        const std::int64_t x = dims[0], y = dims[1], c = dims[2];
        shape = py::tuple({py::repr(x), py::repr(y), py::repr(c)});
        dtype = image.dtype_name();
        std::tie(lo, hi) = image.minmax_text();  // ValueError on an empty image
        const Value& px = _piece->pixel_size_xy;
        const bool set = px.is_number() ? px.get<double>() != 0.0 : (px.is_boolean() && px.get<bool>());
        if (!px.is_null() && !px.is_number() && !px.is_boolean())
            throw TypeError(std::string("unsupported pixel size of type ") + px.type_name());
        if (set) {
            w = extent_text(x, px);
            h = extent_text(y, px);
            px_text = py::repr(px);
        } else {
            w = py::repr(x);
            h = py::repr(y);
            px_text = "1";
        }
    }
    _image_str = QString::fromStdString("SHAPE: " + shape + " px | SIZE: (" + w + ", " + h + ") um | MIN: " + lo +
                                        " | MAX: " + hi + " | dTYPE: " + dtype + " | px: (" + px_text + " nm)");
    _update_labels();
}

void StatusStrip::_update_labels() { image_info->setText(_image_str + _count_str); }

void StatusStrip::populate_mouse_position(const QList<double>& pos) {
    if (pos.size() != 2)
        throw ValueError(pos.size() < 2 ? "not enough values to unpack (expected 2)"
                                        : "too many values to unpack (expected 2)");
    const std::string x = position_text(pos[0]);
    const std::string y = position_text(pos[1]);
    mouse_position->setText(QString::fromStdString("POSITION: X/Y (" + x + ", " + y + ")"));
}

void StatusStrip::update_cell_counts() {
    std::int64_t ohc = 0, ihc = 0, syn = 0;
    if (_piece) {
        for (const state::NodePtr& child : *_piece) {
            if (!child) continue;
            // Anything but exactly "OHC" is an inner hair cell here.
            if (child->kind() == state::NodeKind::Cell)
                (static_cast<const state::Cell&>(*child).type == "OHC" ? ohc : ihc) += 1;
            if (child->kind() == state::NodeKind::Synapse) syn += 1;
        }
    }
    _count_str = QString::fromStdString("| OHC: " + py::repr(ohc) + " IHC: " + py::repr(ihc) +
                                        " SYNAPSE: " + py::repr(syn));
    _update_labels();
}

}  // namespace orvan::gui
