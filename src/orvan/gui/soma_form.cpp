#include "orvan/gui/soma_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/slot_guard.h"

namespace orvan::gui {

namespace {
// Checked before any child widget is made, so a bad cell builds nothing.
std::shared_ptr<state::Cell> checked(std::shared_ptr<state::Cell> cell) {
    if (!cell) throw TypeError("the cell editor needs a cell");
    if (cell->bbox.size() < 4) throw IndexError("list index out of range");
    return cell;
}
}  // namespace

SomaForm::SomaForm(std::shared_ptr<state::Cell> cell_, QWidget* parent)
    : QDialog(parent), cell(checked(std::move(cell_))) {
    auto* bbox_layout = new QVBoxLayout;
    bbox_layout->addWidget(new QLabel(QStringLiteral("Box Coordinates")));
    bbox_layout->addWidget(new QLabel(QStringLiteral("---------------")));
    const char* names[] = {"X0", "Y0", "X1", "Y1"};
    for (int i = 0; i < 4; ++i) {
        const std::string text = std::string(names[i]) + ": " + py::fixed(cell->bbox[i].to_double(), 2);
        bbox_layout->addWidget(new QLabel(QString::fromStdString(text)));
    }

    type_combo = new QComboBox;
    type_combo->addItem(QStringLiteral("OHC"));
    type_combo->addItem(QStringLiteral("IHC"));
    type_combo->setCurrentText(QString::fromStdString(cell->type));

    auto* form_layout = new QFormLayout;
    form_layout->addRow(bbox_layout);
    form_layout->addRow(QStringLiteral("type:"), type_combo);
    form_layout->setAlignment(Qt::AlignTop);

    // After the preselection, so building the dialog announces nothing.
    // A receiver's failure stops at this connection: Qt cannot unwind through its loop.
    connect(type_combo, &QComboBox::currentTextChanged, this,
            [this] { guarded("SomaForm changing the cell type", [this] { update_cell(); }); });

    auto* main_layout = new QVBoxLayout;
    main_layout->addWidget(new QLabel(QStringLiteral("Cell ID: ") + QString::fromStdString(py::repr(cell->id))));
    main_layout->addLayout(form_layout);

    setLayout(main_layout);
    setWindowTitle(QStringLiteral("Cell Editor"));
}

void SomaForm::update_cell() {
    Q_EMIT type_changed(type_combo->currentText());
    Q_EMIT update_canvas();
}

}  // namespace orvan::gui
