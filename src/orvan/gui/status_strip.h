#pragma once
// The one-line footer beneath the canvas: the tool mode, facts about the active piece's
// image with its cell and synapse counts, and the mouse position over the image.

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

#include "orvan/state/piece.h"

class QHBoxLayout;
class QLabel;

namespace orvan::gui {

class StatusStrip : public QWidget {
    Q_OBJECT

public:
    // A node that is not a piece counts as none.
    explicit StatusStrip(const state::NodePtr& piece = nullptr);

    void setModeLabel(const QString& text);
    // Shows the new piece's image facts; the counts stay until update_cell_counts().
    void setActivePiece(const state::NodePtr& piece);
    // ValueError for an image that is not (rows, columns, channels) or is empty; the
    // text stays as it was.
    void populate_info_from_piece();
    void _update_labels();
    // Hides QWidget's: layouts read the property, which stays at Qt's default.
    int maximumHeight() const { return 20; }
    QSize sizeHint() const override { return QSize(100, 20); }
    void update_cell_counts();

public Q_SLOTS:
    // [x, y] in image pixels, truncated toward zero; ValueError unless exactly two
    // finite values in the int64 range.
    void populate_mouse_position(const QList<double>& pos);

public:
    std::shared_ptr<state::Piece> _piece;
    QString _image_str;
    QString _count_str;
    QHBoxLayout* layout = nullptr;
    QLabel* mode_label = nullptr;
    QLabel* image_info = nullptr;
    QLabel* mouse_position = nullptr;
};

}  // namespace orvan::gui
