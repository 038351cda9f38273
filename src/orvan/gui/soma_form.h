#pragma once
// A small dialog for one hair cell: its id and box, read-only, and a combo box that
// announces a new type for whoever opened it; the dialog itself never writes the cell.

#include <QDialog>
#include <memory>

#include "orvan/state/cell.h"

class QComboBox;

namespace orvan::gui {

class SomaForm : public QDialog {
    Q_OBJECT

Q_SIGNALS:
    void type_changed(const QString& type);
    void update_canvas();

public:
    // IndexError when the cell's box holds fewer than four values.
    explicit SomaForm(std::shared_ptr<state::Cell> cell, QWidget* parent = nullptr);

public Q_SLOTS:
    // Announces the combo box's current text, then asks for a redraw.
    void update_cell();

public:
    std::shared_ptr<state::Cell> cell;
    QComboBox* type_combo = nullptr;
};

}  // namespace orvan::gui
