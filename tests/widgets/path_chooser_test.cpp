// The file-list chooser: folder rule, duplicates, removal keeping list and rows aligned,
// size hint, title and the click printout. Dialogs are scripted through the seam.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <deque>

#include "common/captured_warnings.h"
#include "orvan/widgets/dialogs.h"
#include "orvan/widgets/path_chooser.h"

namespace {

using orvan::widgets::OPathChooserWidget;
namespace dialogs = orvan::widgets::dialogs;

// Answers file dialogs from a queue and records the requests.
struct ScriptedDialogs {
    std::deque<dialogs::FileDialogResult> answers;
    std::vector<dialogs::FileDialogRequest> requests;
    dialogs::ScopedDialogHooks hooks;

    ScriptedDialogs() {
        hooks.file = [this](const dialogs::FileDialogRequest& r) {
            requests.push_back(r);
            if (answers.empty()) return dialogs::FileDialogResult{};
            auto a = answers.front();
            answers.pop_front();
            return a;
        };
        hooks.install();
    }
    void pick(const QStringList& files) { answers.push_back({true, files, {}}); }
    void cancel() { answers.push_back({false, {}, {}}); }
};

QStringList rows(const OPathChooserWidget& w) {
    QStringList out;
    for (int i = 0; i < w.tree_widget->topLevelItemCount(); ++i) {
        EXPECT_EQ(w.tree_widget->topLevelItem(i)->childCount(), 0);
        out << w.tree_widget->topLevelItem(i)->text(0);
    }
    return out;
}

void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(PathChooser, ConstructionDefaults) {
    OPathChooserWidget w;
    EXPECT_EQ(w.group->title(), "test");
    EXPECT_EQ(w.sizeHint(), QSize(10, 150));
    EXPECT_TRUE(w.get_files().isEmpty());
    EXPECT_EQ(w.tree_widget->headerItem()->text(0), "Files");
    EXPECT_EQ(w.tree_widget->columnCount(), 1);
    EXPECT_EQ(w.add_button->text(), "+");
    EXPECT_EQ(w.remove_button->text(), "-");
    EXPECT_EQ(w.add_folder_button->text(), "Add Folder");
    EXPECT_EQ(w.add_button->maximumSize(), QSize(30, 30));
    EXPECT_EQ(w.remove_button->maximumSize(), QSize(30, 30));
    EXPECT_EQ(w.parentWidget(), nullptr);
    EXPECT_EQ(w.tree_widget->selectionMode(), QAbstractItemView::SingleSelection);
    OPathChooserWidget titled("Training Data");
    EXPECT_EQ(titled.group->title(), "Training Data");
}

TEST(PathChooser, FolderRuleTakesOnlyTifFilesDirectlyInside) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.path();
    for (const char* name : {"a.tif", "b.TIF", "c.tiff", "notes.txt", "x.tif.bak"})
        touch(dir + "/" + name);
    ASSERT_TRUE(QDir(dir).mkdir("d.tif"));
    touch(dir + "/d.tif/e.tif");
    ASSERT_TRUE(QFile::link(dir + "/a.tif", dir + "/link.tif"));

    OPathChooserWidget w;
    ScriptedDialogs script;
    script.pick({dir});
    w.add_folder_button->click();
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0].file_mode, QFileDialog::Directory);
    EXPECT_TRUE(script.requests[0].caption.isEmpty());
    EXPECT_TRUE(script.requests[0].filter.isEmpty());

    QStringList got = w.get_files();
    got.sort();  // the listing order is the system's
    EXPECT_EQ(got, (QStringList{dir + "/a.tif", dir + "/link.tif"}));
    EXPECT_EQ(rows(w), w.get_files());

    // Same folder again (also with a trailing slash joins to the same paths): nothing new.
    script.pick({dir});
    w.add_folder_files();
    script.pick({dir + "/"});
    w.add_folder_files();
    EXPECT_EQ(w.get_files().size(), 2);
    EXPECT_EQ(rows(w), w.get_files());
}

TEST(PathChooser, AddFilesSkipsDuplicatesAndKeepsDialogOrder) {
    OPathChooserWidget w;
    ScriptedDialogs script;
    QStringList& live = w.get_files();
    script.pick({"/p/b", "/p/a"});
    w.add_button->click();
    EXPECT_EQ(script.requests.back().file_mode, QFileDialog::ExistingFiles);
    script.pick({"/p/a", "/p/c", "/p/b", "/p/A"});
    w.add_files();
    script.cancel();
    w.add_files();
    EXPECT_EQ(live, (QStringList{"/p/b", "/p/a", "/p/c", "/p/A"}));
    EXPECT_EQ(rows(w), live);
}

TEST(PathChooser, RemoveSelectedKeepsListAndRowsAligned) {
    struct Case {
        int remove;
        QStringList left;
    };
    const Case cases[] = {
        {0, {"/1", "/2", "/3"}},
        {2, {"/0", "/1", "/3"}},
        {3, {"/0", "/1", "/2"}},
        {-1, {"/0", "/1", "/2", "/3"}},  // nothing selected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        OPathChooserWidget w;
        ScriptedDialogs script;
        script.pick({"/0", "/1", "/2", "/3"});
        w.add_files();
        QStringList& live = w.get_files();
        if (c.remove >= 0) w.tree_widget->topLevelItem(c.remove)->setSelected(true);
        w.remove_button->click();
        EXPECT_EQ(live, c.left);
        EXPECT_EQ(rows(w), c.left);
    }
}

TEST(PathChooser, RemovingSeveralSelectedLooksEachIndexUpAfresh) {
    OPathChooserWidget w;
    ScriptedDialogs script;
    script.pick({"/0", "/1", "/2", "/3", "/4"});
    w.add_files();
    w.tree_widget->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int i : {3, 1, 4}) w.tree_widget->topLevelItem(i)->setSelected(true);
    w.remove_selected();
    EXPECT_EQ(w.get_files(), (QStringList{"/0", "/2"}));
    EXPECT_EQ(rows(w), w.get_files());
}

TEST(PathChooser, ClickPrintsPathAndChangesNothing) {
    OPathChooserWidget w;
    ScriptedDialogs script;
    script.pick({"/data/one.tif", "/data/two.tif"});
    w.add_files();
    testing::internal::CaptureStdout();
    Q_EMIT w.tree_widget->itemClicked(w.tree_widget->topLevelItem(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "/data/two.tif\n");
    EXPECT_EQ(w.get_files(), (QStringList{"/data/one.tif", "/data/two.tif"}));
}

}  // namespace

namespace {

TEST(PathChooser, FailingDialogThroughAButtonIsReportedNotThrown) {
    OPathChooserWidget w;
    dialogs::ScopedDialogHooks hooks;
    hooks.file = [](const dialogs::FileDialogRequest&) -> dialogs::FileDialogResult {
        throw std::runtime_error("dialog broke");
    };
    hooks.install();
    orvan::test::CapturedWarnings warnings;
    EXPECT_NO_THROW(w.add_button->click());
    EXPECT_NO_THROW(w.add_folder_button->click());
    EXPECT_EQ(warnings.texts(), (QStringList{"OPathChooserWidget::add_files failed: dialog broke",
                                             "OPathChooserWidget::add_folder_files failed: dialog broke"}));
    EXPECT_THROW(w.add_files(), std::runtime_error);  // direct callers still see it
    EXPECT_TRUE(w.get_files().isEmpty());
}

}  // namespace
