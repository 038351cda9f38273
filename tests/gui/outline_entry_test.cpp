#include <gtest/gtest.h>

#include <QTreeWidget>
#include <limits>

#include "orvan/gui/outline_entry.h"

using orvan::gui::OutlineEntry;

TEST(OutlineEntry, KeepsItsIndexThroughTreeChanges) {
    for (std::int64_t index : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, std::int64_t{42},
                               std::numeric_limits<std::int64_t>::max()}) {
        OutlineEntry bare(index);
        EXPECT_EQ(bare.get_object_index(), index);
        EXPECT_EQ(bare.parent(), nullptr);
        EXPECT_EQ(bare.columnCount(), 0);

        QTreeWidgetItem top;
        auto* child = new OutlineEntry(QStringList{"a", "b"}, index);
        top.addChild(child);
        child->setText(0, "renamed");
        EXPECT_EQ(child->get_object_index(), index);
        top.takeChild(0);
        EXPECT_EQ(child->get_object_index(), index);
        delete child;
    }
    QTreeWidget view;
    auto* row = new OutlineEntry(&view, QStringList{"x"}, 9);
    EXPECT_EQ(view.topLevelItem(0), row);
    EXPECT_EQ(row->get_object_index(), 9);
}
