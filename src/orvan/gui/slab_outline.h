#pragma once
// The side panel that shows one cochlea's pieces, cells and synapses as a tree of the
// rows their nodes own, reports the picked row as an index path and opens the cell editor.

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "orvan/gui/outline_entry.h"
#include "orvan/gui/soma_form.h"
#include "orvan/state/cochlea.h"
#include "orvan/widgets/press_knob.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace orvan::gui {

class SlabOutlineWidget : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    // The index path of the picked row: ids from the piece down.
    void selected_changed(const QList<qint64>& path);
    // The picked row belongs to another piece than the last one reported.
    void active_piece_changed();
    // The open editor asked for a redraw.
    void cell_changed();

public:
    explicit SlabOutlineWidget(std::shared_ptr<state::Cochlea> state);
    // Takes the rows out first: they belong to their nodes, not to the tree.
    ~SlabOutlineWidget() override;

    void removeTopLevelItem(const state::NodePtr& child);
    // Rebuilds the top level from the cochlea's pieces, base first; RuntimeError without
    // a cochlea (after the tree is emptied).
    void updateItemOrder();
    [[noreturn]] OutlineEntry* selectPieceWidgetItem(int index);
    // Takes every row out and forgets the cochlea; emits nothing.
    void clear();
    void setNewSate(std::shared_ptr<state::Cochlea> state);

public Q_SLOTS:
    // The path of `item` (or of the last selected row), emitted and remembered; empty
    // when there is nothing to address.
    QList<qint64> getIndiciesToItem(QTreeWidgetItem* item = nullptr, int column = 0);
    // Opens the editor when the row shows a cell. RuntimeError without a cochlea and the
    // path lookup's ValueError reach the caller; no editor opens then.
    void editCellProperties(QTreeWidgetItem* item);
    void addTopLevelItem(QTreeWidgetItem* item);
    void removeItems(const std::vector<state::NodePtr>& children);
    // A node stands for its child nodes.
    void removeItems(const state::NodePtr& node);

public:
    std::shared_ptr<state::Cochlea> state;
    QTreeWidget* tree = nullptr;
    QList<qint64> _last_active_indicies;
    OPressKnob* delete_piece_button = nullptr;
    OPressKnob* add_piece_button = nullptr;
    // The open editor, a top-level window of its own; owned.
    QPointer<SomaForm> edit_widget;

private:
    // Every top-level row out, with the tree's signals blocked; rows no node holds go.
    void take_all_rows();
};

}  // namespace orvan::gui
