#pragma once
// The base of every annotation node: an id, children in insertion order keyed by id,
// the selected child ids, a box, a score, a back link to the parent and the row that
// shows the node in the piece tree.

#include <QPointF>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/number.h"
#include "orvan/core/ordered_dict.h"

// The row is a widget item: declared here only, so that users of the model need no
// widget headers. Include "orvan/gui/outline_entry.h" to use a node's row.
namespace orvan::gui {
class OutlineEntry;
class EntryHandle;
using TreeItemRef = std::shared_ptr<EntryHandle>;
}  // namespace orvan::gui

namespace orvan::state {

class StateItem;
using NodePtr = std::shared_ptr<StateItem>;
using Children = OrderedDict<std::int64_t, NodePtr>;

enum class NodeKind { Item, Cochlea, Piece, Cell, Synapse };

// Iterates the child nodes (not ids) in order; fails if the children change under it.
class ChildRange {
public:
    class iterator {
    public:
        explicit iterator(Children::iterator it) : it_(it) {}
        const NodePtr& operator*() const { return (*it_).second; }
        iterator& operator++() {
            ++it_;
            return *this;
        }
        bool operator!=(const iterator& o) const { return it_ != o.it_; }
        bool operator==(const iterator& o) const { return it_ == o.it_; }

    private:
        Children::iterator it_;
    };
    explicit ChildRange(const Children& c) : c_(&c) {}
    iterator begin() const { return iterator(c_->begin()); }
    iterator end() const { return iterator(c_->end()); }

private:
    const Children* c_;
};

class StateItem : public std::enable_shared_from_this<StateItem> {
public:
    StateItem(std::int64_t id, const NodePtr& parent, double score);
    virtual ~StateItem() = default;
    StateItem(const StateItem&) = delete;
    StateItem& operator=(const StateItem&) = delete;

    virtual NodeKind kind() const { return NodeKind::Item; }
    // Short text form used in messages, e.g. "Piece(id=3)".
    virtual std::string repr() const;

    NodePtr get_child_at_indices(const std::vector<std::int64_t>& indicies);
    void set_invisible() { visible = false; }
    void set_visible() { visible = true; }
    virtual void _get_bbox();
    std::pair<QPointF, QPointF> get_bbox_as_QPointF() const;
    std::vector<Number>& get_bbox() { return bbox; }

    // Number of children; the truth test goes through it.
    virtual std::size_t len() const { return children.size(); }
    explicit operator bool() const { return len() != 0; }
    // The child nodes in order.
    virtual ChildRange iter() const { return ChildRange(children); }
    ChildRange::iterator begin() const { return iter().begin(); }
    ChildRange::iterator end() const { return ChildRange(children).end(); }

    NodePtr get_parent() const { return parent.lock(); }
    virtual void add_child(const NodePtr& item);
    void set_id(std::int64_t new_id);
    virtual void set_selected_children(std::int64_t id);
    virtual void set_selected_children(const std::vector<std::int64_t>& ids);
    virtual std::vector<NodePtr> get_selected_children() const;
    virtual void set_selected_to_none();
    void deselect_all();
    void deselect();
    void select();
    void add_selected(std::int64_t id) { selected.push_back(id); }
    NodePtr remove_child(std::int64_t id);
    void take_tree_item(int index);

    // The row, or nullptr when the node has none (or Qt has deleted it).
    gui::OutlineEntry* tree_entry() const;

    std::int64_t id;
    Children children;
    std::vector<std::int64_t> selected;
    Children _candidate_children;
    std::vector<std::int64_t> _candidate_selected;
    gui::TreeItemRef tree_item;
    std::weak_ptr<StateItem> parent;
    std::vector<Number> bbox;
    bool visible = true;
    double score;
    bool _children_changed = false;

protected:
    NodePtr parent_or_throw(const char* what) const;
};

// "[(3, Piece(id=3)), (4, Piece(id=4))]": the (id, child) pairs of a children map.
std::string children_pairs_text(const Children& c);

}  // namespace orvan::state
