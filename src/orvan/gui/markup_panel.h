#pragma once
// The narrow tool panel beside the canvas: five titled groups of tool buttons, a coloured
// right edge per group, the current tool's background and the keyboard-focused group.

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

#include "orvan/widgets/press_knob.h"

class QComboBox;
class QGroupBox;
class QVBoxLayout;

namespace orvan::gui {

// Shows which tool and group are current; the main window gives the buttons and the combo
// box their meaning through their own signals. Declares no signals.
class MarkupPanel : public QWidget {
    Q_OBJECT

public:
    MarkupPanel();

    // Tool highlighters: colour one button in its group colour; the group focus stays.
    void highlight_move_mode_button();
    void highlight_select_cell();
    void highlight_edit_cell();
    void highlight_draw_cell();
    void highlight_draw_eval_region();
    void highlight_edit_eval_region();
    void highlight_select_synapse();
    void highlight_draw_synapse();
    void highlight_edit_synapse();
    void highlight_draw_freq_region();
    void highlight_edit_freq_region();

    void _set_all_button_borders();
    // Focuses the group of `key` ("Cell", "Eval", "Synapse", "Frequency", "Navigate"; exact
    // text) and darkens its box. Does nothing on a disabled panel.
    void highlight_subdomain(const QString& key);

public Q_SLOTS:
    void reset_subdomain_style();

public:
    // Colours the tool of the focused group with key letter `key` ("S", "D", "E", "M").
    void highlight_button(const QString& key);
    void reset_all_button_styles();
    // (width text, colour text): a 3 px right edge in `color`, 1 px black elsewhere.
    std::pair<QString, QString> _get_button_borders(const QColor& color) const;
    void highlight_self(OPressKnob* button, const QColor& color);

    // The focused group's key, none when no group is focused.
    const std::optional<QString>& selected_group() const { return _selected_group; }

    QSize BUTTON_SIZE;

    QGroupBox* move_group = nullptr;
    QVBoxLayout* move_group_layout = nullptr;
    OPressKnob* set_move_mode_button = nullptr;
    OPressKnob* zoom_in_button = nullptr;
    OPressKnob* zoom_out_button = nullptr;
    OPressKnob* reset_view_button = nullptr;

    QGroupBox* cell_group = nullptr;
    QVBoxLayout* cell_group_layout = nullptr;
    OPressKnob* select_cell = nullptr;
    OPressKnob* draw_cell = nullptr;
    OPressKnob* edit_cell = nullptr;
    QComboBox* celltype_combobox = nullptr;

    QGroupBox* eval_region_group = nullptr;
    QVBoxLayout* eval_region_layout = nullptr;
    OPressKnob* draw_eval_region = nullptr;
    OPressKnob* edit_eval_region = nullptr;
    OPressKnob* clear_eval_region = nullptr;

    QGroupBox* synapse_region_group = nullptr;
    QVBoxLayout* synapse_region_layout = nullptr;
    OPressKnob* select_synapse = nullptr;
    OPressKnob* draw_synapse = nullptr;
    OPressKnob* edit_synapse = nullptr;

    QGroupBox* freq_region_group = nullptr;
    QVBoxLayout* freq_region_layout = nullptr;
    OPressKnob* draw_freq_region = nullptr;
    OPressKnob* edit_freq_region = nullptr;
    OPressKnob* switch_freq_region = nullptr;
    OPressKnob* clear_freq_region = nullptr;

private:
    // base_group_style or highlight_style, rebuilt on each call for the current system.
    static QString group_style(bool highlighted);
    OPressKnob* tool_button(const QString& text, bool fixed);
    void link(OPressKnob* button, void (MarkupPanel::*highlighter)());

    std::optional<QString> _selected_group;
};

}  // namespace orvan::gui
