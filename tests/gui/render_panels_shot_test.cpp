// Under Xvfb with ORVAN_SCREENSHOT_TOOLS=<file.png>: the tool panel with a group focused and
// a tool coloured, beside the render style panel and the render hint panel in its warning
// state, as one screen grab.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>

#include "orvan/gui/markup_panel.h"
#include "orvan/gui/paint_cues.h"
#include "orvan/gui/paint_prefs.h"

TEST(Screenshot, ToolAndRenderPanels) {
    const char* out = std::getenv("ORVAN_SCREENSHOT_TOOLS");
    if (!out) GTEST_SKIP() << "set ORVAN_SCREENSHOT_TOOLS to a PNG path";

    QWidget window;
    window.setWindowTitle("orvan tool and render panels");
    auto* row = new QHBoxLayout(&window);
    auto* tools = new orvan::gui::MarkupPanel();
    row->addWidget(tools, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    auto* prefs = new orvan::gui::PaintPrefs();
    auto* cues = new orvan::gui::PaintCues();
    column->addWidget(prefs);
    column->addWidget(cues);
    column->addStretch(1);
    row->addLayout(column, 1);
    window.resize(520, 620);
    window.move(0, 0);
    window.show();

    tools->highlight_subdomain("Cell");
    tools->highlight_button("D");
    cues->synapse_hint->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(cues->warning());
    QTest::qWait(200);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 520, 620);
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out)));
}
