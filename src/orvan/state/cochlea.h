#pragma once
// The root of the annotation tree: holds the imaged pieces, keeps their tree rows for
// the view's top level, and selects along index paths.

#include <vector>

#include "orvan/state/item.h"

namespace orvan::state {



class Cochlea : public StateItem {
public:
    Cochlea(std::int64_t id, const NodePtr& parent);

    NodeKind kind() const override { return NodeKind::Cochlea; }
    std::string repr() const override;

    NodePtr delete_selected_piece();
    std::vector<NodePtr> get_selected_children() const override;
    void _get_bbox() override {}
    void add_child(const NodePtr& item) override;
    gui::OutlineEntry* getLatestTreeItem() const;
    void set_selected_for_all_children(std::int64_t index);
    void set_selected_for_all_children(const std::vector<std::int64_t>& index);
    NodePtr get_selected_child() const;

    std::vector<gui::TreeItemRef> top_level_tree_items;
};

}  // namespace orvan::state
