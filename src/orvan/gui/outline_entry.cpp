#include "orvan/gui/outline_entry.h"

#include <QTreeWidget>

namespace orvan::gui {

OutlineEntry::OutlineEntry(std::int64_t index) : QTreeWidgetItem(), index_(index) {}
OutlineEntry::OutlineEntry(const QStringList& strings, std::int64_t index)
    : QTreeWidgetItem(strings), index_(index) {}
OutlineEntry::OutlineEntry(QTreeWidget* view, std::int64_t index) : QTreeWidgetItem(view), index_(index) {}
OutlineEntry::OutlineEntry(QTreeWidget* view, const QStringList& strings, std::int64_t index)
    : QTreeWidgetItem(view, strings), index_(index) {}
OutlineEntry::OutlineEntry(QTreeWidgetItem* parent, std::int64_t index)
    : QTreeWidgetItem(parent), index_(index) {}
OutlineEntry::OutlineEntry(QTreeWidgetItem* parent, const QStringList& strings, std::int64_t index)
    : QTreeWidgetItem(parent, strings), index_(index) {}

OutlineEntry::~OutlineEntry() {
    // Deleted by Qt (or by anyone) while a handle still points at us.
    if (handle_) handle_->entry_ = nullptr;
}

EntryHandle::EntryHandle(OutlineEntry* entry) : entry_(entry) {
    if (entry_) entry_->handle_ = this;
}

EntryHandle::~EntryHandle() {
    if (!entry_) return;
    OutlineEntry* e = entry_;
    e->handle_ = nullptr;
    entry_ = nullptr;
    // A row that stands in a tree belongs to that tree from now on: Qt deletes it with
    // its parent row or its view, as for any other item.
    if (e->parent() || e->treeWidget()) return;
    // A free-standing row goes with its last holder. Child rows that other nodes hold
    // are taken out first so they outlive it; rows nobody holds go with it.
    const QList<QTreeWidgetItem*> kids = e->takeChildren();
    for (QTreeWidgetItem* kid : kids) {
        auto* entry = dynamic_cast<OutlineEntry*>(kid);
        if (!entry || !entry->handle_) delete kid;
    }
    delete e;
}

}  // namespace orvan::gui
