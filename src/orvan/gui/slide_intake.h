#pragma once
// The image import dialog: one candidate record per image file, its metadata fields, the
// files in base-to-apex order, and the actions that turn files into pieces of a cochlea,
// update pieces already imported or name pieces to delete. It never changes the
// cochlea's children itself: the owning window does that when it gets the signals.

#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/value.h"

class OPressKnob;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QSpinBox;

namespace orvan::state {
class Cochlea;
class Piece;
}  // namespace orvan::state

namespace orvan::gui {

// The dialog's record of one image file, keys in their fixed order. A default-built record
// is the dialog's template for new files (`default_candidate`).
struct candidate {
    // Full path; empty in the template, unset only when read from the fields of an empty list.
    std::optional<std::string> filename = std::string();
    Value px_size = 288;  // nm per pixel: an integer, a real, or anything else while unset
    std::string animal = "Mouse";
    std::optional<std::int64_t> piece_order;  // 0 at the base
    // {"red", "green", "blue"}: texts
    Value stains = Value::object({{"red", "Unspecified"}, {"green", "Unspecified"}, {"blue", "Unspecified"}});
    std::string microscope = "Unspecified";
    std::string zoom = "Unspecified";
    QListWidgetItem* list_item = nullptr;  // the file's row; the list widget owns it while it is listed
    bool from_piece = false;               // stands for a piece of the cochlea
};

// An observable flag: assigning a different value emits valueChanged(new value) before
// it is stored, so a receiver still reads the old value; equal values emit nothing.
class Listener : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void valueChanged(bool value);

public:
    explicit Listener(bool value) : value_(value) {}
    bool value() const { return value_; }
    void set_value(bool value);

private:
    bool value_;
};

class ImportImageWidget : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    void updatedState();
    void pieceRemoved(std::shared_ptr<orvan::state::Piece> piece);
    void piecesAdded(std::vector<std::shared_ptr<orvan::state::Piece>> pieces);

public:
    explicit ImportImageWidget(std::shared_ptr<state::Cochlea> state);
    ~ImportImageWidget() override;

    void set_tooltips();
    void set_button_heights(int height);
    void create_layouts();
    void disable_slots();
    void enable_slots();
    // Every show first makes row 0 current, so the fields show the first file.
    void setVisible(bool visible) override;

    // Candidates.
    candidate _get_default_candidate() const;
    static candidate _candidate_from_piece(const std::shared_ptr<state::Piece>& piece);
    // The new piece of a candidate not yet imported (nullptr for one that was); reads the
    // image, so a reader failure passes to the caller with nothing changed.
    std::shared_ptr<state::Piece> _piece_from_candidate(candidate& c);
    void _update_piece_order(const std::shared_ptr<state::Piece>& piece, int old_position, int new_position);

    // Fields.
    void _populate_fields_from_candidate(const candidate& c);
    candidate _candidate_from_fields() const;
    void assignOptionalMetadataToAll();

    // List and order.
    void set_state(std::shared_ptr<state::Cochlea> state);
    void create_candidates_from_cochlea(const std::shared_ptr<state::Cochlea>& cochlea);
    void refresh_list();
    void update_piece_order();
    void increase_piece_order();
    void decrease_piece_order();
    static std::vector<candidate>& _swap(std::vector<candidate>& array, std::size_t old, std::size_t now);

    // Actions.
    void create_candidate();
    void delete_candidate();
    void clear_all();
    void update_pieces_from_candidates();
    void update_state_from_candidates();
    void cancelImport();
    void _debug_create_candidate(const QString& file_path);

    void slots_and_signals();

public Q_SLOTS:
    void enableUpdateButton(bool enabled);
    void enableImportButton(bool enabled);
    void removedElsewhere(std::shared_ptr<orvan::state::Piece> piece);
    void onItemChange(int selected);
    void onFieldChange();

public:
    std::vector<candidate> candidate_pieces;
    candidate default_candidate;
    std::unique_ptr<Listener> was_changed;
    std::unique_ptr<Listener> new_candidate_added;
    std::shared_ptr<state::Cochlea> state;

    QLabel* pieces_label;
    QListWidget* piece_name_list;
    OPressKnob* add_piece_button;
    OPressKnob* remove_piece_button;
    OPressKnob* remove_all_button;
    OPressKnob* import_button;
    OPressKnob* cancel_button;
    OPressKnob* update_button;
    QSpinBox* px_size_input;
    QSpinBox* piece_ordering_input;
    QComboBox* animal_selector;
    QLineEdit* red_channel_label;
    QLineEdit* green_channel_label;
    QLineEdit* blue_channel_label;
    QComboBox* microscopy_selector;
    QLineEdit* zoom_selector;
    OPressKnob* apply_metadata_to_all_button;

private:
    bool admissible(const QString& path) const;
    void add_path(const QString& path);
    void set_order_maximum();
    void show_row_or_default();
    void drop_row(QListWidgetItem* item);
    void set_slots_blocked(bool blocked);
};

// A caption beside a one-line entry for a signed whole number (at most seven digits and
// signs); a finished edit announces the number.
class LabeledInputWidget : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    void textChanges(int value);

public:
    LabeledInputWidget(const QString& label, const QSize& size);
    ~LabeledInputWidget() override;

    void setDefaultText(const QString& s);
    void setText(const QString& s);
    QString getValue() const;
    void enable();
    void disable();

public Q_SLOTS:
    void userEditedText();

public:
    QHBoxLayout* layout;
    QLabel* label;
    QLineEdit* input;
};

// The id of the piece made from a file: the first eight bytes of the SHA-256 of the path's
// UTF-8 text, read big-endian as a signed number. The same path always gives the same id.
std::int64_t path_id(const std::string& path);

// The last component of a path: the text after the last '/', or all of it.
QString last_component(const QString& path);

}  // namespace orvan::gui
