#pragma once
// The render hint panel: five check boxes choosing which annotation layers the canvas
// draws, published as an OverlayLayers dictionary, with the verdict painted as stripes.

#include <QString>
#include <QWidget>

#include "orvan/core/value.h"

class QCheckBox;
class QPaintEvent;

namespace orvan::gui {

// OverlayLayers: an orvan::Value object with the boolean keys "box", "diagnostic",
// "eval_region", "freq_region", "synapse", always all five, in that order.
class PaintCues : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    // A new dictionary for every click on a box (and one, unheard, at construction).
    void renderHintChanged(const orvan::Value& render_hint);

public:
    PaintCues();

    // The check box style sheet with `color` filling a checked indicator.
    static QString _get_checkbox_style(const QString& color);
    // A new OverlayLayers from the boxes; also sets the warning and error verdict.
    Value _construct_render_hint_dict();
    // Builds, emits, then schedules a repaint. Call after changing boxes by program.
    void emit_render_hint_dict();

    bool warning() const { return _warning; }
    bool error() const { return _error; }

    QCheckBox* box_hint = nullptr;
    QCheckBox* diag_hint = nullptr;
    QCheckBox* eval_region_hint = nullptr;
    QCheckBox* freq_region_hint = nullptr;
    QCheckBox* synapse_hint = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCheckBox* _click_and_link(QCheckBox* w);
    void link(QCheckBox* w);
    void _paint_warning();

    bool _warning = false;
    bool _error = false;
    int _alpha = 255;
};

}  // namespace orvan::gui
