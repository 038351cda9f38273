#pragma once
// The training panel: the task, the hyperparameters as the configuration tree holds
// them, the training and validation file lists, and the button that starts a run.

#include <QWidget>

#include "orvan/config/config.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace orvan::widgets {
class OPathChooserWidget;
}

namespace orvan::gui {

class TrainWidget : public QWidget {
    Q_OBJECT

public:
    // Reads the seven TRAIN keys once; KeyError / TypeError from the tree pass through.
    explicit TrainWidget(const config::CfgNode& cfg);

    // Turning the form into the run's configuration is not defined yet:
    // NotImplementedError with an empty message.
    config::CfgNode get_updated_train_cfg();

public Q_SLOTS:
    // Initialises the detector back end, reads both file lists, then fails in
    // get_updated_train_cfg(). Direct callers get the exception.
    void start_training();

public:
    config::CfgNode config;
    QComboBox* train_task_combobox = nullptr;
    QLabel* learning_rate_label = nullptr;
    QDoubleSpinBox* learning_rate_spinbox = nullptr;
    QLabel* weight_decay_label = nullptr;
    QDoubleSpinBox* weight_decay_spinbox = nullptr;
    QLabel* optimizer_label = nullptr;
    QComboBox* optimizer_combobox = nullptr;
    QLabel* scheduler_label = nullptr;
    QComboBox* scheduler_combobox = nullptr;
    QLabel* n_epochs_label = nullptr;
    QSpinBox* n_epochs_spinbox = nullptr;
    QCheckBox* mixed_precision_checkbox = nullptr;
    QLabel* save_path_label = nullptr;
    QLineEdit* save_path_edit = nullptr;
    widgets::OPathChooserWidget* train_picker = nullptr;
    widgets::OPathChooserWidget* validation_picker = nullptr;
    QPushButton* start_train = nullptr;

private:
    // The button's connection: Qt cannot unwind through its event loop.
    void start_training_guarded();
};

}  // namespace orvan::gui
