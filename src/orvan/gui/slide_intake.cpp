#include "orvan/gui/slide_intake.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "orvan/core/pytext.h"
#include "orvan/core/warn.h"
#include "orvan/gui/outline_entry.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/lib/io.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"
#include "orvan/widgets/dialogs.h"
#include "orvan/widgets/press_knob.h"

namespace orvan::gui {

using state::Cochlea;
using state::Piece;
using PiecePtr = std::shared_ptr<Piece>;

namespace {

const QString kChooserCaption = QStringLiteral("Open File");
const QString kChooserFilter = QStringLiteral("Image Files (*.jpg *.tif *.png *.jpeg)");
const QStringList kMicroscopes = {"Unspecified", "Confocal", "Widefield", "Brightfield", "SEM", "Epifluorescence"};

Value stains_record(const std::string& red, const std::string& green, const std::string& blue) {
    Value s = Value::object();
    s["red"] = red;
    s["green"] = green;
    s["blue"] = blue;
    return s;
}

// The whole number a loaded value shows in a 0..9999 field: reals rounded half to even,
// everything clamped in 64 bits (or as a double) before it narrows; anything else is 0.
int field_number(const Value& v, int maximum) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned())
            return static_cast<int>(std::min<std::uint64_t>(v.get<std::uint64_t>(), static_cast<std::uint64_t>(maximum)));
        return static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), 0, maximum));
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d)) return 0;
        return static_cast<int>(std::clamp(std::nearbyint(d), 0.0, static_cast<double>(maximum)));
    }
    return 0;
}

// A stain entry as text; a missing or unset one shows empty.
QString stain_text(const Value& stains, const char* key) {
    if (!stains.is_object()) return {};
    auto it = stains.find(key);
    if (it == stains.end() || it->is_null()) return {};
    return QString::fromStdString(py::str(*it));
}

// The pixel size a piece is given: reals as the setters expect them; an unset size
// stays the piece's unset value.
Value pixel_size_for_piece(const Value& px) {
    if (px.is_number()) return Value(px.get<double>());
    return px.is_null() ? Value(false) : px;
}

// A candidate's metadata on its piece, in the setters' fixed order; an unset order keeps
// the piece's own.
void apply_metadata(Piece& piece, const candidate& c) {
    piece.set_xy_pixel_size(pixel_size_for_piece(c.px_size));
    piece.set_animal(c.animal);
    piece.set_relative_order(c.piece_order.value_or(piece.relative_order));
    piece.set_stain_labels(c.stains);
    piece.set_microscopy_type(c.microscope);
    piece.set_microscopy_zoom(c.zoom);
}

// Each candidate's order becomes its row.
void renumber(std::vector<candidate>& candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].piece_order = static_cast<std::int64_t>(i);
}

// The pieces among a cochlea's children, in their order; none without a cochlea.
std::vector<PiecePtr> pieces_of(const std::shared_ptr<Cochlea>& cochlea) {
    std::vector<PiecePtr> out;
    if (!cochlea) return out;
    for (const auto& node : cochlea->children.values())
        if (auto piece = std::dynamic_pointer_cast<Piece>(node)) out.push_back(std::move(piece));
    return out;
}

// Row markers from the base down to the apex.
QString marker(std::size_t i, std::size_t n) {
    if (i == 0) return QStringLiteral("(Base)");
    if (i + 1 == n) return QStringLiteral("(Apex)");
    if (i + 2 == n) return QStringLiteral("  \u2193   ");
    return QStringLiteral("  \u2502   ");
}

// Restores the cursor however the read ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The destructive actions ask first: Ok and Cancel, Cancel the default.
bool confirmed(const char* text, const char* informative_text) {
    widgets::dialogs::MessageBoxRequest box;
    box.text = text;
    box.informative_text = informative_text;
    box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    box.default_button = QMessageBox::Cancel;
    return widgets::dialogs::run_message_box(box) == QMessageBox::Ok;
}

}  // namespace

std::int64_t path_id(const std::string& path) {
    QByteArray digest = QCryptographicHash::hash(QByteArrayView(path.data(), static_cast<qsizetype>(path.size())),
                                                 QCryptographicHash::Sha256);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(digest[i]);
    return static_cast<std::int64_t>(v);
}

QString last_component(const QString& path) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? path : path.mid(cut + 1);
}

// ---- Listener -------------------------------------------------------------------------

void Listener::set_value(bool value) {
    if (value == value_) return;
    Q_EMIT valueChanged(value);
    value_ = value;
}

// ---- construction -----------------------------------------------------------------------

ImportImageWidget::ImportImageWidget(std::shared_ptr<Cochlea> state_) : QWidget(nullptr) {
    // Known by name for queued connections and signal spies; Qt 6 needs no declaration
    // macro for that, so no header has to own one.
    qRegisterMetaType<PiecePtr>();
    qRegisterMetaType<std::vector<PiecePtr>>();

    was_changed = std::make_unique<Listener>(false);
    new_candidate_added = std::make_unique<Listener>(false);
    state = std::move(state_);

    pieces_label = new QLabel("Pieces");
    piece_name_list = new QListWidget();
    add_piece_button = new OPressKnob("ADD");
    remove_piece_button = new OPressKnob("REMOVE");
    remove_all_button = new OPressKnob("CLEAR");
    remove_all_button->setDangerButton(true);
    import_button = new OPressKnob("IMPORT");
    import_button->setToolTip("Imports new images");
    cancel_button = (new OPressKnob("CANCEL"))->setWarningButton(true);
    cancel_button->setToolTip("Aborts imports or update");
    update_button = new OPressKnob("UPDATE");
    update_button->setToolTip("Saves updates to piece metadata");
    px_size_input = new QSpinBox();
    px_size_input->setMaximum(9999);
    piece_ordering_input = new QSpinBox();
    piece_ordering_input->setMaximum(0);
    animal_selector = new QComboBox();
    animal_selector->addItems({"Mouse"});
    red_channel_label = new QLineEdit();
    green_channel_label = new QLineEdit();
    blue_channel_label = new QLineEdit();
    microscopy_selector = new QComboBox();
    microscopy_selector->addItems(kMicroscopes);
    microscopy_selector->setCurrentIndex(0);
    zoom_selector = new QLineEdit();
    apply_metadata_to_all_button = new OPressKnob("APPLY TO ALL");
    apply_metadata_to_all_button->setFixedWidth(120);
    apply_metadata_to_all_button->setWarningButton(true);

    create_layouts();
    slots_and_signals();
    enableUpdateButton(false);
    enableImportButton(false);
    _populate_fields_from_candidate(_get_default_candidate());
}

ImportImageWidget::~ImportImageWidget() {
    // Listed rows go with the list widget; a row held only by a candidate goes here.
    for (auto& c : candidate_pieces)
        if (c.list_item && !c.list_item->listWidget()) delete c.list_item;
}

void ImportImageWidget::set_tooltips() {
    add_piece_button->setToolTip("Adds a piece for import");
    remove_piece_button->setToolTip("Removes a piece from import. Will delte a piece that's already been imported.");
    remove_all_button->setToolTip("Removes all pieces and associated data.");
    import_button->setToolTip("Imports all pieces and loads them into memory.");
    cancel_button->setToolTip("Cancels the import");
    update_button->setToolTip("Saves any changed piece metadata.");
}

void ImportImageWidget::set_button_heights(int height) {
    for (OPressKnob* b : {add_piece_button, remove_piece_button, cancel_button, update_button, import_button})
        b->setFixedHeight(height);
}

void ImportImageWidget::create_layouts() {
    auto* left = new QVBoxLayout();
    left->addWidget(pieces_label);
    left->addWidget(piece_name_list);
    auto* list_buttons = new QHBoxLayout();
    list_buttons->addWidget(add_piece_button);
    list_buttons->addWidget(remove_piece_button);
    list_buttons->addWidget(remove_all_button);
    left->addLayout(list_buttons);

    auto* required = new QGroupBox("Required Metadata");
    auto* required_form = new QFormLayout();
    required_form->addRow(new QLabel("Pixel Size (nm)"), px_size_input);
    required_form->addRow(new QLabel("Animal"), animal_selector);
    required_form->addRow(new QLabel("Piece Order"), piece_ordering_input);
    required->setLayout(required_form);

    auto* optional = new QGroupBox("Optional Metadata");
    auto* optional_box = new QVBoxLayout();
    auto* optional_form = new QFormLayout();
    optional_form->addRow(new QLabel("Red Stain"), red_channel_label);
    optional_form->addRow(new QLabel("Green Stain"), green_channel_label);
    optional_form->addRow(new QLabel("Blue Stain"), blue_channel_label);
    optional_form->addRow(static_cast<QWidget*>(nullptr), static_cast<QWidget*>(nullptr));
    optional_form->addRow(new QLabel("Microscope"), microscopy_selector);
    optional_form->addRow(new QLabel("Zoom"), zoom_selector);
    optional_box->addLayout(optional_form);
    auto* apply_row = new QHBoxLayout();
    apply_row->addStretch(1);
    apply_row->addWidget(apply_metadata_to_all_button);
    apply_row->setContentsMargins(0, 0, 0, 0);
    optional_box->addLayout(apply_row);
    optional->setLayout(optional_box);

    auto* right = new QVBoxLayout();
    right->addWidget(required);
    right->addWidget(optional);
    auto* action_buttons = new QHBoxLayout();
    action_buttons->addWidget(import_button);
    action_buttons->addWidget(update_button);
    action_buttons->addWidget(cancel_button);
    right->addLayout(action_buttons);
    right->addStretch(1);

    auto* columns = new QHBoxLayout();
    columns->addLayout(left);
    columns->addLayout(right);
    setLayout(columns);
}

void ImportImageWidget::slots_and_signals() {
    connect(was_changed.get(), &Listener::valueChanged, this, &ImportImageWidget::enableUpdateButton);
    connect(new_candidate_added.get(), &Listener::valueChanged, this, &ImportImageWidget::enableImportButton);
    auto on_click = [this](OPressKnob* b, const char* what, void (ImportImageWidget::*f)()) {
        connect(b, &QPushButton::clicked, this, [this, what, f] { guarded(what, [&] { (this->*f)(); }); });
    };
    on_click(add_piece_button, "ADD", &ImportImageWidget::create_candidate);
    on_click(remove_piece_button, "REMOVE", &ImportImageWidget::delete_candidate);
    on_click(remove_all_button, "CLEAR", &ImportImageWidget::clear_all);
    on_click(import_button, "IMPORT", &ImportImageWidget::update_state_from_candidates);
    on_click(cancel_button, "CANCEL", &ImportImageWidget::cancelImport);
    on_click(update_button, "UPDATE", &ImportImageWidget::update_pieces_from_candidates);
    on_click(apply_metadata_to_all_button, "APPLY TO ALL", &ImportImageWidget::assignOptionalMetadataToAll);
    connect(piece_name_list, &QListWidget::currentRowChanged, this,
            [this](int row) { guarded("row change", [&] { onItemChange(row); }); });
    connect(piece_ordering_input, &QSpinBox::valueChanged, this,
            [this](int) { guarded("piece order", [&] { update_piece_order(); }); });
    auto edited = [this] { guarded("field edit", [&] { onFieldChange(); }); };
    connect(px_size_input, &QSpinBox::valueChanged, this, edited);
    connect(animal_selector, &QComboBox::currentIndexChanged, this, edited);
    connect(red_channel_label, &QLineEdit::editingFinished, this, edited);
    connect(green_channel_label, &QLineEdit::editingFinished, this, edited);
    connect(blue_channel_label, &QLineEdit::editingFinished, this, edited);
    connect(microscopy_selector, &QComboBox::currentIndexChanged, this, edited);
    connect(zoom_selector, &QLineEdit::editingFinished, this, edited);
}

void ImportImageWidget::disable_slots() { set_slots_blocked(true); }

void ImportImageWidget::enable_slots() { set_slots_blocked(false); }

void ImportImageWidget::setVisible(bool visible) {
    if (visible && piece_name_list->count() > 0)
        guarded("show", [&] {
            bool was_current = piece_name_list->currentRow() == 0;
            piece_name_list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
            if (was_current) onItemChange(0);  // no row change to refill the fields: do it here
        });
    QWidget::setVisible(visible);
}

void ImportImageWidget::enableUpdateButton(bool enabled) {
    update_button->setEnabled(enabled);
    update_button->setDisabled(!enabled);
    update_button->update();
}

void ImportImageWidget::enableImportButton(bool enabled) {
    import_button->setEnabled(enabled);
    import_button->setDisabled(!enabled);
    import_button->update();
}

// ---- candidates ---------------------------------------------------------------------------

candidate ImportImageWidget::_get_default_candidate() const { return default_candidate; }

candidate ImportImageWidget::_candidate_from_piece(const PiecePtr& piece) {
    candidate c;
    c.filename = piece->filename;
    c.px_size = piece->pixel_size_xy;
    c.animal = piece->animal;
    c.piece_order = piece->relative_order;
    c.stains = piece->stain_label;
    c.microscope = piece->microscopy_type;
    c.zoom = piece->microscopy_zoom;
    c.list_item = new QListWidgetItem(QString::fromStdString(piece->filename));
    c.from_piece = true;
    return c;
}

PiecePtr ImportImageWidget::_piece_from_candidate(candidate& c) {
    if (c.from_piece) return nullptr;
    const std::string path = c.filename.value_or(std::string());
    auto image = std::make_shared<NdArray>(lib::imread(path));
    auto piece = std::make_shared<Piece>(std::move(image), path, path_id(path), state);
    if (OutlineEntry* entry = piece->tree_entry()) entry->setText(0, last_component(QString::fromStdString(path)));
    apply_metadata(*piece, c);
    c.from_piece = true;
    return piece;
}

void ImportImageWidget::_update_piece_order(const PiecePtr&, int, int) {}

// ---- fields -------------------------------------------------------------------------------

void ImportImageWidget::_populate_fields_from_candidate(const candidate& c) {
    disable_slots();
    px_size_input->setValue(field_number(c.px_size, px_size_input->maximum()));
    animal_selector->setCurrentIndex(std::max(0, animal_selector->findText(QString::fromStdString(c.animal))));
    std::int64_t order = c.piece_order.value_or(0);
    piece_ordering_input->setValue(static_cast<int>(std::clamp<std::int64_t>(order, 0, piece_ordering_input->maximum())));
    microscopy_selector->setCurrentIndex(std::max(0, microscopy_selector->findText(QString::fromStdString(c.microscope))));
    zoom_selector->setText(QString::fromStdString(c.zoom));
    red_channel_label->setText(stain_text(c.stains, "red"));
    green_channel_label->setText(stain_text(c.stains, "green"));
    blue_channel_label->setText(stain_text(c.stains, "blue"));
    enable_slots();
}

candidate ImportImageWidget::_candidate_from_fields() const {
    candidate c;
    int row = piece_name_list->currentRow();
    bool listed = row >= 0 && static_cast<std::size_t>(row) < candidate_pieces.size();
    c.filename = listed ? candidate_pieces[static_cast<std::size_t>(row)].filename : std::nullopt;
    c.px_size = px_size_input->value();
    c.animal = animal_selector->currentText().toStdString();
    c.piece_order = piece_ordering_input->value();
    c.stains = stains_record(red_channel_label->text().toStdString(), green_channel_label->text().toStdString(),
                             blue_channel_label->text().toStdString());
    c.microscope = microscopy_selector->currentText().toStdString();
    c.zoom = zoom_selector->text().toStdString();
    c.list_item = listed ? candidate_pieces[static_cast<std::size_t>(row)].list_item : nullptr;
    c.from_piece = false;
    return c;
}

void ImportImageWidget::onItemChange(int selected) {
    remove_piece_button->setDangerButton(false);
    if (selected < 0 || static_cast<std::size_t>(selected) >= candidate_pieces.size()) return;
    const candidate& c = candidate_pieces[static_cast<std::size_t>(selected)];
    if (c.from_piece) remove_piece_button->setDangerButton(true);
    _populate_fields_from_candidate(c);
}

void ImportImageWidget::onFieldChange() {
    was_changed->set_value(true);
    if (!candidate_pieces.empty()) {
        int row = piece_name_list->currentRow();
        // Without a current row there is no candidate the fields stand for.
        if (row < 0 || static_cast<std::size_t>(row) >= candidate_pieces.size()) return;
        candidate c = _candidate_from_fields();
        c.from_piece = candidate_pieces[static_cast<std::size_t>(row)].from_piece;
        candidate_pieces[static_cast<std::size_t>(row)] = std::move(c);
    } else {
        default_candidate = _candidate_from_fields();
    }
}

void ImportImageWidget::assignOptionalMetadataToAll() {
    if (candidate_pieces.empty()) return;
    Value stains = stains_record(red_channel_label->text().toStdString(), green_channel_label->text().toStdString(),
                                 blue_channel_label->text().toStdString());
    std::string microscope = microscopy_selector->currentText().toStdString();
    std::string zoom = zoom_selector->text().toStdString();
    for (auto& c : candidate_pieces) {
        c.stains = stains;
        c.microscope = microscope;
        c.zoom = zoom;
    }
}

// ---- list and order -----------------------------------------------------------------------

void ImportImageWidget::set_state(std::shared_ptr<Cochlea> state_) {
    state = std::move(state_);
    {
        // The old rows go now, not with the rebuild, so none of them outlives its candidate.
        QSignalBlocker block(piece_name_list);
        for (auto& c : candidate_pieces) drop_row(c.list_item);
    }
    candidate_pieces.clear();
    create_candidates_from_cochlea(state);
}

void ImportImageWidget::create_candidates_from_cochlea(const std::shared_ptr<Cochlea>& cochlea) {
    std::vector<PiecePtr> pieces = pieces_of(cochlea);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const PiecePtr& a, const PiecePtr& b) { return a->relative_order < b->relative_order; });
    std::size_t made = 0;
    for (const auto& piece : pieces) {
        candidate_pieces.push_back(_candidate_from_piece(piece));
        piece_name_list->addItem(candidate_pieces.back().list_item);
        ++made;
    }
    // The maximum first: filled against a stale maximum the field would show a clamped
    // order, and lowering the maximum later would move files.
    set_order_maximum();
    if (made > 0) {
        _populate_fields_from_candidate(candidate_pieces.back());
        piece_name_list->setCurrentRow(static_cast<int>(candidate_pieces.size() - 1), QItemSelectionModel::ClearAndSelect);
    }
    refresh_list();
}

void ImportImageWidget::refresh_list() {
    disable_slots();
    int row = piece_name_list->currentRow();
    if (row < 0) row = 0;
    while (piece_name_list->count() > 0) piece_name_list->takeItem(0);
    const std::size_t n = candidate_pieces.size();
    for (std::size_t i = 0; i < n; ++i) {
        const candidate& c = candidate_pieces[i];
        c.list_item->setText(marker(i, n) + " " + last_component(QString::fromStdString(c.filename.value_or(""))));
        piece_name_list->addItem(c.list_item);
        piece_name_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    enable_slots();
}

void ImportImageWidget::update_piece_order() {
    if (candidate_pieces.empty()) return;
    const auto n = static_cast<int>(candidate_pieces.size());
    int index = piece_name_list->currentRow();
    if (index < 0 || index >= n) index = 0;
    // The entered row, kept inside the list whatever the field's maximum says.
    const int target = std::clamp(piece_ordering_input->value(), 0, n - 1);
    if (target != index) {
        // A step or a typed jump moves the file to the entered row.
        candidate moving = std::move(candidate_pieces[static_cast<std::size_t>(index)]);
        candidate_pieces.erase(candidate_pieces.begin() + index);
        candidate_pieces.insert(candidate_pieces.begin() + target, std::move(moving));
    }
    renumber(candidate_pieces);
    _populate_fields_from_candidate(candidate_pieces[static_cast<std::size_t>(target)]);
    refresh_list();
    piece_name_list->setCurrentRow(target, QItemSelectionModel::ClearAndSelect);
}

void ImportImageWidget::increase_piece_order() {
    if (candidate_pieces.size() < 2) return;
    int r = piece_name_list->currentRow();
    if (r >= 0 && r < piece_name_list->count() - 1 && static_cast<std::size_t>(r) + 1 < candidate_pieces.size())
        _swap(candidate_pieces, static_cast<std::size_t>(r), static_cast<std::size_t>(r) + 1);
}

void ImportImageWidget::decrease_piece_order() {
    if (candidate_pieces.size() < 2) return;
    int r = piece_name_list->currentRow();
    if (r > 0 && static_cast<std::size_t>(r) < candidate_pieces.size())
        _swap(candidate_pieces, static_cast<std::size_t>(r), static_cast<std::size_t>(r) - 1);
}

std::vector<candidate>& ImportImageWidget::_swap(std::vector<candidate>& array, std::size_t old, std::size_t now) {
    std::swap(array.at(old), array.at(now));
    return array;
}

// ---- actions ------------------------------------------------------------------------------

// A path joins the list only once, only as an existing file, and never as the file of a
// piece of the cochlea: its piece would get that piece's id and replace it.
bool ImportImageWidget::admissible(const QString& path) const {
    if (!QFileInfo(path).isFile()) return false;
    const std::string p = path.toStdString();
    for (const auto& c : candidate_pieces)
        if (c.filename && *c.filename == p) return false;
    for (const auto& piece : pieces_of(state))
        if (piece->filename == p) return false;
    return true;
}

void ImportImageWidget::add_path(const QString& path) {
    candidate c = _get_default_candidate();
    c.filename = path.toStdString();
    c.list_item = new QListWidgetItem(last_component(path));
    c.piece_order = static_cast<std::int64_t>(candidate_pieces.size());
    piece_name_list->addItem(c.list_item);
    _populate_fields_from_candidate(c);
    candidate_pieces.push_back(std::move(c));
    set_order_maximum();
}

void ImportImageWidget::create_candidate() {
    const QStringList paths = widgets::dialogs::getOpenFileNames(this, kChooserCaption, QDir::currentPath(), kChooserFilter);
    for (const QString& path : paths) {
        was_changed->set_value(true);
        new_candidate_added->set_value(true);
        if (!admissible(path)) continue;
        add_path(path);
        piece_name_list->setCurrentRow(static_cast<int>(candidate_pieces.size() - 1), QItemSelectionModel::ClearAndSelect);
        refresh_list();
    }
}

void ImportImageWidget::_debug_create_candidate(const QString& file_path) {
    if (!admissible(file_path)) return;
    add_path(file_path);
    refresh_list();
    // The new row is not selected, so the fields go back to the row that is.
    show_row_or_default();
}

void ImportImageWidget::delete_candidate() {
    int index = piece_name_list->currentRow();
    if (index >= 0 && static_cast<std::size_t>(index) < candidate_pieces.size()) {
        // Copies: the box runs an event loop, and a receiver may change the list later.
        const candidate& c = candidate_pieces[static_cast<std::size_t>(index)];
        QListWidgetItem* item = c.list_item;
        const std::string filename = c.filename.value_or("");
        if (c.from_piece) {
            if (!confirmed("Are you sure you want to delete?",
                           "You are attempting to delete a piece, image data, and all associated annotations. "
                           "This action cannot be undone.")) {
                return;
            }
            for (const auto& piece : pieces_of(state))
                if (piece->filename == filename) {
                    Q_EMIT pieceRemoved(piece);
                    break;
                }
        }
        // A receiver may have dropped the candidate already (removedElsewhere): find it again.
        auto it = std::find_if(candidate_pieces.begin(), candidate_pieces.end(),
                               [item](const candidate& k) { return k.list_item == item; });
        if (it != candidate_pieces.end()) {
            candidate_pieces.erase(it);
            drop_row(item);
            if (!candidate_pieces.empty()) refresh_list();
        }
    }
    set_order_maximum();
    renumber(candidate_pieces);
    if (!candidate_pieces.empty()) {
        index = std::clamp(index - 1, 0, static_cast<int>(candidate_pieces.size()) - 1);
        const candidate& shown = candidate_pieces[static_cast<std::size_t>(index)];
        remove_piece_button->setDangerButton(shown.from_piece);
        _populate_fields_from_candidate(shown);
        piece_name_list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    } else {
        remove_piece_button->setDangerButton(false);
        _populate_fields_from_candidate(_get_default_candidate());
    }
}

void ImportImageWidget::clear_all() {
    if (!candidate_pieces.empty()) {
        if (!confirmed("Are you sure you want to clear?",
                       "You are attempting to clear all imports, image data, and all associated annotations. "
                       "This action cannot be undone.")) {
            return;
        }
        std::vector<PiecePtr> doomed;
        const std::vector<PiecePtr> pieces = pieces_of(state);
        for (const auto& c : candidate_pieces)
            for (const auto& piece : pieces)
                if (c.filename && piece->filename == *c.filename &&
                    std::find(doomed.begin(), doomed.end(), piece) == doomed.end())
                    doomed.push_back(piece);
        for (const auto& piece : doomed) {
            // Named only while it is still a child: a receiver may have deleted it meanwhile.
            const state::NodePtr* child = state ? state->children.find(piece->id) : nullptr;
            if (child && *child == piece) Q_EMIT pieceRemoved(piece);
        }
        QSignalBlocker block(piece_name_list);
        while (piece_name_list->count() > 0) piece_name_list->takeItem(0);
    }
    for (auto& c : candidate_pieces) drop_row(c.list_item);
    candidate_pieces.clear();
    set_order_maximum();
    remove_piece_button->setDangerButton(false);
    _populate_fields_from_candidate(_get_default_candidate());
}

void ImportImageWidget::update_pieces_from_candidates() {
    // Snapshots: a receiver of updatedState may change the list or the cochlea.
    const std::vector<PiecePtr> pieces = pieces_of(state);
    const std::vector<candidate> candidates = candidate_pieces;
    for (const auto& piece : pieces)
        for (const auto& c : candidates) {
            if (!c.filename || *c.filename != piece->filename) continue;
            apply_metadata(*piece, c);
            Q_EMIT updatedState();
        }
}

void ImportImageWidget::update_state_from_candidates() {
    update_pieces_from_candidates();
    std::vector<PiecePtr> added;
    std::vector<std::string> failed;
    {
        WaitCursor wait;
        for (auto& c : candidate_pieces) {
            if (c.from_piece) continue;
            try {
                if (PiecePtr piece = _piece_from_candidate(c)) added.push_back(std::move(piece));
            } catch (const std::exception& e) {
                failed.push_back(py::repr(c.filename.value_or("")) + " (" + e.what() + ")");
            }
        }
    }
    Q_EMIT piecesAdded(added);
    if (failed.empty()) {
        close();
        return;
    }
    // The files that could not be read stay listed, so the dialog stays open; REMOVE's
    // look follows the current row, whose file may just have become a piece.
    for (const auto& what : failed) warn("could not import " + what);
    show_row_or_default();
}

void ImportImageWidget::cancelImport() {
    {
        QSignalBlocker block(piece_name_list);
        std::vector<candidate> kept;
        for (auto& c : candidate_pieces) {
            if (c.from_piece) kept.push_back(c);
            else drop_row(c.list_item);
        }
        candidate_pieces = std::move(kept);
    }
    set_order_maximum();
    show_row_or_default();
    close();
}

void ImportImageWidget::removedElsewhere(PiecePtr piece) {
    if (!piece) return;
    auto it = std::find_if(candidate_pieces.begin(), candidate_pieces.end(),
                           [&](const candidate& c) { return c.filename && *c.filename == piece->filename; });
    if (it == candidate_pieces.end()) return;
    QListWidgetItem* item = it->list_item;
    candidate_pieces.erase(it);
    {
        QSignalBlocker block(piece_name_list);
        drop_row(item);
    }
    renumber(candidate_pieces);
    refresh_list();
    set_order_maximum();
    show_row_or_default();
}

// ---- helpers ------------------------------------------------------------------------------

// Sets the order field's maximum to the last row, with the field silent: a lowered
// maximum would otherwise move a file.
void ImportImageWidget::set_order_maximum() {
    QSignalBlocker block(piece_ordering_input);
    piece_ordering_input->setMaximum(candidate_pieces.empty() ? 0 : static_cast<int>(candidate_pieces.size()) - 1);
}

// Shows the current row's candidate, making the last row current when none is; the
// default candidate when the list is empty.
void ImportImageWidget::show_row_or_default() {
    if (candidate_pieces.empty()) {
        remove_piece_button->setDangerButton(false);
        _populate_fields_from_candidate(_get_default_candidate());
        return;
    }
    int row = piece_name_list->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= candidate_pieces.size()) {
        row = static_cast<int>(candidate_pieces.size()) - 1;
        QSignalBlocker block(piece_name_list);
        piece_name_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    onItemChange(row);
}

// Blocks or unblocks the signals of the list, of every button but APPLY TO ALL and of the
// fields, in this order; the calls do not nest.
void ImportImageWidget::set_slots_blocked(bool blocked) {
    for (QObject* w : std::initializer_list<QObject*>{
             piece_name_list, add_piece_button, remove_all_button, remove_piece_button, import_button, cancel_button,
             update_button, px_size_input, piece_ordering_input, animal_selector, red_channel_label,
             green_channel_label, blue_channel_label, microscopy_selector, zoom_selector})
        w->blockSignals(blocked);
}

// Takes a dropped candidate's row out of the list and deletes it.
void ImportImageWidget::drop_row(QListWidgetItem* item) {
    if (!item) return;
    int row = piece_name_list->row(item);
    if (row >= 0) piece_name_list->takeItem(row);
    delete item;
}

// ---- LabeledInputWidget -------------------------------------------------------------------

LabeledInputWidget::LabeledInputWidget(const QString& label_text, const QSize& size) : QWidget(nullptr) {
    layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(label_text);
    label->setFixedSize(size);
    input = new QLineEdit();
    input->setInputMask("#######");
    input->setFixedSize(size);
    layout->addWidget(label);
    layout->addWidget(input);
    setLayout(layout);
    connect(input, &QLineEdit::editingFinished, this, &LabeledInputWidget::userEditedText);
}

// The base destructor hides the widget, so a focused entry finishes its edit while only the
// QWidget part is left: cut the entry off first, as a teardown is no edit to announce.
LabeledInputWidget::~LabeledInputWidget() { disconnect(input, nullptr, this, nullptr); }

void LabeledInputWidget::setDefaultText(const QString& s) { input->setText(s); }
void LabeledInputWidget::setText(const QString& s) { input->setText(s); }
QString LabeledInputWidget::getValue() const { return input->text(); }
void LabeledInputWidget::enable() { input->setEnabled(true); }
void LabeledInputWidget::disable() { input->setEnabled(false); }

void LabeledInputWidget::userEditedText() {
    const QString text = input->text();
    qsizetype i = (text.startsWith('+') || text.startsWith('-')) ? 1 : 0;
    if (i == text.size()) return;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return;
    bool ok = false;
    int value = text.toInt(&ok, 10);
    if (ok) Q_EMIT textChanges(value);
}

}  // namespace orvan::gui
