// The dialog seam: shorthands reach the hooks with the right request, cancelled dialogs
// give empty answers, and scoped hooks put the previous ones back.

#include <gtest/gtest.h>

#include <QDialog>

#include "orvan/widgets/dialogs.h"

namespace {

namespace dialogs = orvan::widgets::dialogs;

TEST(Dialogs, FileShorthandsBuildTheirRequests) {
    std::vector<dialogs::FileDialogRequest> seen;
    bool accept = true;
    dialogs::ScopedDialogHooks hooks;
    hooks.file = [&](const dialogs::FileDialogRequest& r) {
        seen.push_back(r);
        return dialogs::FileDialogResult{accept, {"/a", "/b"}, r.filter};
    };
    hooks.install();

    EXPECT_EQ(dialogs::getOpenFileName(nullptr, "Open", "/d", "Images (*.tif)"), "/a");
    EXPECT_EQ(dialogs::getOpenFileNames(), (QStringList{"/a", "/b"}));
    EXPECT_EQ(dialogs::getSaveFileName(nullptr, "Save", {}, "Orvan Model File (*.orvanmdl)"), "/a");
    EXPECT_EQ(dialogs::getExistingDirectory(), "/a");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].file_mode, QFileDialog::ExistingFile);
    EXPECT_EQ(seen[0].caption, "Open");
    EXPECT_EQ(seen[0].directory, "/d");
    EXPECT_EQ(seen[0].filter, "Images (*.tif)");
    EXPECT_EQ(seen[1].file_mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(seen[2].accept_mode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen[2].filter, "Orvan Model File (*.orvanmdl)");
    EXPECT_EQ(seen[3].file_mode, QFileDialog::Directory);

    accept = false;  // cancelled: empty answers whatever the hook listed
    EXPECT_TRUE(dialogs::getOpenFileName().isEmpty());
    EXPECT_TRUE(dialogs::getOpenFileNames().isEmpty());
    EXPECT_TRUE(dialogs::getSaveFileName().isEmpty());
    EXPECT_TRUE(dialogs::getExistingDirectory().isEmpty());
}

TEST(Dialogs, MessageColourAndExecHooks) {
    dialogs::ScopedDialogHooks hooks;
    dialogs::MessageBoxRequest last;
    hooks.message = [&](const dialogs::MessageBoxRequest& r) {
        last = r;
        return QMessageBox::No;
    };
    hooks.color = [](const dialogs::ColorDialogRequest& r) { return r.initial.darker(); };
    int execs = 0;
    hooks.exec = [&](QDialog&) { return ++execs, QDialog::Accepted; };
    hooks.install();

    EXPECT_EQ(dialogs::question(nullptr, "Delete?", "Really"), QMessageBox::No);
    EXPECT_EQ(last.icon, QMessageBox::Question);
    EXPECT_EQ(last.title, "Delete?");
    EXPECT_EQ(last.text, "Really");
    EXPECT_EQ(last.buttons, QMessageBox::Yes | QMessageBox::No);
    dialogs::warning(nullptr, "t", "w");
    EXPECT_EQ(last.icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs::getColor(QColor(200, 100, 50)), QColor(200, 100, 50).darker());
    QDialog dialog;
    EXPECT_EQ(dialogs::exec(dialog), QDialog::Accepted);
    EXPECT_EQ(execs, 1);
}

TEST(Dialogs, ScopedHooksRestoreThePreviousOnes) {
    auto outer = [](const dialogs::FileDialogRequest&) {
        return dialogs::FileDialogResult{true, {"/outer"}, {}};
    };
    dialogs::FileDialogHook before = dialogs::set_file_dialog_hook(outer);
    {
        dialogs::ScopedDialogHooks hooks;
        hooks.file = [](const dialogs::FileDialogRequest&) {
            return dialogs::FileDialogResult{true, {"/inner"}, {}};
        };
        hooks.install();
        EXPECT_EQ(dialogs::getOpenFileName(), "/inner");
    }
    EXPECT_EQ(dialogs::getOpenFileName(), "/outer");
    dialogs::set_file_dialog_hook(before);
}

}  // namespace
