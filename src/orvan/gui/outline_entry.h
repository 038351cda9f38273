#pragma once
// The tree-view row of one annotation node. It remembers the id of the node it shows,
// so a clicked row can be turned back into its node by walking index paths.

#include <QTreeWidgetItem>
#include <cstdint>
#include <memory>

namespace orvan::gui {

class EntryHandle;

class OutlineEntry : public QTreeWidgetItem {
public:
    explicit OutlineEntry(std::int64_t index);
    OutlineEntry(const QStringList& strings, std::int64_t index);
    OutlineEntry(QTreeWidget* view, std::int64_t index);
    OutlineEntry(QTreeWidget* view, const QStringList& strings, std::int64_t index);
    OutlineEntry(QTreeWidgetItem* parent, std::int64_t index);
    OutlineEntry(QTreeWidgetItem* parent, const QStringList& strings, std::int64_t index);
    ~OutlineEntry() override;

    std::int64_t get_object_index() const { return index_; }
    // Whether a node (through its handle) still holds this row.
    bool is_held() const { return handle_ != nullptr; }

private:
    friend class EntryHandle;
    std::int64_t index_;
    EntryHandle* handle_ = nullptr;
};

// Shared ownership of an OutlineEntry between the nodes (and lists) that hold it, in a
// world where Qt also deletes items: a parent item's destructor, QTreeWidget::clear()
// and the tree's destructor. When Qt deletes the item first, the handle just forgets
// it. When the last holder goes first, a row that stands in a tree is left to that tree
// (Qt deletes it with its parent), and a free-standing row is deleted after its child
// rows that other nodes hold are taken out. Nothing is freed twice or left dangling.
class EntryHandle {
public:
    explicit EntryHandle(OutlineEntry* entry);
    ~EntryHandle();
    EntryHandle(const EntryHandle&) = delete;
    EntryHandle& operator=(const EntryHandle&) = delete;

    // The item, or nullptr once Qt has deleted it.
    OutlineEntry* get() const { return entry_; }

private:
    friend class OutlineEntry;
    OutlineEntry* entry_;
};

using TreeItemRef = std::shared_ptr<EntryHandle>;

// A new OutlineEntry with its owning handle.
template <typename... Args>
TreeItemRef make_outline_entry(Args&&... args) {
    return std::make_shared<EntryHandle>(new OutlineEntry(std::forward<Args>(args)...));
}

}  // namespace orvan::gui
