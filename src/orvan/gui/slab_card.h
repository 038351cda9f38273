#pragma once
// The strip that shows the cochlea's selected piece: name, image memory, device, cell
// and synapse counts, and the basal and apical frequencies at the ends of a small bar.

#include <QPainter>
#include <QString>
#include <QWidget>
#include <memory>

#include "orvan/state/cochlea.h"
#include "orvan/widgets/press_knob.h"

class QLabel;
class QPaintEvent;

namespace orvan::gui {

// A line from 10 % to 90 % of the width with a blue disc at the basal end and a red
// one at the apical end; the picture depends only on the widget's size.
class TonotopyGraphic : public QWidget {
    Q_OBJECT

public:
    explicit TonotopyGraphic(QWidget* parent = nullptr);

    QPainter painter;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SlabCardWidget : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    void pieceChanged();

public:
    // Shows placeholders until the first update(); the cochlea is not read here.
    explicit SlabCardWidget(std::shared_ptr<state::Cochlea> state);

    void setState(std::shared_ptr<state::Cochlea> state);
    // "1.5KB": one decimal, binary steps from bytes up to zebibytes, then "Yi".
    static QString format_bytes(double num, const QString& suffix = QStringLiteral("B"));
    // Every member is read before the first text is set, so a failure changes nothing.
    void populate_from_piece();
    // Refreshes the texts, then schedules a repaint. Qt's own repaints go to QWidget's.
    void update();
    using QWidget::update;

    std::shared_ptr<state::Cochlea> state;
    QLabel* piece_name_label = nullptr;
    QLabel* img_memory_label = nullptr;
    OPressKnob* device_button = nullptr;
    QLabel* ohc_label = nullptr;
    QLabel* ihc_label = nullptr;
    QLabel* syn_label = nullptr;
    QLabel* basal_freq_label = nullptr;
    QLabel* apical_freq_label = nullptr;
    TonotopyGraphic* tonotopy_graphic = nullptr;

private:
    void _create_layout();
};

}  // namespace orvan::gui
