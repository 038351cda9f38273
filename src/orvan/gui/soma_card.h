#pragma once
// The strip that shows the cells selected on the active piece (none, one, or several)
// and switches their type between OHC and IHC, tinted in the render style's colours.

#include <QColor>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "orvan/core/value.h"
#include "orvan/state/cell.h"
#include "orvan/state/piece.h"
#include "orvan/widgets/press_knob.h"

class QLabel;
class QPushButton;

namespace orvan::gui {

class SomaCardWidget : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    // A cell type was written (also when it did not change).
    void cellChanged();

public:
    // Keeps the piece's selected cells without showing them yet.
    explicit SomaCardWidget(std::shared_ptr<state::Piece> active_piece = nullptr);

public Q_SLOTS:
    // Takes "ihc_color" and "ohc_color" ("#rrggbb"); KeyError or ValueError otherwise.
    void setRenderParams(const orvan::Value& style_dict);

public:
    void update_cell_type();
    void change_all_cells_type_to_ihc();
    void change_all_cells_type_to_ohc();
    void set_active_piece(std::shared_ptr<state::Piece> piece);
    // Shows the cells among the nodes; anything else is dropped.
    void set_active_cell(const std::vector<state::NodePtr>& cell = {});
    void set_active_cell(const state::NodePtr& cell);
    // Errors on a bad cell member come before any widget changes.
    void populate_info();
    void update_type_button_text();
    void update_button_style();
    // The type sheet of a background colour; black text on light colours.
    static QString button_style(int r, int g, int b, int a);

    std::shared_ptr<state::Piece> active_piece;
    std::vector<std::shared_ptr<state::Cell>> active_cell;
    QColor ohc_color;
    QColor ihc_color;
    QLabel* top_label = nullptr;
    QLabel* bottom_label = nullptr;
    QPushButton* toggle_type = nullptr;
    OPressKnob* set_all_ihc = nullptr;
    OPressKnob* set_all_ohc = nullptr;

    // The plain sheet of the three buttons before the first restyle.
    static const QString kWhiteButtonSheet;
    static const QString kLabelSheet;
};

}  // namespace orvan::gui
