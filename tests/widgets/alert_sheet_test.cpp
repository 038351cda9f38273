// The modal popup and show_popup.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <memory>

#include "orvan/widgets/alert_sheet.h"

namespace {

using orvan::widgets::OPopupDialog;
using orvan::widgets::show_popup;

QString label_text(const QDialog& d) {
    const auto labels = d.findChildren<QLabel*>();
    EXPECT_EQ(labels.size(), 1);
    return labels.isEmpty() ? QString() : labels.front()->text();
}

TEST(AlertSheet, DialogHoldsTitleAndMessage) {
    for (const QString& message : {QString("Saved."), QString()}) {
        OPopupDialog dialog(message);
        EXPECT_EQ(dialog.windowTitle(), "Popup Dialog");
        EXPECT_EQ(label_text(dialog), message);
        EXPECT_EQ(dialog.parentWidget(), nullptr);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_FALSE(dialog.isModal());
    }
}

TEST(AlertSheet, EveryShowMakesItModalAgain) {
    OPopupDialog dialog("hello");
    dialog.show();
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    dialog.hide();
    dialog.setModal(false);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    dialog.show();
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    dialog.accept();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(AlertSheet, ShowPopupReusesTheRunningApplication) {
    QCoreApplication* before = QCoreApplication::instance();
    ASSERT_NE(before, nullptr);
    std::unique_ptr<OPopupDialog> dialog(show_popup("Done"));
    EXPECT_EQ(QCoreApplication::instance(), before);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(label_text(*dialog), "Done");
    EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());  // nothing closes it
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
