#include "orvan/gui/paint_prefs.h"

#include <QGridLayout>
#include <QLabel>
#include <QSizePolicy>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/lib/utils.h"
#include "orvan/widgets/dialogs.h"
#include "orvan/widgets/hazard_stripes.h"

namespace orvan::gui {
namespace {

std::string hex(const QColor& color) { return lib::qcolor_to_hex(color).toStdString(); }

const Value& entry(const Value& dict, const char* key) {
    const auto it = dict.find(key);
    if (it == dict.end()) throw KeyError(py::repr(key));
    return *it;
}

QColor colour_entry(const Value& dict, const char* key) {
    const Value& v = entry(dict, key);
    if (!v.is_string())
        throw TypeError(std::string(key) + " must be a colour text, not " + py::repr(v));
    return lib::hex_to_qcolor(QString::fromStdString(v.get<std::string>()));
}

// An integer entry (a whole real passes) clamped to [lo, hi] before it becomes an int, so
// no file-given magnitude can overflow.
int integer_entry(const Value& dict, const char* key, int lo, int hi) {
    const Value& v = entry(dict, key);
    if (v.is_number_unsigned()) return static_cast<int>(std::min<std::uint64_t>(v.get<std::uint64_t>(), hi));
    if (v.is_number_integer()) return static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), lo, hi));
    if (v.is_number_float()) {
        const double x = v.get<double>();
        if (std::isfinite(x) && std::trunc(x) == x) return static_cast<int>(std::clamp<double>(x, lo, hi));
    }
    throw TypeError(std::string(key) + " must be an integer, not " + py::repr(v));
}

// A spin box sheet that touches the box leaves its buttons to the base style, which paints
// them with the transparent background: a black square, no arrows. So the buttons get rules
// of their own, and each arrow is drawn as a border triangle. Qt mitres border corners only
// when all four border colours are opaque, hence the window colour beside the arrow colour.
QString spinbox_style() {
    return QStringLiteral(
        "QSpinBox {\n"
        "    padding-right: 3px; /* make room for the arrows */\n"
        "    border-width: 0px;\n"
        "    background-color: rgba(0,0,0,0);\n"
        "    margin: 0px 0px 0px 0px;\n"
        "}\n"
        "QSpinBox::up-button {\n"
        "    subcontrol-origin: border;\n"
        "    subcontrol-position: top right;\n"
        "    width: 12px;\n"
        "    border-width: 0px;\n"
        "}\n"
        "QSpinBox::down-button {\n"
        "    subcontrol-origin: border;\n"
        "    subcontrol-position: bottom right;\n"
        "    width: 12px;\n"
        "    border-width: 0px;\n"
        "}\n"
        "QSpinBox::up-arrow {\n"
        "    width: 0px;\n"
        "    height: 0px;\n"
        "    border-style: solid;\n"
        "    border-width: 0px 3px 4px 3px;\n"
        "    border-color: palette(window) palette(window) palette(window-text) palette(window);\n"
        "}\n"
        "QSpinBox::down-arrow {\n"
        "    width: 0px;\n"
        "    height: 0px;\n"
        "    border-style: solid;\n"
        "    border-width: 4px 3px 0px 3px;\n"
        "    border-color: palette(window-text) palette(window) palette(window) palette(window);\n"
        "}\n");
}

}  // namespace

PaintPrefs::PaintPrefs() : QWidget(nullptr) {
    auto* layout = new QGridLayout();
    const QString style = spinbox_style();

    _default_style = Value::object();
    _default_style["ihc_color"] = "#ff00ff";
    _default_style["ohc_color"] = "#ffff00";
    _default_style["cell_transparency"] = 50;
    _default_style["eval_region_color"] = "#c8c8c8";
    _default_style["eval_region_stroke"] = 1;
    _default_style["eval_region_transparency"] = 100;
    _default_style["ihc_stroke"] = 1;
    _default_style["ohc_stroke"] = 1;
    _default_style["ihc_transparency"] = 50;
    _default_style["ohc_transparency"] = 50;
    _default_style["basal_point_color"] = hex(QColor(55, 126, 184));
    _default_style["apex_point_color"] = hex(QColor(228, 26, 27));
    _default_style["freq_line_stroke"] = 2;
    _default_style["freq_line_color"] = hex(QColor(255, 255, 255, 255));
    style_dict = _default_style;

    _button_side = 15;

    ihc_color = _prepare_button(new OPressKnob(QString()), QColor(255, 0, 255, 128));
    ihc_transparency = _prepare_spinbox(new QSpinBox(), 0, 100, 50, style);
    ihc_stroke = _prepare_spinbox(new QSpinBox(), 0, 10, 1, style);

    ohc_color = _prepare_button(new OPressKnob(QString()), QColor(255, 255, 0, 128));
    ohc_transparency = _prepare_spinbox(new QSpinBox(), 0, 100, 50, style);
    ohc_stroke = _prepare_spinbox(new QSpinBox(), 0, 10, 1, style);

    layout->addWidget(new QLabel(QString::fromUtf8("IHC\u2192 ")), 0, 0);
    layout->addWidget(ihc_color, 0, 1);
    layout->addWidget(new QLabel(QString::fromUtf8("ALPHA\u2192 ")), 0, 3);
    layout->addWidget(ihc_transparency, 0, 4);
    layout->addWidget(new QLabel(QString::fromUtf8("STROKE\u2192 ")), 0, 6);
    layout->addWidget(ihc_stroke, 0, 7);
    layout->addWidget(new QLabel(QString::fromUtf8("OHC\u2192 ")), 1, 0);
    layout->addWidget(ohc_color, 1, 1);
    layout->addWidget(new QLabel(QString::fromUtf8("ALPHA\u2192 ")), 1, 3);
    layout->addWidget(ohc_transparency, 1, 4);
    layout->addWidget(new QLabel(QString::fromUtf8("STROKE\u2192 ")), 1, 6);
    layout->addWidget(ohc_stroke, 1, 7);

    // The empty last column takes the spare width, so the controls stay packed left.
    layout->setColumnStretch(8, 100);
    layout->setColumnMinimumWidth(2, 5);
    layout->setColumnMinimumWidth(5, 5);
    layout->setHorizontalSpacing(1);
    layout->setVerticalSpacing(10);
    layout->setContentsMargins(0, 1, 0, 1);

    _warning = false;
    _error = false;
    _alpha = 255;

    setLayout(layout);
    setContentsMargins(5, 5, 5, 5);
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    setSizePolicy(policy);
    setStyleSheet(_get_checkbox_style(QStringLiteral("rgba(114, 254, 0, 255)")));

    connect(ohc_color, &QPushButton::clicked, this,
            [this] { guarded("PaintPrefs OHC colour", [this] { show_ohc_color_dialog(); }); });
    connect(ihc_color, &QPushButton::clicked, this,
            [this] { guarded("PaintPrefs IHC colour", [this] { show_ihc_color_dialog(); }); });
}

void PaintPrefs::show_ohc_color_dialog() { show_color_dialog(ohc_color); }

void PaintPrefs::show_ihc_color_dialog() { show_color_dialog(ihc_color); }

OPressKnob* PaintPrefs::_prepare_button(OPressKnob* w, const QColor& color) {
    w->setBackgroundColor(color);
    w->setFixedWidth(_button_side);
    w->setFixedHeight(_button_side);
    return w;
}

QSpinBox* PaintPrefs::_prepare_spinbox(QSpinBox* s, int minimum, int maxmimum, int init_val,
                                       const QString& style) {
    s->setMaximum(maxmimum);
    s->setMinimum(minimum);
    s->setValue(init_val);
    s->setStyleSheet(style);
    // Connected after the value is set, so preparing emits nothing.
    connect(s, &QSpinBox::valueChanged, this,
            [this](int) { guarded("PaintPrefs style rebuild", [this] { update_style_dict(); }); });
    return s;
}

void PaintPrefs::show_color_dialog(OPressKnob* w) {
    const QColor color = widgets::dialogs::getColor(w->getBackgroundColor());
    // Cancel returns an invalid colour: keep what the button shows, rebuild nothing.
    if (!color.isValid()) return;
    w->setBackgroundColor(color);
    update_style_dict();
}

int PaintPrefs::alpha_to_transparency(int alpha) {
    return static_cast<int>(std::nearbyint((alpha / 100.0) * 255));
}

int PaintPrefs::transparency_to_alpha(int transparency) {
    return static_cast<int>(std::nearbyint(transparency * 100.0 / 255.0));
}

void PaintPrefs::update_style_dict() {
    Value dict = Value::object();
    dict["ihc_color"] = hex(ihc_color->getBackgroundColor());
    dict["ohc_color"] = hex(ohc_color->getBackgroundColor());
    dict["ohc_stroke"] = ohc_stroke->value();
    dict["ihc_stroke"] = ihc_stroke->value();
    dict["ihc_transparency"] = alpha_to_transparency(ihc_transparency->value());
    dict["ohc_transparency"] = alpha_to_transparency(ohc_transparency->value());
    dict["eval_region_color"] = "#c8c8c8";
    dict["eval_region_stroke"] = 1;
    dict["eval_region_transparency"] = 100;
    dict["basal_point_color"] = hex(QColor(55, 126, 184));
    dict["apex_point_color"] = hex(QColor(228, 26, 27));
    dict["freq_line_color"] = hex(QColor(255, 255, 255, 255));
    dict["freq_line_stroke"] = 2;
    style_dict = std::move(dict);
    Q_EMIT renderStyleChanged(style_dict);
}

QString PaintPrefs::_get_checkbox_style(const QString& color) {
    return QStringLiteral(
               "QLabel { font: 10px;}\n"
               "QCheckBox {\n"
               "    font: bold 8px;\n"
               "}\n"
               "QCheckBox::indicator {\n"
               "    width: 8px;\n"
               "    height: 8px;\n"
               "    background-color: rgba(255,255,255,0);\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n"
               "    margin: 3px, 3px, 0px, 0px;\n"
               "}\n"
               "QCheckBox::indicator::checked {\n"
               "    width: 8px;\n"
               "    height: 8px;\n"
               "    background-color: ") +
           color +
           QStringLiteral(
               ";\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n"
               "    margin: 3px, 3px, 0px, 0px;\n"
               "}\n");
}

void PaintPrefs::set_style_dict(const Value& style_dict) {
    // Refused before it is kept, so the panel never hands out anything but a dictionary.
    if (!style_dict.is_object())
        throw TypeError("a render style must be a dictionary, not " + py::repr(style_dict));
    this->style_dict = style_dict;
    update_fields_from_style_dict();
}

void PaintPrefs::update_fields_from_style_dict() {
    // A copy: every spin box that changes rebuilds style_dict in the middle of this call.
    const Value dict = style_dict;

    ihc_color->setBackgroundColor(colour_entry(dict, "ihc_color"));
    ohc_color->setBackgroundColor(colour_entry(dict, "ohc_color"));
    ihc_stroke->setValue(integer_entry(dict, "ihc_stroke", ihc_stroke->minimum(), ihc_stroke->maximum()));
    ohc_stroke->setValue(integer_entry(dict, "ohc_stroke", ohc_stroke->minimum(), ohc_stroke->maximum()));

    // Only the default form holds spin-box units; a rebuilt one (no cell_transparency)
    // holds 0 to 255, shown back in the units it was made from.
    const bool rebuilt = !dict.contains("cell_transparency");
    auto alpha = [&](const char* key, const QSpinBox* box) {
        if (rebuilt) return transparency_to_alpha(integer_entry(dict, key, 0, 255));
        return integer_entry(dict, key, box->minimum(), box->maximum());
    };
    ihc_transparency->setValue(alpha("ihc_transparency", ihc_transparency));
    ohc_transparency->setValue(alpha("ohc_transparency", ohc_transparency));

    update();
}

void PaintPrefs::paintEvent(QPaintEvent* event) {
    _paint_warning();
    QWidget::paintEvent(event);
}

void PaintPrefs::_paint_warning() { widgets::paint_warning_state(*this, _warning, _error, _alpha); }

}  // namespace orvan::gui
