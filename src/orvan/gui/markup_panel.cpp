#include "orvan/gui/markup_panel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "orvan/core/platform.h"
#include "orvan/gui/colors.h"
#include "orvan/gui/slot_guard.h"

namespace orvan::gui {

MarkupPanel::MarkupPanel() : QWidget(nullptr) {
    BUTTON_SIZE = QSize(75, 18);
    auto* layout = new QVBoxLayout();
    _selected_group.reset();

    // Navigate
    move_group_layout = new QVBoxLayout();
    move_group_layout->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    set_move_mode_button = tool_button(QStringLiteral("MOVE"), false);
    link(set_move_mode_button, &MarkupPanel::highlight_move_mode_button);
    zoom_in_button = tool_button(QStringLiteral("ZOOM +"), true);
    zoom_out_button = tool_button(QStringLiteral("ZOOM -"), true);
    reset_view_button = tool_button(QStringLiteral("RESET"), true);
    move_group_layout->addWidget(set_move_mode_button);
    move_group_layout->addWidget(zoom_in_button);
    move_group_layout->addWidget(zoom_out_button);
    move_group_layout->addWidget(reset_view_button);
    move_group_layout->setContentsMargins(1, 1, 1, 1);
    move_group_layout->setSpacing(1);
    move_group = new QGroupBox(QStringLiteral("Navigate"));
    move_group->setLayout(move_group_layout);

    // Cell
    cell_group_layout = new QVBoxLayout();
    cell_group_layout->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    select_cell = tool_button(QStringLiteral("SELECT"), false);
    link(select_cell, &MarkupPanel::highlight_select_cell);
    draw_cell = tool_button(QStringLiteral("DRAW"), false);
    link(draw_cell, &MarkupPanel::highlight_draw_cell);
    edit_cell = tool_button(QStringLiteral("EDIT"), false);
    link(edit_cell, &MarkupPanel::highlight_edit_cell);
    celltype_combobox = new QComboBox();
    celltype_combobox->addItem(QStringLiteral("IHC"));
    celltype_combobox->addItem(QStringLiteral("OHC"));
    cell_group_layout->addWidget(select_cell);
    cell_group_layout->addWidget(draw_cell);
    cell_group_layout->addWidget(edit_cell);
    cell_group_layout->addWidget(celltype_combobox);
    cell_group_layout->setContentsMargins(1, 1, 1, 1);
    cell_group_layout->setSpacing(2);
    cell_group = new QGroupBox(QStringLiteral("Cell"));
    cell_group->setLayout(cell_group_layout);

    // Eval Region
    eval_region_group = new QGroupBox(QStringLiteral("Eval Region"));
    eval_region_layout = new QVBoxLayout();
    eval_region_layout->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    draw_eval_region = tool_button(QStringLiteral("DRAW"), false);
    link(draw_eval_region, &MarkupPanel::highlight_draw_eval_region);
    edit_eval_region = tool_button(QStringLiteral("EDIT"), false);
    link(edit_eval_region, &MarkupPanel::highlight_edit_eval_region);
    clear_eval_region = tool_button(QStringLiteral("CLEAR"), false);
    clear_eval_region->setWarningButton(true);
    eval_region_layout->addWidget(draw_eval_region);
    eval_region_layout->addWidget(edit_eval_region);
    eval_region_layout->addWidget(clear_eval_region);
    eval_region_layout->setContentsMargins(1, 1, 1, 1);
    eval_region_layout->setSpacing(2);
    eval_region_group->setLayout(eval_region_layout);

    // Synapse
    synapse_region_group = new QGroupBox(QStringLiteral("Synapse"));
    synapse_region_layout = new QVBoxLayout();
    synapse_region_layout->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    select_synapse = tool_button(QStringLiteral("SELECT"), false);
    link(select_synapse, &MarkupPanel::highlight_select_synapse);
    draw_synapse = tool_button(QStringLiteral("DRAW"), false);
    link(draw_synapse, &MarkupPanel::highlight_draw_synapse);
    edit_synapse = tool_button(QStringLiteral("EDIT"), false);
    link(edit_synapse, &MarkupPanel::highlight_edit_synapse);
    synapse_region_layout->addWidget(select_synapse);
    synapse_region_layout->addWidget(draw_synapse);
    synapse_region_layout->addWidget(edit_synapse);
    synapse_region_layout->setContentsMargins(1, 1, 1, 1);
    synapse_region_layout->setSpacing(2);
    synapse_region_group->setLayout(synapse_region_layout);

    // Frequency: right-aligned, unlike the other groups.
    freq_region_group = new QGroupBox(QStringLiteral("Frequency"));
    freq_region_layout = new QVBoxLayout();
    freq_region_layout->setAlignment(Qt::AlignRight | Qt::AlignTop);
    draw_freq_region = tool_button(QStringLiteral("DRAW"), false);
    link(draw_freq_region, &MarkupPanel::highlight_draw_freq_region);
    edit_freq_region = tool_button(QStringLiteral("EDIT"), false);
    link(edit_freq_region, &MarkupPanel::highlight_edit_freq_region);
    switch_freq_region = tool_button(QStringLiteral("SWITCH"), false);
    clear_freq_region = tool_button(QStringLiteral("CLEAR"), false);
    clear_freq_region->setWarningButton(true);
    freq_region_layout->addWidget(draw_freq_region);
    freq_region_layout->addWidget(edit_freq_region);
    freq_region_layout->addWidget(switch_freq_region);
    freq_region_layout->addWidget(clear_freq_region);
    freq_region_layout->setContentsMargins(1, 1, 1, 1);
    freq_region_layout->setSpacing(2);
    freq_region_group->setLayout(freq_region_layout);

    // Synapse stands above Eval Region although it is built after it.
    layout->addSpacing(10);
    layout->addWidget(move_group);
    layout->addWidget(cell_group);
    layout->addWidget(synapse_region_group);
    layout->addWidget(eval_region_group);
    layout->addWidget(freq_region_group);
    layout->addStretch(10);
    layout->setAlignment(Qt::AlignCenter | Qt::AlignTop);

    const int margin = isMacOS() ? 12 : 15;
    layout->setContentsMargins(margin, 10, margin, 1);
    setLayout(layout);

    _set_all_button_borders();
    reset_subdomain_style();
    reset_all_button_styles();
    highlight_self(set_move_mode_button, GRAY);

    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    setSizePolicy(policy);
}

OPressKnob* MarkupPanel::tool_button(const QString& text, bool fixed) {
    auto* button = new OPressKnob(text);
    if (fixed)
        button->setFixedSize(BUTTON_SIZE);
    else
        button->setMinimumSize(BUTTON_SIZE);
    return button;
}

void MarkupPanel::link(OPressKnob* button, void (MarkupPanel::*highlighter)()) {
    connect(button, &QPushButton::clicked, this,
            [this, highlighter] { guarded("MarkupPanel tool highlight", [&] { (this->*highlighter)(); }); });
}

void MarkupPanel::highlight_move_mode_button() { highlight_self(set_move_mode_button, GRAY); }
void MarkupPanel::highlight_select_cell() { highlight_self(select_cell, RED); }
void MarkupPanel::highlight_edit_cell() { highlight_self(edit_cell, RED); }
void MarkupPanel::highlight_draw_cell() { highlight_self(draw_cell, RED); }
void MarkupPanel::highlight_draw_eval_region() { highlight_self(draw_eval_region, ORANGE); }
void MarkupPanel::highlight_edit_eval_region() { highlight_self(edit_eval_region, ORANGE); }
void MarkupPanel::highlight_select_synapse() { highlight_self(select_synapse, BLUE); }
void MarkupPanel::highlight_draw_synapse() { highlight_self(draw_synapse, BLUE); }
void MarkupPanel::highlight_edit_synapse() { highlight_self(edit_synapse, BLUE); }
void MarkupPanel::highlight_draw_freq_region() { highlight_self(draw_freq_region, GREEN); }
void MarkupPanel::highlight_edit_freq_region() { highlight_self(edit_freq_region, GREEN); }

void MarkupPanel::_set_all_button_borders() {
    struct Group {
        QColor border;
        std::initializer_list<OPressKnob*> buttons;
    };
    const Group groups[] = {
        {RED, {select_cell, draw_cell, edit_cell}},
        {ORANGE, {draw_eval_region, edit_eval_region, clear_eval_region}},
        {BLUE, {select_synapse, draw_synapse, edit_synapse}},
        {GREEN, {draw_freq_region, edit_freq_region, switch_freq_region, clear_freq_region}},
        {BLACK, {set_move_mode_button}},
    };
    for (const Group& group : groups) {
        const auto [width, color] = _get_button_borders(group.border);
        for (OPressKnob* button : group.buttons) button->setBorder(width, color);
    }
}

QString MarkupPanel::group_style(bool highlighted) {
    const QString head = QStringLiteral(
                             "QGroupBox {\n"
                             "    background-color: ") +
                         (highlighted ? QStringLiteral("darkgray") : QStringLiteral("None")) +
                         QStringLiteral(
                             ";\n"
                             "    border: 0px solid black;\n"
                             "    margin-top: ");
    const QString tail = QStringLiteral(
        "ex; /* leave space at the top for the title */\n"
        "    font-size: 10px;\n"
        "    border-radius: 0px;\n"
        "}\n"
        "QGroupBox::title {\n"
        "    subcontrol-origin: margin;\n"
        "    padding: 0 3px;\n"
        "}\n");
    return head + QString::number(isMacOS() ? 3 : 6) + tail;
}

void MarkupPanel::highlight_subdomain(const QString& key) {
    if (!isEnabled()) return;
    const QString highlight_style = group_style(true);
    const std::pair<const char*, QGroupBox*> groups[] = {
        {"Cell", cell_group},
        {"Eval", eval_region_group},
        {"Synapse", synapse_region_group},
        {"Frequency", freq_region_group},
        {"Navigate", move_group},
    };
    for (const auto& [name, box] : groups) {
        if (key != QLatin1String(name)) continue;
        box->setStyleSheet(highlight_style);
        box->update();
        box->repaint();
        _selected_group = key;
    }
    repaint();
}

void MarkupPanel::reset_subdomain_style() {
    const QString base_group_style = group_style(false);
    for (QGroupBox* box :
         {move_group, cell_group, synapse_region_group, eval_region_group, freq_region_group}) {
        box->setStyleSheet(base_group_style);
        box->update();
        box->repaint();
    }
    _selected_group.reset();
    repaint();
}

void MarkupPanel::highlight_button(const QString& key) {
    if (!_selected_group) return;
    reset_all_button_styles();
    struct Row {
        const char* group;
        const char* letter;
        OPressKnob* button;
        QColor color;
    };
    const Row rows[] = {
        {"Navigate", "M", set_move_mode_button, GRAY},
        {"Cell", "S", select_cell, RED},
        {"Cell", "D", draw_cell, RED},
        {"Cell", "E", edit_cell, RED},
        {"Eval", "D", draw_eval_region, ORANGE},
        {"Eval", "E", edit_eval_region, ORANGE},
        {"Synapse", "S", select_synapse, BLUE},
        {"Synapse", "D", draw_synapse, BLUE},
        {"Synapse", "E", edit_synapse, BLUE},
        {"Frequency", "D", draw_freq_region, GREEN},
        {"Frequency", "E", edit_freq_region, GREEN},
    };
    for (const Row& row : rows) {
        if (*_selected_group == QLatin1String(row.group) && key == QLatin1String(row.letter)) {
            row.button->setBackgroundColor(row.color);
            return;
        }
    }
}

void MarkupPanel::reset_all_button_styles() {
    for (OPressKnob* button :
         {set_move_mode_button, select_cell, draw_cell, edit_cell, draw_eval_region,
          edit_eval_region, clear_eval_region, select_synapse, draw_synapse, edit_synapse,
          draw_freq_region, edit_freq_region, switch_freq_region, clear_freq_region})
        button->resetBackgroundColor();
}

std::pair<QString, QString> MarkupPanel::_get_button_borders(const QColor& color) const {
    return {QStringLiteral("1px 3px 1px 1px"),
            QStringLiteral("black rgb(%1, %2, %3) black black ")
                .arg(color.red())
                .arg(color.green())
                .arg(color.blue())};
}

void MarkupPanel::highlight_self(OPressKnob* button, const QColor& color) {
    reset_all_button_styles();
    button->setBackgroundColor(color);
    button->update();
    button->repaint();
}

}  // namespace orvan::gui
