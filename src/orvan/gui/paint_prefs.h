#pragma once
// The render style strip: colour, alpha and stroke of inner and outer hair cells, kept as
// one OverlayStyle dictionary that every change rebuilds and emits.

#include <QColor>
#include <QString>
#include <QWidget>

#include "orvan/core/value.h"
#include "orvan/widgets/press_knob.h"

class QPaintEvent;
class QSpinBox;

namespace orvan::gui {

// OverlayStyle: an orvan::Value object of colour texts ("#rrggbb") and integers, in one of
// two key orders (the constructor's default form, or the form rebuilt from the controls).
class PaintPrefs : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    // The new current dictionary, rebuilt from the controls; emitted once per rebuild.
    void renderStyleChanged(const orvan::Value& style_dict);

public:
    PaintPrefs();

    void show_ohc_color_dialog();
    void show_ihc_color_dialog();
    OPressKnob* _prepare_button(OPressKnob* w, const QColor& color);
    QSpinBox* _prepare_spinbox(QSpinBox* s, int minimum, int maxmimum, int init_val,
                               const QString& style);
    // Lets the user pick w's colour; a cancelled dialog keeps the colour and emits nothing.
    void show_color_dialog(OPressKnob* w);
    void update_style_dict();
    static QString _get_checkbox_style(const QString& color);

    const Value& get_style_dict() const { return style_dict; }
    // Keeps `style_dict` and shows it in the controls. Raises TypeError, keeping nothing,
    // for a value that is not a dictionary; then KeyError for the first of
    // the six shown keys that is missing, ValueError for a colour that is not "#rrggbb"
    // and TypeError for a non-integer stroke or alpha. Controls set before stay set.
    void set_style_dict(const Value& style_dict);
    void update_fields_from_style_dict();

    // ALPHA spin-box units (0 to 100) to the stored 0 to 255 and back, halves to even.
    static int alpha_to_transparency(int alpha);
    static int transparency_to_alpha(int transparency);

    bool warning() const { return _warning; }
    bool error() const { return _error; }

    OPressKnob* ihc_color = nullptr;
    QSpinBox* ihc_transparency = nullptr;
    QSpinBox* ihc_stroke = nullptr;
    OPressKnob* ohc_color = nullptr;
    QSpinBox* ohc_transparency = nullptr;
    QSpinBox* ohc_stroke = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _paint_warning();

    Value _default_style;
    Value style_dict;
    int _button_side = 15;
    // Never set here: the striped states exist for parity with the render hint panel.
    bool _warning = false;
    bool _error = false;
    int _alpha = 255;
};

}  // namespace orvan::gui
