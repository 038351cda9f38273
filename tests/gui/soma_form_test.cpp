#include <gtest/gtest.h>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalSpy>
#include <limits>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/gui/soma_form.h"
#include "outline_fixtures.h"

using namespace outline_fixtures;
using orvan::gui::SomaForm;

namespace {

// Texts of the dialog's labels, top to bottom.
std::vector<std::string> label_texts(const QWidget& w) {
    std::vector<std::string> out;
    for (const QLabel* l : w.findChildren<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
}

struct Events {
    std::vector<std::string> seen;
    explicit Events(SomaForm& f) {
        QObject::connect(&f, &SomaForm::type_changed,
                         [this](const QString& t) { seen.push_back("type " + t.toStdString()); });
        QObject::connect(&f, &SomaForm::update_canvas, [this] { seen.push_back("canvas"); });
    }
    std::vector<std::string> take() { return std::exchange(seen, {}); }
};

}  // namespace

TEST(SomaForm, PreselectsTheCellTypeSilently) {
    const struct {
        const char* type;
        const char* current;
    } cases[] = {{"IHC", "IHC"}, {"OHC", "OHC"}, {"ohc", "OHC"}, {"", "OHC"}};
    for (const auto& c : cases) {
        auto cl = cell(1, nullptr, c.type);
        SomaForm f(cl);
        Events ev(f);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.type_combo->currentText(), c.current) << c.type;
        EXPECT_TRUE(ev.take().empty());
        EXPECT_FALSE(f.type_combo->isEditable());
        ASSERT_EQ(f.type_combo->count(), 2);
        EXPECT_EQ(f.type_combo->itemText(0), "OHC");
        EXPECT_EQ(f.type_combo->itemText(1), "IHC");
        EXPECT_EQ(cl->type, c.type);  // the dialog never writes the cell
        EXPECT_EQ(f.cell, cl);
    }
}

TEST(SomaForm, ShowsIdAndBoxWithTwoDecimals) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::int64_t id;
        std::vector<Number> box;
        std::vector<std::string> labels;
    } cases[] = {
        {-42,
         {Number(12), Number(3.14159), Number(-0.5), Number(2000)},
         {"Cell ID: -42", "Box Coordinates", "---------------", "X0: 12.00", "Y0: 3.14", "X1: -0.50", "Y1: 2000.00",
          "type:"}},
        {big,
         {Number(0.005), Number(0.015), Number(1e6), Number(7), Number(99)},  // a fifth value is not shown
         {"Cell ID: -9223372036854775808", "Box Coordinates", "---------------", "X0: 0.01", "Y0: 0.01",
          "X1: 1000000.00", "Y1: 7.00", "type:"}},
    };
    for (const auto& c : cases) {
        SomaForm f(cell(c.id, nullptr, "OHC", c.box));
        EXPECT_EQ(label_texts(f), c.labels);
        EXPECT_EQ(f.windowTitle(), "Cell Editor");
        EXPECT_EQ(f.parent(), nullptr);
        auto* form = f.findChild<QFormLayout*>();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->alignment(), Qt::AlignTop);
        EXPECT_EQ(form->rowCount(), 2);
        EXPECT_EQ(form->itemAt(1, QFormLayout::FieldRole)->widget(), f.type_combo);
    }
}

TEST(SomaForm, ShortBoxIsRefused) {
    EXPECT_THROW(SomaForm(cell(1, nullptr, "OHC", {Number(1), Number(2), Number(3)})), orvan::IndexError);
    EXPECT_THROW(SomaForm(nullptr), orvan::TypeError);
}

TEST(SomaForm, AnnouncesTypeThenRedraw) {
    SomaForm f(cell(1, nullptr, "ohc"));
    Events ev(f);
    const struct {
        const char* pick;
        std::vector<std::string> events;
    } steps[] = {
        {"IHC", {"type IHC", "canvas"}},
        {"IHC", {}},  // already current: nothing changes
        {"OHC", {"type OHC", "canvas"}},
    };
    for (const auto& s : steps) {
        f.type_combo->setCurrentText(s.pick);
        EXPECT_EQ(ev.take(), s.events) << s.pick;
    }
    f.update_cell();
    EXPECT_EQ(ev.take(), (std::vector<std::string>{"type OHC", "canvas"}));
}
