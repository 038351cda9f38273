#include "orvan/state/cochlea.h"

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/outline_entry.h"

namespace orvan::state {

Cochlea::Cochlea(std::int64_t id_, const NodePtr& parent_) : StateItem(id_, parent_, 1.0) {}

std::string Cochlea::repr() const { return "Cochlea(id=" + py::repr(id) + ")"; }

NodePtr Cochlea::delete_selected_piece() {
    NodePtr node = get_selected_child();
    if (!node) throw RuntimeError("no piece is selected");
    remove_child(node->id);
    return node;
}

std::vector<NodePtr> Cochlea::get_selected_children() const { throw NotImplementedError(); }

void Cochlea::add_child(const NodePtr& item) {
    if (!item) return;
    children.set(item->id, item);
    top_level_tree_items.push_back(item->tree_item);
}

gui::OutlineEntry* Cochlea::getLatestTreeItem() const {
    if (top_level_tree_items.empty()) throw IndexError("list index out of range");
    const auto& last = top_level_tree_items.back();
    return last ? last->get() : nullptr;
}

void Cochlea::set_selected_for_all_children(std::int64_t index) {
    set_selected_for_all_children(std::vector<std::int64_t>{index});
}

void Cochlea::set_selected_for_all_children(const std::vector<std::int64_t>& index) {
    NodePtr node = shared_from_this();
    for (std::size_t level = 0; level < index.size(); ++level) {
        if (!node) throw RuntimeError("the selection path continues below a node that is not there");
        node->set_selected_children(std::vector<std::int64_t>{index[level]});
        if (level == 0) {
            node = get_selected_child();
        } else {
            auto sel = node->get_selected_children();
            if (sel.empty()) throw IndexError("list index out of range");
            node = sel.front();
        }
    }
}

NodePtr Cochlea::get_selected_child() const {
    if (selected.empty()) return nullptr;
    const NodePtr* n = children.find(selected.front());
    if (!n) throw KeyError(py::repr(selected.front()));
    return *n;
}

}  // namespace orvan::state
