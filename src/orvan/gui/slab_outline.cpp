#include "orvan/gui/slab_outline.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtGlobal>
#include <algorithm>

#include "orvan/core/errors.h"
#include "orvan/core/warn.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/state/cell.h"
#include "orvan/state/piece.h"

namespace orvan::gui {

namespace {

// A row just taken out of the tree: a node's row stays with its node; any other row is
// deleted, after the rows below it that nodes hold are taken out so they outlive it.
void drop_if_unheld(QTreeWidgetItem* row) {
    if (!row) return;
    auto* entry = dynamic_cast<OutlineEntry*>(row);
    if (entry && entry->is_held()) return;
    const QList<QTreeWidgetItem*> kids = row->takeChildren();
    for (QTreeWidgetItem* kid : kids) drop_if_unheld(kid);
    delete row;
}

}  // namespace

SlabOutlineWidget::SlabOutlineWidget(std::shared_ptr<state::Cochlea> state_) : QWidget(), state(std::move(state_)) {
    tree = new QTreeWidget;
    tree->setHeaderLabel(QStringLiteral("Cochlea"));

    delete_piece_button = new OPressKnob(QStringLiteral("DEL PIECE"));
    delete_piece_button->setDangerButton(true);
    delete_piece_button->setFixedSize(75, 18);
    add_piece_button = new OPressKnob(QStringLiteral("UPDATE"));
    add_piece_button->setFixedSize(75, 18);

    auto* button_layout = new QHBoxLayout;
    button_layout->setSpacing(2);
    button_layout->setContentsMargins(2, 2, 2, 2);
    button_layout->addWidget(add_piece_button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    button_layout->addWidget(delete_piece_button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    button_layout->addStretch(1);

    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree);
    layout->addLayout(button_layout);
    setLayout(layout);

    if (state)
        for (const TreeItemRef& ref : state->top_level_tree_items)
            if (OutlineEntry* row = ref ? ref->get() : nullptr) tree->addTopLevelItem(row);

    connect(tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        guarded("SlabOutlineWidget picking a row", [&] { getIndiciesToItem(item, column); });
    });
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
        guarded("SlabOutlineWidget picking a row", [&] { getIndiciesToItem(current, 0); });
    });
}

SlabOutlineWidget::~SlabOutlineWidget() {
    take_all_rows();
    delete edit_widget.data();
}

void SlabOutlineWidget::take_all_rows() {
    const QSignalBlocker blocker(tree);
    while (tree->topLevelItemCount() > 0) drop_if_unheld(tree->takeTopLevelItem(0));
}

QList<qint64> SlabOutlineWidget::getIndiciesToItem(QTreeWidgetItem* item, int) {
    if (!item) {
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        if (selected.isEmpty()) return {};
        item = selected.last();
    }
    QList<qint64> path;
    for (QTreeWidgetItem* row = item; row; row = row->parent()) {
        auto* entry = dynamic_cast<OutlineEntry*>(row);
        if (!entry) {
            warn("SlabOutlineWidget: a row without a node id was picked; it addresses nothing");
            return {};
        }
        path.prepend(entry->get_object_index());
    }
    Q_EMIT selected_changed(path);
    if (_last_active_indicies.isEmpty() || _last_active_indicies.first() != path.first())
        Q_EMIT active_piece_changed();
    _last_active_indicies = path;
    return path;
}

void SlabOutlineWidget::editCellProperties(QTreeWidgetItem* item) {
    if (edit_widget) {
        // Released later: the old editor may be the sender of this very call.
        SomaForm* old = edit_widget.data();
        edit_widget = nullptr;
        old->hide();
        old->deleteLater();
    }
    const QList<qint64> path = getIndiciesToItem(item, 0);
    if (!state) throw RuntimeError("no cochlea is shown");
    const state::NodePtr node = state->get_child_at_indices(std::vector<std::int64_t>(path.begin(), path.end()));
    if (!node || node->kind() != state::NodeKind::Cell) return;
    auto cell = std::static_pointer_cast<state::Cell>(node);

    auto* form = new SomaForm(cell);
    edit_widget = form;
    form->setWindowTitle(QString::fromStdString(cell->repr()));
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    connect(form, &SomaForm::type_changed, form, [cell](const QString& type) {
        guarded("SlabOutlineWidget setting the cell type", [&] { cell->set_type(type.toStdString()); });
    });
    connect(form, &SomaForm::update_canvas, this, [this] {
        guarded("SlabOutlineWidget reporting the cell change", [&] { Q_EMIT cell_changed(); });
    });
    form->show();
}

void SlabOutlineWidget::addTopLevelItem(QTreeWidgetItem* item) {
    if (item) tree->addTopLevelItem(item);
}

void SlabOutlineWidget::removeItems(const std::vector<state::NodePtr>& children) {
    for (const state::NodePtr& node : children) {
        OutlineEntry* row = node ? node->tree_entry() : nullptr;
        if (!row) continue;
        if (QTreeWidgetItem* parent = row->parent()) {
            parent->removeChild(row);
        } else {
            const int at = tree->indexOfTopLevelItem(row);
            if (at >= 0) tree->takeTopLevelItem(at);
        }
    }
    QWidget::update();
}

void SlabOutlineWidget::removeItems(const state::NodePtr& node) {
    if (!node) throw TypeError("'NoneType' object is not iterable");
    std::vector<state::NodePtr> children;
    for (const state::NodePtr& child : *node) children.push_back(child);
    removeItems(children);
}

void SlabOutlineWidget::removeTopLevelItem(const state::NodePtr& child) {
    if (OutlineEntry* row = child ? child->tree_entry() : nullptr) {
        const int at = tree->indexOfTopLevelItem(row);
        if (at >= 0) tree->takeTopLevelItem(at);
    }
    QWidget::update();
}

void SlabOutlineWidget::updateItemOrder() {
    take_all_rows();
    if (!state) throw RuntimeError("no cochlea is shown");
    std::vector<std::shared_ptr<state::Piece>> pieces;
    for (const state::NodePtr& node : *state)
        if (node && node->kind() == state::NodeKind::Piece) pieces.push_back(std::static_pointer_cast<state::Piece>(node));
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a->relative_order < b->relative_order; });
    for (const auto& piece : pieces)
        if (OutlineEntry* row = piece->tree_entry()) tree->addTopLevelItem(row);
    QWidget::update();
}

OutlineEntry* SlabOutlineWidget::selectPieceWidgetItem(int) { throw NotImplementedError(); }

void SlabOutlineWidget::clear() {
    take_all_rows();
    state = nullptr;
    // A new cochlea may reuse the piece ids; its first pick must still report a new piece.
    _last_active_indicies.clear();
}

void SlabOutlineWidget::setNewSate(std::shared_ptr<state::Cochlea> state_) {
    clear();
    state = std::move(state_);
    QWidget::update();
}

}  // namespace orvan::gui
