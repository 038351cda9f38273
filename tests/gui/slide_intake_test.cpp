// The import dialog: construction, the flags, each action's candidates, rows, fields and
// signals, the order moves and the labelled number entry. Files are small PNGs written by
// the test; the chooser and the boxes are scripted through the dialog seam.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QSignalSpy>
#include <QSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/warn.h"
#include "orvan/gui/outline_entry.h"
#include "orvan/gui/slide_intake.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"
#include "orvan/widgets/dialogs.h"
#include "orvan/widgets/press_knob.h"

namespace {

using namespace orvan;
using orvan::gui::ImportImageWidget;
using orvan::gui::LabeledInputWidget;
using orvan::gui::Listener;
using orvan::state::Cochlea;
using orvan::state::Piece;
using PiecePtr = std::shared_ptr<Piece>;
namespace dialogs = orvan::widgets::dialogs;

struct Warnings {
    std::vector<std::string> seen;
    WarningHandler old = set_warning_handler([this](const std::string& t) { seen.push_back(t); });
    ~Warnings() { set_warning_handler(old); }
};

// A dialog on a cochlea, files on disk, a scripted chooser and boxes, and one log of
// every signal the dialog emits, in order.
class Intake : public ::testing::Test {
protected:
    void SetUp() override {
        cochlea = std::make_shared<Cochlea>(0, nullptr);
        hooks.file = [this](const dialogs::FileDialogRequest& r) {
            requests.push_back(r);
            return dialogs::FileDialogResult{!chosen.isEmpty(), chosen, {}};
        };
        hooks.message = [this](const dialogs::MessageBoxRequest& r) {
            boxes.push_back(r);
            return answer;
        };
        hooks.install();
        make_dialog();
    }

    void make_dialog() {
        w = std::make_unique<ImportImageWidget>(cochlea);
        QObject::connect(w.get(), &ImportImageWidget::updatedState, [this] { log.push_back("updated"); });
        QObject::connect(w.get(), &ImportImageWidget::pieceRemoved, [this](PiecePtr p) {
            log.push_back("removed " + name_of(p->filename) + " rows=" + std::to_string(w->piece_name_list->count()));
            if (on_removed) on_removed(p);
        });
        QObject::connect(w.get(), &ImportImageWidget::piecesAdded, [this](std::vector<PiecePtr> ps) {
            std::string s = "added";
            for (const auto& p : ps) s += " " + name_of(p->filename);
            log.push_back(s);
            last_added = ps;
        });
    }

    static std::string name_of(const std::string& path) { return gui::last_component(QString::fromStdString(path)).toStdString(); }

    QString file(const QString& name, int width = 3) {
        QString path = dir.filePath(name);
        QImage img(width, 2, QImage::Format_RGB32);
        img.fill(qRgb(10, 20, 30));
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }

    PiecePtr add_piece(const QString& path, std::int64_t order) {
        auto p = std::make_shared<Piece>(std::make_shared<NdArray>(DType::UInt8, std::vector<std::int64_t>{2, 2, 3}),
                                         path.toStdString(), gui::path_id(path.toStdString()), cochlea);
        p->set_relative_order(order);
        p->set_xy_pixel_size(100.0);
        p->set_animal("Mouse");
        p->set_stain_labels(Value{{"red", "r"}, {"green", "g"}, {"blue", "b"}});
        p->set_microscopy_type("Confocal");
        p->set_microscopy_zoom("63x");
        cochlea->add_child(p);
        return p;
    }

    void add(const QStringList& paths) {
        chosen = paths;
        w->add_piece_button->click();
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < w->piece_name_list->count(); ++i) out.push_back(w->piece_name_list->item(i)->text().toStdString());
        return out;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& c : w->candidate_pieces) out.push_back(name_of(c.filename.value_or("")));
        return out;
    }
    std::vector<std::int64_t> orders() const {
        std::vector<std::int64_t> out;
        for (const auto& c : w->candidate_pieces) out.push_back(c.piece_order.value_or(-1));
        return out;
    }
    // The fields as text: px, animal, order, red, green, blue, microscope, zoom.
    std::vector<std::string> fields() const {
        return {std::to_string(w->px_size_input->value()), w->animal_selector->currentText().toStdString(),
                std::to_string(w->piece_ordering_input->value()), w->red_channel_label->text().toStdString(),
                w->green_channel_label->text().toStdString(), w->blue_channel_label->text().toStdString(),
                w->microscopy_selector->currentText().toStdString(), w->zoom_selector->text().toStdString()};
    }
    // The fields show the candidate of the current row, and REMOVE's look matches it.
    void expect_fields_show_current_row() const {
        int row = w->piece_name_list->currentRow();
        ASSERT_GE(row, 0);
        ASSERT_LT(static_cast<std::size_t>(row), w->candidate_pieces.size());
        const auto& c = w->candidate_pieces[static_cast<std::size_t>(row)];
        EXPECT_EQ(w->piece_ordering_input->value(), std::min<std::int64_t>(*c.piece_order, w->piece_ordering_input->maximum()));
        EXPECT_EQ(w->zoom_selector->text().toStdString(), c.zoom);
        EXPECT_EQ(w->remove_piece_button->danger_button, c.from_piece);
    }

    QTemporaryDir dir;
    std::shared_ptr<Cochlea> cochlea;
    std::unique_ptr<ImportImageWidget> w;
    dialogs::ScopedDialogHooks hooks;
    QStringList chosen;
    std::vector<dialogs::FileDialogRequest> requests;
    std::vector<dialogs::MessageBoxRequest> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    std::vector<std::string> log;
    std::function<void(PiecePtr)> on_removed;
    std::vector<PiecePtr> last_added;
};

const std::vector<std::string> kDefaultFields = {"288", "Mouse", "0", "Unspecified", "Unspecified", "Unspecified",
                                                 "Unspecified", "Unspecified"};

TEST_F(Intake, NewDialog) {
    add_piece(file("a.png"), 0);
    QSignalSpy updated(w.get(), &ImportImageWidget::updatedState);
    make_dialog();  // on a cochlea that has a piece already
    EXPECT_EQ(w->piece_name_list->count(), 0);
    EXPECT_FALSE(w->update_button->isEnabled());
    EXPECT_FALSE(w->import_button->isEnabled());
    for (OPressKnob* b : {w->add_piece_button, w->remove_piece_button, w->remove_all_button, w->cancel_button,
                          w->apply_metadata_to_all_button})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(w->remove_all_button->danger_button);
    EXPECT_TRUE(w->cancel_button->warning_button);
    EXPECT_TRUE(w->apply_metadata_to_all_button->warning_button);
    EXPECT_EQ(w->apply_metadata_to_all_button->width(), 120);
    EXPECT_EQ(w->px_size_input->minimum(), 0);
    EXPECT_EQ(w->px_size_input->maximum(), 9999);
    EXPECT_EQ(w->piece_ordering_input->maximum(), 0);
    EXPECT_EQ(w->animal_selector->count(), 1);
    ASSERT_EQ(w->microscopy_selector->count(), 6);
    EXPECT_EQ(w->microscopy_selector->itemText(5), "Epifluorescence");
    EXPECT_EQ(fields(), kDefaultFields);
    EXPECT_FALSE(w->was_changed->value());
    EXPECT_FALSE(w->new_candidate_added->value());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(w->import_button->toolTip(), "Imports new images");
    EXPECT_TRUE(w->add_piece_button->toolTip().isEmpty());

    w->set_tooltips();
    EXPECT_EQ(w->import_button->toolTip(), "Imports all pieces and loads them into memory.");
    EXPECT_EQ(w->remove_piece_button->toolTip(),
              "Removes a piece from import. Will delte a piece that's already been imported.");
    EXPECT_EQ(w->add_piece_button->toolTip(), "Adds a piece for import");
    EXPECT_EQ(w->remove_all_button->toolTip(), "Removes all pieces and associated data.");
    EXPECT_EQ(w->cancel_button->toolTip(), "Cancels the import");
    EXPECT_EQ(w->update_button->toolTip(), "Saves any changed piece metadata.");

    int clear_height = w->remove_all_button->maximumHeight();
    w->set_button_heights(30);
    for (OPressKnob* b : {w->add_piece_button, w->remove_piece_button, w->cancel_button, w->update_button, w->import_button})
        EXPECT_EQ(b->maximumHeight(), 30);
    EXPECT_EQ(w->remove_all_button->maximumHeight(), clear_height);
}

TEST(IntakeListener, EmitsBeforeStoringAndOnlyOnChange) {
    Listener l(false);
    std::vector<std::pair<bool, bool>> seen;  // (payload, value read in the slot)
    QObject::connect(&l, &Listener::valueChanged, [&](bool v) { seen.emplace_back(v, l.value()); });
    const struct {
        bool assign;
        std::size_t emissions;
    } steps[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}, {false, 2}};
    for (const auto& s : steps) {
        l.set_value(s.assign);
        EXPECT_EQ(seen.size(), s.emissions);
        EXPECT_EQ(l.value(), s.assign);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
}

TEST_F(Intake, DefaultCandidateIsTheTemplate) {
    const std::string unspecified = R"({"red":"Unspecified","green":"Unspecified","blue":"Unspecified"})";
    const gui::candidate& t = w->default_candidate;
    EXPECT_EQ(t.filename, std::optional<std::string>(""));
    EXPECT_TRUE(t.px_size.is_number_integer());
    EXPECT_EQ(t.px_size, 288);
    EXPECT_EQ(t.animal, "Mouse");
    EXPECT_FALSE(t.piece_order);
    EXPECT_EQ(t.stains.dump(), unspecified);
    EXPECT_EQ(t.microscope, "Unspecified");
    EXPECT_EQ(t.zoom, "Unspecified");
    EXPECT_EQ(t.list_item, nullptr);
    EXPECT_FALSE(t.from_piece);
    // Read back from the fields of an empty list, the template names no file.
    Q_EMIT w->zoom_selector->editingFinished();
    EXPECT_FALSE(w->default_candidate.filename);
    EXPECT_EQ(w->default_candidate.stains.dump(), unspecified);
}

TEST_F(Intake, FlagsDriveUpdateAndImport) {
    int update_calls = 0;
    QObject::connect(w->was_changed.get(), &Listener::valueChanged, [&] { ++update_calls; });
    w->px_size_input->setValue(300);  // an edit with the list empty
    EXPECT_TRUE(w->update_button->isEnabled());
    EXPECT_FALSE(w->import_button->isEnabled());
    w->microscopy_selector->setCurrentIndex(2);
    w->piece_ordering_input->setValue(0);
    EXPECT_EQ(update_calls, 1);
    EXPECT_EQ(w->default_candidate.px_size, 300);
    EXPECT_EQ(w->default_candidate.microscope, "Widefield");
    EXPECT_TRUE(w->candidate_pieces.empty());

    w->enableImportButton(true);
    w->enableImportButton(true);
    EXPECT_TRUE(w->import_button->isEnabled());
    EXPECT_EQ(w->import_button->styleSheet().contains("rgba(0,0,0,100)"), false);
    w->enableImportButton(false);
    EXPECT_FALSE(w->import_button->isEnabled());
    EXPECT_TRUE(w->import_button->styleSheet().contains("rgba(0,0,0,100)"));

    // Between the brackets no field or list signal gets through; they do not nest.
    QSignalSpy px(w->px_size_input, &QSpinBox::valueChanged);
    w->disable_slots();
    w->disable_slots();
    w->px_size_input->setValue(400);
    EXPECT_EQ(px.count(), 0);
    w->enable_slots();
    w->px_size_input->setValue(401);
    EXPECT_EQ(px.count(), 1);
}

TEST_F(Intake, AddCases) {
    QString a = file("a.png"), b = file("b.png"), c = file("c.png"), imported = file("imported.png");
    QString missing = dir.filePath("missing.png");
    add_piece(imported, 0);  // a piece of the cochlea that the list does not show (no set_state)
    struct Step {
        QStringList chosen;
        std::vector<std::string> rows;
        int current;
    };
    const Step steps[] = {
        {{}, {}, -1},  // chooser cancelled
        {{a}, {"(Base) a.png"}, 0},
        {{b, a, missing, c, imported}, {"(Base) a.png", "  \u2193    b.png", "(Apex) c.png"}, 2},
        {{a, c}, {"(Base) a.png", "  \u2193    b.png", "(Apex) c.png"}, 2},  // listed already: nothing
    };
    bool first = true;
    for (const auto& s : steps) {
        add(s.chosen);
        EXPECT_EQ(rows(), s.rows);
        EXPECT_EQ(w->piece_name_list->currentRow(), s.current);
        EXPECT_EQ(w->update_button->isEnabled(), !first);
        EXPECT_EQ(w->import_button->isEnabled(), !first);
        first = false;
    }
    EXPECT_EQ(orders(), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(w->piece_ordering_input->maximum(), 2);
    EXPECT_EQ(w->candidate_pieces[1].filename, b.toStdString());
    EXPECT_FALSE(w->candidate_pieces[1].from_piece);
    EXPECT_EQ(w->piece_name_list->selectedItems().size(), 1);
    expect_fields_show_current_row();
    EXPECT_TRUE(log.empty());

    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].caption, "Open File");
    EXPECT_EQ(requests[0].filter, "Image Files (*.jpg *.tif *.png *.jpeg)");
    EXPECT_EQ(requests[0].file_mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(requests[0].parent, w.get());
    EXPECT_EQ(requests[0].directory, QDir::currentPath());

    // The start folder is the working folder of each moment.
    QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    add({});
    QDir::setCurrent(before);
    EXPECT_EQ(requests.back().directory, QDir(dir.path()).canonicalPath());

    // A different spelling of the same file is another path.
    add({dir.path() + "//a.png"});
    EXPECT_EQ(w->candidate_pieces.size(), 4u);

    // Only already listed files: nothing added, flags still set.
    make_dialog();
    w->_debug_create_candidate(a);
    w->_debug_create_candidate(a);
    w->_debug_create_candidate(imported);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png"}));
    EXPECT_FALSE(w->was_changed->value());
    add({a});
    EXPECT_TRUE(w->import_button->isEnabled());
    EXPECT_EQ(w->candidate_pieces.size(), 1u);

    // A file added by path is not selected: the fields stay with the selected piece.
    cochlea->remove_child(gui::path_id(imported.toStdString()));
    add_piece(imported, 0);
    w->set_state(cochlea);
    w->_debug_create_candidate(b);
    EXPECT_EQ(files(), (std::vector<std::string>{"imported.png", "b.png"}));
    EXPECT_EQ(w->piece_name_list->currentRow(), 0);
    EXPECT_EQ(fields()[7], "63x");
    expect_fields_show_current_row();
}

TEST_F(Intake, RemoveCases) {
    QString p0 = file("p0.png"), p1 = file("p1.png");
    auto piece0 = add_piece(p0, 0);
    add_piece(p1, 1);
    w->set_state(cochlea);
    add({file("n2.png"), file("n3.png")});
    ASSERT_EQ(files(), (std::vector<std::string>{"p0.png", "p1.png", "n2.png", "n3.png"}));

    // New candidate in row 2: no question, no signal.
    w->piece_name_list->setCurrentRow(2);
    w->remove_piece_button->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(files(), (std::vector<std::string>{"p0.png", "p1.png", "n3.png"}));
    EXPECT_EQ(orders(), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(w->piece_name_list->currentRow(), 1);
    EXPECT_EQ(w->piece_ordering_input->maximum(), 2);
    expect_fields_show_current_row();

    // Imported piece, answered Cancel: nothing changes.
    answer = QMessageBox::Cancel;
    w->piece_name_list->setCurrentRow(0);
    EXPECT_TRUE(w->remove_piece_button->danger_button);
    w->remove_piece_button->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure you want to delete?");
    EXPECT_EQ(boxes[0].informative_text,
              "You are attempting to delete a piece, image data, and all associated annotations. This action cannot "
              "be undone.");
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(boxes[0].default_button, QMessageBox::Cancel);
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(boxes[0].title.isEmpty());
    EXPECT_EQ(boxes[0].parent, nullptr);
    EXPECT_EQ(files().size(), 3u);
    EXPECT_TRUE(log.empty());

    // Ok: one pieceRemoved while the row is still there, then row 0 is current.
    answer = QMessageBox::Ok;
    QSignalSpy removed(w.get(), &ImportImageWidget::pieceRemoved);
    w->remove_piece_button->click();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).value<PiecePtr>(), piece0);
    EXPECT_EQ(log, (std::vector<std::string>{"removed p0.png rows=3"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"p1.png", "n3.png"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"(Base) p1.png", "(Apex) n3.png"}));
    EXPECT_EQ(w->piece_name_list->currentRow(), 0);
    expect_fields_show_current_row();

    // A receiver that reports the deletion back at once: the candidate goes once only.
    log.clear();
    on_removed = [this](PiecePtr p) {
        cochlea->remove_child(p->id);
        w->removedElsewhere(p);
    };
    w->piece_name_list->setCurrentRow(0);
    w->remove_piece_button->click();
    EXPECT_EQ(log, (std::vector<std::string>{"removed p1.png rows=2"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"n3.png"}));
    EXPECT_EQ(orders(), (std::vector<std::int64_t>{0}));
    expect_fields_show_current_row();

    // No current row: nothing removed, row 0 shown.
    add({file("n4.png")});
    w->piece_name_list->setCurrentRow(-1);
    w->remove_piece_button->click();
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(w->piece_name_list->currentRow(), 0);
    expect_fields_show_current_row();

    // The last candidate: the default candidate shows, the flags stay.
    w->remove_piece_button->click();
    w->remove_piece_button->click();
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(fields(), kDefaultFields);
    EXPECT_FALSE(w->remove_piece_button->danger_button);
    EXPECT_EQ(w->piece_ordering_input->maximum(), 0);
    EXPECT_TRUE(w->import_button->isEnabled());
}

TEST_F(Intake, ClearCases) {
    // Empty list: no box, no signal.
    w->remove_all_button->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(fields(), kDefaultFields);

    QString shared = file("shared.png");
    auto a = add_piece(shared, 0);
    auto b = add_piece(file("b.png"), 1);
    auto twin = std::make_shared<Piece>(nullptr, shared.toStdString(), 77, cochlea);  // same file, other id
    twin->set_relative_order(2);
    cochlea->add_child(twin);
    w->set_state(cochlea);
    add({file("new.png")});
    ASSERT_EQ(files(), (std::vector<std::string>{"shared.png", "b.png", "shared.png", "new.png"}));

    answer = QMessageBox::Cancel;
    w->remove_all_button->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure you want to clear?");
    EXPECT_EQ(boxes[0].informative_text,
              "You are attempting to clear all imports, image data, and all associated annotations. This action "
              "cannot be undone.");
    EXPECT_EQ(boxes[0].default_button, QMessageBox::Cancel);
    EXPECT_EQ(files().size(), 4u);

    // Ok: each piece named once, after the scan, in list order; the receiver deletes.
    answer = QMessageBox::Ok;
    on_removed = [this](PiecePtr p) { cochlea->remove_child(p->id); };
    QSignalSpy removed(w.get(), &ImportImageWidget::pieceRemoved);
    w->remove_all_button->click();
    EXPECT_EQ(log, (std::vector<std::string>{"removed shared.png rows=4", "removed shared.png rows=4",
                                             "removed b.png rows=4"}));
    ASSERT_EQ(removed.count(), 3);
    EXPECT_EQ(removed.at(0).at(0).value<PiecePtr>(), a);
    EXPECT_EQ(removed.at(1).at(0).value<PiecePtr>(), twin);
    EXPECT_EQ(removed.at(2).at(0).value<PiecePtr>(), b);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(w->piece_name_list->count(), 0);
    EXPECT_EQ(w->piece_ordering_input->maximum(), 0);
    EXPECT_EQ(fields(), kDefaultFields);
    EXPECT_FALSE(w->remove_piece_button->danger_button);
    EXPECT_TRUE(w->import_button->isEnabled());
}

TEST_F(Intake, UpdateWritesEachListedPiece) {
    w->update_pieces_from_candidates();
    EXPECT_TRUE(log.empty());

    auto a = add_piece(file("a.png"), 0);
    auto b = add_piece(file("b.png"), 1);
    auto unlisted = add_piece(file("u.png"), 2);
    auto c = add_piece(file("c.png"), 3);
    w->set_state(cochlea);
    cochlea->remove_child(unlisted->id);  // a piece without a candidate stays alone below
    auto stray = add_piece(file("stray.png"), 9);
    add({file("new.png")});
    w->piece_name_list->setCurrentRow(1);
    w->px_size_input->setValue(288);
    w->red_channel_label->setText("CtBP2");
    Q_EMIT w->red_channel_label->editingFinished();

    // A receiver that drops a candidate mid-walk does not disturb the walk.
    bool dropped = false;
    QObject::connect(w.get(), &ImportImageWidget::updatedState, [&] {
        if (!dropped) w->removedElsewhere(c), dropped = true;
    });
    QSignalSpy updated(w.get(), &ImportImageWidget::updatedState);
    w->update_button->click();
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(b->pixel_size_xy, Value(288.0));
    EXPECT_TRUE(b->pixel_size_xy.is_number_float());
    EXPECT_EQ(b->stain_label, (Value{{"red", "CtBP2"}, {"green", "g"}, {"blue", "b"}}));
    EXPECT_EQ(b->relative_order, 1);
    EXPECT_EQ(a->pixel_size_xy, Value(100.0));
    EXPECT_EQ(stray->relative_order, 9);
    EXPECT_TRUE(w->isHidden());
}

TEST_F(Intake, ImportBuildsNewPiecesInListOrder) {
    add_piece(file("p0.png"), 0);
    add_piece(file("p1.png"), 1);
    w->set_state(cochlea);
    QString n1 = file("n1.png", 5), n2 = file("n2.png", 7);
    add({n1, n2});
    // Move n1 between the two pieces.
    w->piece_name_list->setCurrentRow(2);
    w->piece_ordering_input->setValue(1);
    ASSERT_EQ(files(), (std::vector<std::string>{"p0.png", "n1.png", "p1.png", "n2.png"}));
    w->show();

    QSignalSpy added(w.get(), &ImportImageWidget::piecesAdded);
    w->import_button->click();
    EXPECT_EQ(log, (std::vector<std::string>{"updated", "updated", "added n1.png n2.png"}));
    ASSERT_EQ(added.count(), 1);
    auto pieces = added.at(0).at(0).value<std::vector<PiecePtr>>();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0]->relative_order, 1);
    EXPECT_EQ(pieces[1]->relative_order, 3);
    EXPECT_EQ(pieces[0]->id, gui::path_id(n1.toStdString()));
    EXPECT_EQ(pieces[0]->filename, n1.toStdString());
    EXPECT_EQ(pieces[0]->tree_entry()->text(0), "n1.png");
    EXPECT_EQ(pieces[0]->get_parent(), cochlea);
    EXPECT_FALSE(cochlea->children.contains(pieces[0]->id));
    EXPECT_EQ(pieces[1]->image->shape(), (std::vector<std::int64_t>{2, 7, 3}));
    EXPECT_EQ(pieces[0]->pixel_size_xy, Value(288.0));
    EXPECT_EQ(pieces[0]->animal, "Mouse");
    EXPECT_EQ(pieces[0]->stain_label, w->default_candidate.stains);
    for (const auto& c : w->candidate_pieces) EXPECT_TRUE(c.from_piece);
    EXPECT_TRUE(w->isHidden());

    // Shown again without set_state: nothing new, an empty list handed over.
    for (const auto& p : pieces) cochlea->add_child(p);
    log.clear();
    w->show();
    w->import_button->click();
    EXPECT_EQ(log, (std::vector<std::string>{"updated", "updated", "updated", "updated", "added"}));
}

TEST_F(Intake, ImportWithUnreadableFileKeepsItListedAndStaysOpen) {
    QString good = file("good.png"), gone = file("gone.png"), bad = dir.filePath("bad.png");
    { QFile f(bad); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("not an image"); }
    add({good, gone, bad});
    ASSERT_TRUE(QFile::remove(gone));
    w->show();
    Warnings warnings;
    w->import_button->click();
    EXPECT_EQ(log, (std::vector<std::string>{"added good.png"}));
    EXPECT_TRUE(w->candidate_pieces[0].from_piece);
    EXPECT_FALSE(w->candidate_pieces[1].from_piece);
    EXPECT_FALSE(w->candidate_pieces[2].from_piece);
    ASSERT_EQ(warnings.seen.size(), 2u);
    EXPECT_NE(warnings.seen[0].find(gone.toStdString()), std::string::npos);
    EXPECT_NE(warnings.seen[1].find(bad.toStdString()), std::string::npos);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->piece_name_list->currentRow(), 0);
    expect_fields_show_current_row();  // good.png is a piece now: REMOVE warns
    EXPECT_FALSE(QApplication::overrideCursor());
    w->hide();
}

TEST_F(Intake, CancelDropsNewFilesAndKeepsOrders) {
    add_piece(file("p0.png"), 0);
    add_piece(file("p2.png"), 2);
    add_piece(file("p4.png"), 4);
    w->set_state(cochlea);
    w->_debug_create_candidate(file("n1.png"));
    w->_debug_create_candidate(file("n3.png"));
    // Interleave: p0, n1, p2, n3, p4 by moving rows.
    w->piece_name_list->setCurrentRow(3);
    w->piece_ordering_input->setValue(1);
    w->piece_name_list->setCurrentRow(4);
    w->piece_ordering_input->setValue(3);
    ASSERT_EQ(files(), (std::vector<std::string>{"p0.png", "n1.png", "p2.png", "n3.png", "p4.png"}));
    for (std::size_t i : {0u, 2u, 4u}) w->candidate_pieces[i].piece_order = static_cast<std::int64_t>(i);
    w->piece_name_list->setCurrentRow(3);
    w->show();
    w->cancel_button->click();
    EXPECT_EQ(files(), (std::vector<std::string>{"p0.png", "p2.png", "p4.png"}));
    EXPECT_EQ(orders(), (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(w->piece_name_list->count(), 3);
    EXPECT_EQ(w->piece_ordering_input->maximum(), 2);
    expect_fields_show_current_row();
    EXPECT_TRUE(w->isHidden());
    EXPECT_TRUE(log.empty());
    for (const auto& node : *cochlea) EXPECT_EQ(std::static_pointer_cast<Piece>(node)->animal, "Mouse");
}

TEST_F(Intake, ApplyToAllSharesOptionalMetadata) {
    w->apply_metadata_to_all_button->click();  // empty list: nothing
    add_piece(file("p.png"), 0);
    w->set_state(cochlea);
    add({file("a.png"), file("b.png")});
    w->green_channel_label->setText("GluA2");
    w->zoom_selector->setText("20x");
    w->microscopy_selector->blockSignals(true);
    w->microscopy_selector->setCurrentIndex(4);
    w->microscopy_selector->blockSignals(false);
    w->apply_metadata_to_all_button->click();
    for (const auto& c : w->candidate_pieces) {
        EXPECT_EQ(c.stains, (Value{{"red", "Unspecified"}, {"green", "GluA2"}, {"blue", "Unspecified"}}));
        EXPECT_EQ(c.microscope, "SEM");
        EXPECT_EQ(c.zoom, "20x");
    }
    EXPECT_EQ(w->candidate_pieces[0].px_size, Value(100.0));  // nothing else changes
    EXPECT_EQ(w->default_candidate.zoom, "Unspecified");
}

TEST_F(Intake, RemovedElsewhere) {
    auto a = add_piece(file("a.png"), 0);
    auto b = add_piece(file("b.png"), 1);
    add_piece(file("c.png"), 2);
    auto other = std::make_shared<Piece>(nullptr, "/elsewhere/x.png", 5, cochlea);
    w->set_state(cochlea);
    w->removedElsewhere(other);
    w->removedElsewhere(nullptr);
    EXPECT_EQ(files().size(), 3u);

    w->piece_name_list->setCurrentRow(2);
    w->removedElsewhere(b);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "c.png"}));
    EXPECT_EQ(orders(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"(Base) a.png", "(Apex) c.png"}));
    EXPECT_EQ(w->piece_ordering_input->maximum(), 1);
    EXPECT_EQ(w->piece_name_list->currentRow(), 1);  // the old row 2 is gone: the last row
    expect_fields_show_current_row();
    EXPECT_TRUE(log.empty());

    w->removedElsewhere(a);
    w->removedElsewhere(a);
    EXPECT_EQ(files(), (std::vector<std::string>{"c.png"}));
    expect_fields_show_current_row();

    make_dialog();
    w->removedElsewhere(a);  // empty list
    EXPECT_TRUE(files().empty());
}

TEST_F(Intake, RowMarkers) {
    const std::vector<std::vector<std::string>> markers = {
        {"(Base)"},
        {"(Base)", "(Apex)"},
        {"(Base)", "  \u2193   ", "(Apex)"},
        {"(Base)", "  \u2502   ", "  \u2193   ", "(Apex)"},
        {"(Base)", "  \u2502   ", "  \u2502   ", "  \u2193   ", "(Apex)"},
        {"(Base)", "  \u2502   ", "  \u2502   ", "  \u2502   ", "  \u2193   ", "(Apex)"},
    };
    ASSERT_TRUE(QDir(dir.path()).mkpath("deep/er"));
    for (std::size_t n = 1; n <= markers.size(); ++n) {
        make_dialog();
        for (std::size_t i = 0; i < n; ++i) w->_debug_create_candidate(file("deep/er/piece_0" + QString::number(i) + ".png"));
        std::vector<std::string> want;
        for (std::size_t i = 0; i < n; ++i) want.push_back(markers[n - 1][i] + " piece_0" + std::to_string(i) + ".png");
        EXPECT_EQ(rows(), want);
    }
    // Rebuilds keep the current row, or leave none when it is gone.
    w->piece_name_list->setCurrentRow(4);
    std::vector<QListWidgetItem*> dropped;
    for (std::size_t i = 3; i < 6; ++i) dropped.push_back(w->candidate_pieces[i].list_item);
    w->candidate_pieces.resize(3);
    w->refresh_list();
    for (auto* item : dropped) delete item;  // taken out by the rebuild
    EXPECT_EQ(w->piece_name_list->currentRow(), -1);
    EXPECT_TRUE(w->piece_name_list->selectedItems().isEmpty());
    w->refresh_list();
    EXPECT_EQ(w->piece_name_list->currentRow(), 0);
}

TEST_F(Intake, OrderMoves) {
    add({file("a.png"), file("b.png"), file("c.png"), file("d.png")});
    struct Move {
        int row;
        int value;
        std::vector<std::string> files;
    };
    const Move moves[] = {
        {1, 2, {"a.png", "c.png", "b.png", "d.png"}},  // one step towards the apex
        {2, 1, {"a.png", "b.png", "c.png", "d.png"}},  // and back
        {0, 3, {"b.png", "c.png", "d.png", "a.png"}},  // a typed jump goes all the way
        {3, 0, {"a.png", "b.png", "c.png", "d.png"}},
    };
    for (const auto& m : moves) {
        w->piece_name_list->setCurrentRow(m.row);
        std::string moving = files()[static_cast<std::size_t>(m.row)];
        w->piece_ordering_input->setValue(m.value);
        EXPECT_EQ(files(), m.files);
        EXPECT_EQ(orders(), (std::vector<std::int64_t>{0, 1, 2, 3}));
        EXPECT_EQ(w->piece_name_list->currentRow(), m.value);
        EXPECT_EQ(files()[static_cast<std::size_t>(m.value)], moving);
        expect_fields_show_current_row();
    }
    EXPECT_EQ(rows()[1], "  \u2502    b.png");

    // Pieces with orders 2, 0, 1 list sorted; the last is shown with its own order.
    make_dialog();
    cochlea = std::make_shared<Cochlea>(0, nullptr);
    add_piece(file("two.png"), 2);
    add_piece(file("zero.png"), 0);
    add_piece(file("one.png"), 1);
    w->set_state(cochlea);
    w->set_state(cochlea);
    EXPECT_EQ(files(), (std::vector<std::string>{"zero.png", "one.png", "two.png"}));
    EXPECT_EQ(w->piece_name_list->currentRow(), 2);
    EXPECT_EQ(w->piece_ordering_input->value(), 2);
    EXPECT_EQ(w->piece_ordering_input->maximum(), 2);
    EXPECT_TRUE(w->remove_piece_button->danger_button);

    // A shorter cochlea: lowering the maximum moves no file.
    add({file("x.png")});
    ASSERT_EQ(w->piece_name_list->currentRow(), 3);
    cochlea = std::make_shared<Cochlea>(0, nullptr);
    add_piece(file("late.png"), 7);
    add_piece(file("early.png"), 3);
    w->set_state(cochlea);
    EXPECT_EQ(files(), (std::vector<std::string>{"early.png", "late.png"}));
    EXPECT_EQ(orders(), (std::vector<std::int64_t>{3, 7}));
    EXPECT_EQ(w->piece_name_list->currentRow(), 1);
    expect_fields_show_current_row();

    // Orders 0, 2, 5 renumber on the first change.
    cochlea = std::make_shared<Cochlea>(0, nullptr);
    add_piece(file("o0.png"), 0);
    add_piece(file("o2.png"), 2);
    add_piece(file("o5.png"), 5);
    w->set_state(cochlea);
    w->piece_name_list->setCurrentRow(1);
    EXPECT_EQ(w->piece_ordering_input->value(), 2);
    w->piece_ordering_input->setValue(1);
    EXPECT_EQ(files(), (std::vector<std::string>{"o0.png", "o2.png", "o5.png"}));
    EXPECT_EQ(orders(), (std::vector<std::int64_t>{0, 1, 2}));
    for (const auto& node : *cochlea) EXPECT_NE(std::static_pointer_cast<Piece>(node)->relative_order, 1);

    // A field whose maximum passes the list still moves only within it.
    w->piece_name_list->setCurrentRow(0);
    w->piece_ordering_input->setMaximum(10);
    w->piece_ordering_input->setValue(7);
    EXPECT_EQ(files(), (std::vector<std::string>{"o2.png", "o5.png", "o0.png"}));
    EXPECT_EQ(w->piece_name_list->currentRow(), 2);
    w->piece_ordering_input->setValue(0);
    w->piece_ordering_input->setMaximum(2);
    ASSERT_EQ(files(), (std::vector<std::string>{"o0.png", "o2.png", "o5.png"}));

    // The small moves stay at the ends.
    w->piece_name_list->setCurrentRow(0);
    w->decrease_piece_order();
    w->piece_name_list->setCurrentRow(2);
    w->increase_piece_order();
    EXPECT_EQ(files(), (std::vector<std::string>{"o0.png", "o2.png", "o5.png"}));
    w->increase_piece_order();
    EXPECT_EQ(files(), (std::vector<std::string>{"o0.png", "o2.png", "o5.png"}));
    w->piece_name_list->setCurrentRow(1);
    w->increase_piece_order();
    EXPECT_EQ(files(), (std::vector<std::string>{"o0.png", "o5.png", "o2.png"}));
}

TEST_F(Intake, FieldsShowAndWriteBack) {
    struct Case {
        Value px;
        std::string animal, microscope;
        int shown_px;
        std::string shown_animal, shown_microscope;
        Value written_px;
    };
    const Case cases[] = {
        {288.0, "Mouse", "Confocal", 288, "Mouse", "Confocal", 288},
        {12000, "Rat", "X-ray", 9999, "Mouse", "Unspecified", 9999},
        {287.5, "Mouse", "SEM", 288, "Mouse", "SEM", 288},
        {288.5, "Mouse", "SEM", 288, "Mouse", "SEM", 288},
        {-4, "Mouse", "SEM", 0, "Mouse", "SEM", 0},
        {1e300, "Mouse", "SEM", 9999, "Mouse", "SEM", 9999},
        {Value(std::numeric_limits<std::int64_t>::min()), "Mouse", "SEM", 0, "Mouse", "SEM", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.px.dump());
        cochlea = std::make_shared<Cochlea>(0, nullptr);
        auto p = add_piece(file("p.png"), 0);
        p->set_xy_pixel_size(c.px);
        p->set_animal(c.animal);
        p->set_microscopy_type(c.microscope);
        w->set_state(cochlea);
        EXPECT_EQ(w->px_size_input->value(), c.shown_px);
        EXPECT_EQ(w->animal_selector->currentText().toStdString(), c.shown_animal);
        EXPECT_EQ(w->microscopy_selector->currentText().toStdString(), c.shown_microscope);
        Q_EMIT w->zoom_selector->editingFinished();  // any edit writes back what the fields show
        const auto& cand = w->candidate_pieces[0];
        EXPECT_EQ(cand.px_size, c.written_px);
        EXPECT_EQ(cand.animal, c.shown_animal);
        EXPECT_EQ(cand.microscope, c.shown_microscope);
        EXPECT_TRUE(cand.from_piece);
        EXPECT_EQ(cand.filename, p->filename);
    }

    // An unset pixel size shows 0 and stays unset through UPDATE until an edit.
    cochlea = std::make_shared<Cochlea>(0, nullptr);
    auto p = add_piece(file("unset.png"), 0);
    p->set_xy_pixel_size(false);
    w->set_state(cochlea);
    EXPECT_EQ(w->px_size_input->value(), 0);
    w->update_pieces_from_candidates();
    EXPECT_EQ(p->pixel_size_xy, Value(false));

    // Without a current row an edit goes to no candidate.
    w->piece_name_list->setCurrentRow(-1);
    w->zoom_selector->setText("lost");
    Q_EMIT w->zoom_selector->editingFinished();
    EXPECT_EQ(w->candidate_pieces[0].zoom, "63x");
}

TEST_F(Intake, ShowSelectsRowZero) {
    QSignalSpy rows_changed(w->piece_name_list, &QListWidget::currentRowChanged);
    w->show();
    EXPECT_EQ(rows_changed.count(), 0);
    w->hide();
    add_piece(file("a.png"), 0);
    add_piece(file("b.png"), 1);
    w->set_state(cochlea);
    w->piece_name_list->setCurrentRow(-1);
    rows_changed.clear();
    w->show();
    ASSERT_EQ(rows_changed.count(), 1);
    EXPECT_EQ(rows_changed.at(0).at(0).toInt(), 0);
    expect_fields_show_current_row();
    w->hide();
    rows_changed.clear();
    w->setVisible(true);
    EXPECT_EQ(rows_changed.count(), 0);
    EXPECT_EQ(w->piece_name_list->selectedItems().size(), 1);
    w->hide();
}

TEST_F(Intake, PayloadTypesAreRegistered) {
    EXPECT_TRUE(QMetaType::fromName("std::shared_ptr<orvan::state::Piece>").isValid());
    EXPECT_TRUE(QMetaType::fromName("std::vector<std::shared_ptr<orvan::state::Piece>>").isValid());
    QSignalSpy removed(w.get(), &ImportImageWidget::pieceRemoved);
    QSignalSpy added(w.get(), &ImportImageWidget::piecesAdded);
    EXPECT_TRUE(removed.isValid());
    EXPECT_TRUE(added.isValid());
}

// Run under xvfb-run with ORVAN_SCREENSHOT set to a PNG path to look at the dialog.
TEST_F(Intake, ScreenshotWithThreeCandidates) {
    const char* out = std::getenv("ORVAN_SCREENSHOT");
    if (!out) GTEST_SKIP() << "set ORVAN_SCREENSHOT to a PNG path";
    auto p = add_piece(file("cochlea_base_01.tif"), 0);
    p->set_xy_pixel_size(288.0);
    p->set_stain_labels(Value{{"red", "CtBP2"}, {"green", "GluA2"}, {"blue", "MyoVIIa"}});
    w->set_state(cochlea);
    w->_debug_create_candidate(file("cochlea_mid_02.tif"));
    w->_debug_create_candidate(file("cochlea_apex_03.tif"));
    w->set_tooltips();
    w->set_button_heights(30);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_TRUE(w->grab().save(out));
    w->hide();
}

TEST(IntakeIds, FirstEightBytesOfSha256) {
    EXPECT_EQ(gui::path_id("/data/a.tif"), 4937356241030815800);
    EXPECT_EQ(gui::path_id("\xc3\xa9.png"), 7892822658005003);
    EXPECT_EQ(gui::last_component("/a/b/p3.tif"), "p3.tif");
    EXPECT_EQ(gui::last_component("p3.tif"), "p3.tif");
}

TEST(IntakeLabeledInput, FinishedEditsEmitNumbers) {
    LabeledInputWidget input("Level", QSize(60, 20));
    EXPECT_EQ(input.label->text(), "Level");
    EXPECT_EQ(input.input->size(), QSize(60, 20));
    EXPECT_EQ(input.label->size(), QSize(60, 20));
    EXPECT_EQ(input.input->inputMask(), "#######");
    QSignalSpy spy(&input, &LabeledInputWidget::textChanges);
    const struct {
        const char* typed;
        bool emits;
        int value;
    } cases[] = {{"42", true, 42}, {"-3", true, -3}, {"007", true, 7}, {"+5", true, 5}, {"", false, 0},
                 {"+", false, 0},  {"1-2", false, 0}, {"-", false, 0}, {"12345678", true, 1234567}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        spy.clear();
        input.input->clear();
        QTest::keyClicks(input.input, c.typed);
        QTest::keyClick(input.input, Qt::Key_Return);
        ASSERT_EQ(spy.count(), c.emits ? 1 : 0);
        if (c.emits) {
            EXPECT_EQ(spy.at(0).at(0).toInt(), c.value);
        }
    }
    spy.clear();
    input.input->clear();
    QTest::keyClicks(input.input, "4x2");
    EXPECT_EQ(input.getValue(), "42");
    input.setText("12");
    input.setDefaultText("12");
    EXPECT_EQ(input.getValue(), "12");
    EXPECT_EQ(spy.count(), 0);
    input.disable();
    EXPECT_FALSE(input.input->isEnabled());
    EXPECT_TRUE(input.label->isEnabled());
    input.enable();
    EXPECT_TRUE(input.input->isEnabled());
}

// Deleting the widget while its entry has the focus is no finished edit: the focus leaves
// the entry while the widget is torn down, and nothing may be announced or run then.
TEST(IntakeLabeledInput, DeletingTheFocusedEntryEmitsNothing) {
    const struct {
        const char* typed;
        bool returned;  // the edit already finished before the deletion
        bool placed;    // inside another window rather than a window of its own
    } cases[] = {{"42", false, false}, {"-7", true, false}, {"42", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.placed ? " placed" : " own window"));
        QObject receiver;  // outlives the widget, so the count survives it
        std::vector<int> emitted;
        QWidget window;
        auto* input = new LabeledInputWidget("Level", QSize(60, 20));
        if (c.placed) input->setParent(&window);
        QWidget* shown = c.placed ? &window : input;
        QObject::connect(input, &LabeledInputWidget::textChanges, &receiver,
                         [&emitted](int v) { emitted.push_back(v); });
        shown->show();
        shown->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
        input->input->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return input->input->hasFocus(); }));
        QTest::keyClicks(input->input, c.typed);
        if (c.returned) QTest::keyClick(input->input, Qt::Key_Return);
        ASSERT_EQ(emitted.size(), c.returned ? 1u : 0u);
        ASSERT_TRUE(input->input->hasFocus());
        delete input;
        EXPECT_EQ(emitted.size(), c.returned ? 1u : 0u);
    }
}

}  // namespace
