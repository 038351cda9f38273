#include "orvan/gui/fit_setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtDebug>
#include <algorithm>

#include "orvan/backends/backend.h"
#include "orvan/core/errors.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/widgets/path_chooser.h"

namespace orvan::gui {

namespace {

constexpr std::int64_t kMaxEpochs = 1000000;

QDoubleSpinBox* decimal_box(QWidget* parent, double value) {
    auto* box = new QDoubleSpinBox(parent);
    box->setMinimum(0);
    box->setMaximum(1);
    box->setSingleStep(0.0001);
    box->setDecimals(5);
    box->setValue(value);
    return box;
}

QComboBox* choice_box(QWidget* parent, const QStringList& items, const std::string& current) {
    auto* box = new QComboBox(parent);
    box->addItems(items);
    box->setCurrentText(QString::fromStdString(current));
    return box;
}

}  // namespace

TrainWidget::TrainWidget(const config::CfgNode& cfg) : QWidget(nullptr), config(cfg) {
    // Every widget is a child from the start: a tree value that fails part-way through
    // leaves nothing behind (the base destructor deletes the children made so far).
    train_task_combobox = new QComboBox(this);
    train_task_combobox->addItems({"Cell Detection", "Synapse Detection"});

    learning_rate_label = new QLabel("Learning Rate", this);
    learning_rate_spinbox = decimal_box(this, config.get_float("TRAIN.LEARNING_RATE"));
    weight_decay_label = new QLabel("Weight Decay", this);
    weight_decay_spinbox = decimal_box(this, config.get_float("TRAIN.WEIGHT_DECAY"));

    optimizer_label = new QLabel("Optimizer", this);
    optimizer_combobox = choice_box(this, {"AdamW", "Adam", "SGD", "SDGM"}, config.get_str("TRAIN.OPTIMIZER"));
    scheduler_label = new QLabel("Scheduler", this);
    scheduler_combobox = choice_box(this, {"cosine_annealing"}, config.get_str("TRAIN.SCHEDULER"));

    n_epochs_label = new QLabel("Number of Epochs", this);
    n_epochs_spinbox = new QSpinBox(this);
    n_epochs_spinbox->setMinimum(0);
    n_epochs_spinbox->setMaximum(static_cast<int>(kMaxEpochs));
    // Clamped while still 64-bit: a larger count must not wrap in the int conversion.
    std::int64_t epochs = std::clamp<std::int64_t>(config.get_int("TRAIN.N_EPOCHS"), 0, kMaxEpochs);
    n_epochs_spinbox->setValue(static_cast<int>(epochs));

    mixed_precision_checkbox = new QCheckBox("Mixed Precision", this);
    mixed_precision_checkbox->setChecked(config.get_bool("TRAIN.MIXED_PRECISION"));

    save_path_label = new QLabel("Save Path", this);
    save_path_edit = new QLineEdit(this);
    save_path_edit->setText(QString::fromStdString(config.get_str("TRAIN.SAVE_PATH")));

    train_picker = new widgets::OPathChooserWidget("Training Data");
    validation_picker = new widgets::OPathChooserWidget("Validation Data");
    train_picker->setParent(this);
    validation_picker->setParent(this);

    start_train = new QPushButton("Start Training", this);
    connect(start_train, &QPushButton::clicked, this, [this] { start_training_guarded(); });

    auto* form = new QFormLayout();
    form->addRow(learning_rate_label, learning_rate_spinbox);
    form->addRow(weight_decay_label, weight_decay_spinbox);
    form->addRow(optimizer_label, optimizer_combobox);
    form->addRow(scheduler_label, scheduler_combobox);
    form->addRow(n_epochs_label, n_epochs_spinbox);
    form->addRow("", mixed_precision_checkbox);
    form->addRow(save_path_label, save_path_edit);
    auto* group = new QGroupBox("Hyperparameters");
    group->setLayout(form);
    auto* hyper = new QVBoxLayout();
    hyper->addWidget(group);

    auto* layout = new QVBoxLayout();
    layout->addWidget(train_task_combobox);
    layout->addLayout(hyper);
    layout->addWidget(train_picker);
    layout->addWidget(validation_picker);
    layout->addWidget(start_train);
    setLayout(layout);
}

config::CfgNode TrainWidget::get_updated_train_cfg() { throw NotImplementedError(); }

void TrainWidget::start_training() {
    auto model = backends::init_model();
    QStringList train_files = train_picker->get_files();
    QStringList validation_files = validation_picker->get_files();
    config::CfgNode run_cfg = get_updated_train_cfg();
    (void)model;
    (void)train_files;
    (void)validation_files;
    (void)run_cfg;
}

void TrainWidget::start_training_guarded() {
    guarded_with_kind("Start Training", [this] { start_training(); });
}

}  // namespace orvan::gui
