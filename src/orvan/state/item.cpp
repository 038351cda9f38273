#include "orvan/state/item.h"

#include <algorithm>
#include <cstdio>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/outline_entry.h"

namespace orvan::state {

StateItem::StateItem(std::int64_t id_, const NodePtr& parent_, double score_)
    : id(id_), parent(parent_), score(score_) {}

gui::OutlineEntry* StateItem::tree_entry() const { return tree_item ? tree_item->get() : nullptr; }

std::string StateItem::repr() const { return "StateItem(id=" + py::repr(id) + ")"; }

std::string children_pairs_text(const Children& c) {
    std::vector<std::string> pairs;
    pairs.reserve(c.size());
    for (const auto& [k, v] : c) pairs.push_back("(" + py::repr(k) + ", " + (v ? v->repr() : "None") + ")");
    return py::list(pairs);
}

NodePtr StateItem::get_child_at_indices(const std::vector<std::int64_t>& indicies) {
    NodePtr node = shared_from_this();
    for (std::int64_t i : indicies) {
        const NodePtr* next = node->children.find(i);
        if (!next) {
            std::vector<std::string> ids;
            for (auto v : indicies) ids.push_back(py::repr(v));
            throw ValueError("Attempting to index a " + repr() + " with index " + py::list(ids) + " but " +
                             py::repr(i) + " is not in " + children_pairs_text(node->children));
        }
        node = *next;
    }
    return node;
}

void StateItem::_get_bbox() { throw NotImplementedError(); }

std::pair<QPointF, QPointF> StateItem::get_bbox_as_QPointF() const {
    if (bbox.size() < 4) throw IndexError("list index out of range");
    return {QPointF(bbox[0].to_double(), bbox[1].to_double()), QPointF(bbox[2].to_double(), bbox[3].to_double())};
}

void StateItem::add_child(const NodePtr& item) {
    if (!item) return;
    // Checked before anything changes, so a failure leaves no half-entered child.
    gui::OutlineEntry* own = tree_entry();
    if (!own) throw RuntimeError("cannot add a child to " + repr() + ": it has no tree item");
    children.set(item->id, item);
    if (gui::OutlineEntry* row = item->tree_entry()) own->addChild(row);
    _children_changed = true;
}

void StateItem::set_id(std::int64_t new_id) {
    NodePtr p = parent.lock();
    if (p) {
        const NodePtr* held = p->children.find(id);
        if (!held || held->get() != this)
            throw RuntimeError("cannot change the id of " + repr() + ": its parent holds no entry for it");
    }
    std::int64_t old_id = id;
    id = new_id;
    if (!p || old_id == new_id) return;
    NodePtr self = shared_from_this();
    p->children.set(new_id, self);
    p->children.pop(old_id);
}

void StateItem::set_selected_children(std::int64_t id_) {
    set_selected_children(std::vector<std::int64_t>{id_});
}

void StateItem::set_selected_children(const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> kept;
    kept.reserve(ids.size());
    for (auto i : ids)
        if (children.contains(i)) kept.push_back(i);
    selected = std::move(kept);
}

std::vector<NodePtr> StateItem::get_selected_children() const {
    std::vector<NodePtr> out;
    out.reserve(selected.size());
    for (auto i : selected) {
        const NodePtr* n = children.find(i);
        if (!n) throw KeyError(py::repr(i));
        out.push_back(*n);
    }
    return out;
}

void StateItem::set_selected_to_none() { selected = {}; }

void StateItem::deselect_all() {
    selected = {};
    for (const auto& child : ChildRange(children)) child->deselect();
}

NodePtr StateItem::parent_or_throw(const char* what) const {
    NodePtr p = parent.lock();
    if (!p) throw RuntimeError(std::string("cannot ") + what + " " + repr() + ": it has no parent");
    return p;
}

void StateItem::deselect() {
    NodePtr p = parent_or_throw("deselect");
    auto& sel = p->selected;
    sel.erase(std::remove(sel.begin(), sel.end(), id), sel.end());
}

void StateItem::select() { parent_or_throw("select")->add_selected(id); }

NodePtr StateItem::remove_child(std::int64_t id_) {
    if (!children.contains(id_)) {
        std::vector<std::string> ids;
        for (auto k : children.keys()) ids.push_back(py::repr(k));
        std::string line = py::list(ids) + " " + py::repr(id_) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        throw KeyError("Cannot delete child id!");
    }
    auto it = std::find(selected.begin(), selected.end(), id_);
    if (it != selected.end()) selected.erase(it);
    return *children.pop(id_);
}

void StateItem::take_tree_item(int index) {
    gui::OutlineEntry* own = tree_entry();
    if (!own) throw RuntimeError("cannot take a tree item from " + repr() + ": it has no tree item");
    // A row that no node holds would be lost once out of the tree.
    QTreeWidgetItem* taken = own->takeChild(index);
    auto* entry = dynamic_cast<gui::OutlineEntry*>(taken);
    if (taken && (!entry || !entry->is_held())) delete taken;
}

}  // namespace orvan::state
