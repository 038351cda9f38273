#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPalette>
#include <cmath>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/gui/slab_card.h"
#include "outline_fixtures.h"

using namespace outline_fixtures;
using orvan::gui::SlabCardWidget;
using orvan::gui::TonotopyGraphic;

namespace {

// name, memory, device, OHC, IHC, SYN, basal, apical
std::vector<std::string> texts(const SlabCardWidget& w) {
    std::vector<std::string> out;
    for (const QLabel* l : {w.piece_name_label, w.img_memory_label}) out.push_back(l->text().toStdString());
    out.push_back(w.device_button->text().toStdString());
    for (const QLabel* l : {w.ohc_label, w.ihc_label, w.syn_label, w.basal_freq_label, w.apical_freq_label})
        out.push_back(l->text().toStdString());
    return out;
}

const std::vector<std::string> kPlaceholders = {"NONE",      "0.00B",     "NONE",   "OHC: 0000",
                                                "IHC: 0000", "SYN: 0000", "NOTSET", "NOTSET"};

}  // namespace

TEST(SlabCard, PlaceholdersUntilAskedAndWithoutPiece) {
    auto root = cochlea();
    auto p = piece(1, root, "seen.tif");
    root->add_child(p);
    root->set_selected_children(1);

    SlabCardWidget w(root);  // not read yet
    EXPECT_EQ(w.parent(), nullptr);
    EXPECT_EQ(texts(w), kPlaceholders);
    EXPECT_EQ(w.minimumHeight(), 45);
    EXPECT_EQ(w.maximumHeight(), 45);
    EXPECT_EQ(w.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(w.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(w.styleSheet(), "QLabel {\n    font: 10px;\n}\n");
    EXPECT_EQ(w.ohc_label->styleSheet(), "border: 0.5px solid gray; margin-top: -1px");
    EXPECT_EQ(w.syn_label->styleSheet(), "border: 0.5px solid gray; margin-top: -1px; margin-bottom: -1px");

    w.update();
    EXPECT_EQ(texts(w)[0], "seen.tif");

    // Nothing selected, a selection that is no piece, no cochlea: placeholders.
    auto other = cochlea();
    w.device_button->setBackgroundColor(QColor(1, 2, 3));
    w.setState(other);
    EXPECT_EQ(texts(w), kPlaceholders);
    EXPECT_EQ(w.device_button->getBackgroundColor(), QColor(255, 255, 255));
    w.setState(nullptr);
    EXPECT_EQ(texts(w), kPlaceholders);
}

TEST(SlabCard, ShowsTheSelectedPiece) {
    auto root = cochlea();
    auto p = piece(1, root, "cochlea_base.tif", {4, 8, 3});  // 96 bytes
    for (std::int64_t i = 0; i < 12; ++i) p->add_child(cell(100 + i, p, "IHC"));
    for (std::int64_t i = 0; i < 34; ++i) p->add_child(cell(200 + i, p, "OHC"));
    auto odd = cell(300, p, "ihc");  // counted nowhere
    p->add_child(odd);
    odd->add_child(synapse(301, odd));  // below a cell: not counted
    p->_candidate_children.set(400, cell(400, p, "OHC"));
    p->device = "cuda";
    p->set_basal_freq(4);
    p->set_apical_freq(45.5);
    root->add_child(p);
    root->set_selected_children(1);

    SlabCardWidget w(root);
    w.device_button->setBackgroundColor(QColor(9, 9, 9));
    w.update();
    EXPECT_EQ(texts(w), (std::vector<std::string>{"cochlea_base.tif", "96.0B", "CUDA", "OHC: 0034", "IHC: 0012",
                                                  "SYN: 0000", "4.00", "45.50"}));
    EXPECT_EQ(w.device_button->getBackgroundColor(), QColor(255, 255, 255));

    p->add_child(synapse(500, p));
    p->tree_entry()->setText(0, "renamed");
    p->image = nullptr;  // allowed: takes no memory
    w.update();
    EXPECT_EQ(texts(w)[0], "renamed");
    EXPECT_EQ(texts(w)[1], "0.0B");
    EXPECT_EQ(texts(w)[5], "SYN: 0001");

    // Qt's own repaint leaves the texts.
    p->device = "cpu";
    static_cast<QWidget&>(w).update();
    w.resize(400, 45);
    EXPECT_EQ(texts(w)[2], "CUDA");

    // A row that Qt has deleted: no name.
    delete p->tree_entry();
    w.update();
    EXPECT_EQ(texts(w)[0], "");
    EXPECT_EQ(texts(w)[2], "CPU");
}

TEST(SlabCard, CountsPastFourDigits) {
    auto root = cochlea();
    auto p = piece(1, root);
    for (std::int64_t i = 0; i < 12345; ++i) p->children.set(i, cell(i, p, "OHC"));
    root->add_child(p);
    root->set_selected_children(1);
    SlabCardWidget w(root);
    w.update();
    EXPECT_EQ(texts(w)[3], "OHC: 12345");
}

TEST(SlabCard, FrequencyTexts) {
    const struct {
        orvan::Value f;
        const char* text;
    } cases[] = {{nullptr, "NOTSET"}, {0, "NOTSET"}, {0.0, "NOTSET"}, {4, "4.00"},
                 {45.5, "45.50"},     {0.001, "0.00"}, {-3.125, "-3.12"}, {1e6, "1000000.00"}};
    for (const auto& c : cases) {
        auto root = cochlea();
        auto p = piece(1, root);
        p->set_basal_freq(c.f);
        p->set_apical_freq(c.f);
        root->add_child(p);
        root->set_selected_children(1);
        SlabCardWidget w(root);
        w.update();
        EXPECT_EQ(texts(w)[6], c.text) << c.f.dump();
        EXPECT_EQ(texts(w)[7], c.text) << c.f.dump();
    }
}

TEST(SlabCard, FailuresLeaveEveryText) {
    auto root = cochlea();
    auto p = piece(1, root);
    root->add_child(p);
    root->set_selected_children(1);
    SlabCardWidget w(root);
    w.update();
    const auto before = texts(w);

    p->set_apical_freq("high");
    p->add_child(cell(2, p, "IHC"));
    EXPECT_THROW(w.update(), orvan::TypeError);
    EXPECT_EQ(texts(w), before);

    root->selected = {42};
    EXPECT_THROW(w.update(), orvan::KeyError);
    EXPECT_EQ(texts(w), before);
}

TEST(SlabCard, FormatBytes) {
    const double k = 1024.0;
    const struct {
        double num;
        const char* text;
    } cases[] = {
        {0, "0.0B"},
        {1023, "1023.0B"},
        {1023.96, "1024.0B"},
        {1024, "1.0KB"},
        {1.5 * k, "1.5KB"},
        {k * k - 1, "1024.0KB"},
        {k * k, "1.0MB"},
        {std::pow(k, 3) * 3.25, "3.2GB"},
        {std::pow(k, 7), "1.0ZB"},
        {std::pow(k, 8), "1.0YiB"},
        {std::pow(k, 9), "1024.0YiB"},
        {-2 * k, "-2.0KB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SlabCardWidget::format_bytes(c.num).toStdString(), c.text) << c.num;
    EXPECT_EQ(SlabCardWidget::format_bytes(2048, "iB"), "2.0KiB");
}

TEST(SlabCard, TonotopyBarPixels) {
    TonotopyGraphic g;
    EXPECT_EQ(g.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_FALSE(g.sizeHint().isValid());
    g.resize(200, 20);
    const QImage img = g.grab().toImage();
    ASSERT_EQ(img.size(), QSize(200, 20));
    const struct {
        int x, y;
        QColor colour;
    } cases[] = {
        {20, 10, QColor(0, 0, 255)}, {180, 10, QColor(255, 0, 0)}, {100, 9, QColor(0, 0, 0)},
        {100, 10, QColor(0, 0, 0)},  {100, 2, g.palette().color(QPalette::Window)},
        {100, 12, g.palette().color(QPalette::Window)},
    };
    for (const auto& c : cases) EXPECT_EQ(img.pixelColor(c.x, c.y), c.colour) << c.x << "," << c.y;
}
