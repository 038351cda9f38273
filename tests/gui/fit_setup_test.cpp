// The training panel: values from the tree (clamped, rounded, matched), the form rows,
// and the start step that initialises the back end and stops at the configuration.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "orvan/backends/backend.h"
#include "orvan/core/errors.h"
#include "orvan/gui/fit_setup.h"
#include "orvan/widgets/path_chooser.h"

using orvan::Value;
using orvan::config::CfgNode;
using orvan::gui::TrainWidget;

namespace {

QStringList warnings;
void keep_warning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings << text;
}

CfgNode with(const std::string& key, Value v) {
    CfgNode cfg = orvan::config::get_cfg_defaults();
    cfg.set("TRAIN." + key, std::move(v));
    return cfg;
}

class FitSetup : public testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { orvan::backends::set_init_model_hook({}); }
};

}  // namespace

TEST_F(FitSetup, ShowsTheTreeClampedAndRounded) {
    struct Case {
        std::string key;
        Value value;
        std::function<QString(TrainWidget&)> shown;
        QString expected;
    };
    auto lr = [](TrainWidget& w) { return w.learning_rate_spinbox->text(); };
    auto wd = [](TrainWidget& w) { return w.weight_decay_spinbox->text(); };
    auto epochs = [](TrainWidget& w) { return w.n_epochs_spinbox->text(); };
    auto opt = [](TrainWidget& w) { return w.optimizer_combobox->currentText(); };
    auto sched = [](TrainWidget& w) { return w.scheduler_combobox->currentText(); };
    for (const Case& c : std::vector<Case>{
             {"LEARNING_RATE", 0.0005, lr, "0.00050"},
             {"LEARNING_RATE", 2.5, lr, "1.00000"},
             {"LEARNING_RATE", -1, lr, "0.00000"},
             {"LEARNING_RATE", 0.000001, lr, "0.00000"},
             {"LEARNING_RATE", 0.123456, lr, "0.12346"},
             {"WEIGHT_DECAY", 3, wd, "1.00000"},
             {"WEIGHT_DECAY", -0.5, wd, "0.00000"},
             {"N_EPOCHS", 1000001, epochs, "1000000"},
             {"N_EPOCHS", 5000000000LL, epochs, "1000000"},
             {"N_EPOCHS", -4, epochs, "0"},
             {"N_EPOCHS", 42, epochs, "42"},
             {"OPTIMIZER", "SGD", opt, "SGD"},
             {"OPTIMIZER", "adam", opt, "AdamW"},
             {"OPTIMIZER", "SDGM", opt, "SDGM"},
             {"SCHEDULER", "step", sched, "cosine_annealing"},
         }) {
        TrainWidget w(with(c.key, c.value));
        EXPECT_EQ(c.shown(w).toStdString(), c.expected.toStdString()) << c.key << " " << c.value.dump();
    }
    TrainWidget w(with("MIXED_PRECISION", false));
    EXPECT_FALSE(w.mixed_precision_checkbox->isChecked());
    EXPECT_EQ(w.save_path_edit->text(), "./");
    EXPECT_EQ(w.train_task_combobox->currentText(), "Cell Detection");
    EXPECT_EQ(w.train_task_combobox->count(), 2);
    EXPECT_EQ(w.learning_rate_spinbox->singleStep(), 0.0001);
    EXPECT_EQ(w.n_epochs_spinbox->singleStep(), 1);
    EXPECT_EQ(w.parent(), nullptr);
}

TEST_F(FitSetup, RefusesATreeWithoutItsKeys) {
    CfgNode cfg(Value{{"TRAIN", Value::object()}});
    EXPECT_THROW(TrainWidget w(cfg), orvan::KeyError);
    EXPECT_THROW(TrainWidget w(with("N_EPOCHS", 2.5)), orvan::TypeError);
}

TEST_F(FitSetup, LayoutAndFormRows) {
    TrainWidget w(orvan::config::get_cfg_defaults());
    auto* outer = qobject_cast<QVBoxLayout*>(w.layout());
    ASSERT_TRUE(outer);
    ASSERT_EQ(outer->count(), 5);
    EXPECT_EQ(outer->itemAt(0)->widget(), w.train_task_combobox);
    auto* nested = qobject_cast<QVBoxLayout*>(outer->itemAt(1)->layout());
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->count(), 1);
    auto* group = qobject_cast<QGroupBox*>(nested->itemAt(0)->widget());
    ASSERT_TRUE(group);
    EXPECT_EQ(group->title(), "Hyperparameters");
    EXPECT_EQ(outer->itemAt(2)->widget(), w.train_picker);
    EXPECT_EQ(outer->itemAt(3)->widget(), w.validation_picker);
    EXPECT_EQ(outer->itemAt(4)->widget(), w.start_train);
    EXPECT_EQ(w.train_picker->group->title(), "Training Data");
    EXPECT_EQ(w.validation_picker->group->title(), "Validation Data");
    EXPECT_EQ(w.start_train->text(), "Start Training");

    auto* form = qobject_cast<QFormLayout*>(group->layout());
    ASSERT_TRUE(form);
    ASSERT_EQ(form->rowCount(), 7);
    std::vector<std::pair<QWidget*, QWidget*>> rows{
        {w.learning_rate_label, w.learning_rate_spinbox}, {w.weight_decay_label, w.weight_decay_spinbox},
        {w.optimizer_label, w.optimizer_combobox},         {w.scheduler_label, w.scheduler_combobox},
        {w.n_epochs_label, w.n_epochs_spinbox},           {nullptr, w.mixed_precision_checkbox},
        {w.save_path_label, w.save_path_edit}};
    std::vector<QString> labels{"Learning Rate", "Weight Decay", "Optimizer", "Scheduler", "Number of Epochs", "", "Save Path"};
    for (int r = 0; r < 7; ++r) {
        QLayoutItem* label = form->itemAt(r, QFormLayout::LabelRole);
        EXPECT_EQ(label ? label->widget() : nullptr, rows[r].first) << r;
        EXPECT_EQ(form->itemAt(r, QFormLayout::FieldRole)->widget(), rows[r].second) << r;
        if (rows[r].first) {
            EXPECT_EQ(static_cast<QLabel*>(rows[r].first)->text(), labels[r]);
        }
    }
    EXPECT_EQ(w.mixed_precision_checkbox->text(), "Mixed Precision");
}

TEST_F(FitSetup, StartTrainingStopsAtTheConfigurationStep) {
    CfgNode cfg = orvan::config::get_cfg_defaults();
    TrainWidget w(cfg);
    int models = 0;
    orvan::backends::set_init_model_hook([&] {
        ++models;
        return std::make_shared<orvan::backends::DetectorModel>();
    });
    w.train_picker->file_paths << "/data/a.json";
    EXPECT_THROW(w.start_training(), orvan::NotImplementedError);
    EXPECT_THROW(w.get_updated_train_cfg(), orvan::NotImplementedError);
    // The click goes through the guard: reported, not thrown, and repeatable.
    warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(keep_warning);
    w.start_train->click();
    w.start_train->click();
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList(2, "Start Training: NotImplementedError: "));
    EXPECT_EQ(models, 3);
    EXPECT_EQ(w.train_picker->get_files(), QStringList{"/data/a.json"});

    // A failing back end ends the click before the lists are read.
    orvan::backends::set_init_model_hook([]() -> std::shared_ptr<orvan::backends::DetectorModel> {
        throw orvan::RuntimeError("no back end");
    });
    EXPECT_THROW(w.start_training(), orvan::RuntimeError);
    w.start_train->click();

    // Edits never reach the tree.
    w.n_epochs_spinbox->setValue(3);
    w.optimizer_combobox->setCurrentText("SGD");
    EXPECT_EQ(cfg.get_int("TRAIN.N_EPOCHS"), 500);
    EXPECT_EQ(w.config.get_str("TRAIN.OPTIMIZER"), "AdamW");
}
