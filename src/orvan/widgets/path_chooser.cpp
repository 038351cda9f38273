#include "orvan/widgets/path_chooser.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "orvan/widgets/dialogs.h"

namespace orvan::widgets {

OPathChooserWidget::OPathChooserWidget(const QString& label) : QWidget() {
    add_button = new QPushButton(QStringLiteral("+"));
    add_button->setMaximumSize(30, 30);
    remove_button = new QPushButton(QStringLiteral("-"));
    remove_button->setMaximumSize(30, 30);
    add_folder_button = new QPushButton(QStringLiteral("Add Folder"));
    tree_widget = new QTreeWidget();
    tree_widget->setColumnCount(1);
    tree_widget->setHeaderLabels({QStringLiteral("Files")});
    group = new QGroupBox(label);

    auto* plusminus_layout = new QHBoxLayout();
    plusminus_layout->addWidget(add_button);
    plusminus_layout->addWidget(remove_button);
    plusminus_layout->setContentsMargins(0, 0, 20, 0);
    plusminus_layout->setSpacing(0);

    auto* button_layout = new QHBoxLayout();
    button_layout->addLayout(plusminus_layout);
    button_layout->addWidget(add_folder_button);
    button_layout->setContentsMargins(0, 0, 0, 0);
    button_layout->setSpacing(0);

    auto* layout = new QVBoxLayout();
    layout->addWidget(tree_widget);
    layout->addLayout(button_layout);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    group->setLayout(layout);

    auto* group_layout = new QVBoxLayout();
    group_layout->addWidget(group);
    setLayout(group_layout);

    // Direct calls of the slots see failures; through Qt's delivery they are reported.
    auto guarded = [this](void (OPathChooserWidget::*slot)(), const char* name) {
        return [this, slot, name] {
            try {
                (this->*slot)();
            } catch (const std::exception& e) {
                qWarning("OPathChooserWidget::%s failed: %s", name, e.what());
            } catch (...) {
                qWarning("OPathChooserWidget::%s failed", name);
            }
        };
    };
    connect(tree_widget, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { test(item); });
    connect(add_button, &QPushButton::clicked, this,
            guarded(&OPathChooserWidget::add_files, "add_files"));
    connect(add_folder_button, &QPushButton::clicked, this,
            guarded(&OPathChooserWidget::add_folder_files, "add_folder_files"));
    connect(remove_button, &QPushButton::clicked, this,
            guarded(&OPathChooserWidget::remove_selected, "remove_selected"));

    file_paths.clear();
}

void OPathChooserWidget::append_path(const QString& path) {
    file_paths.append(path);
    auto* item = new QTreeWidgetItem(QStringList{path});
    tree_widget->addTopLevelItem(item);
}

void OPathChooserWidget::add_files() {
    dialogs::FileDialogRequest request;
    request.file_mode = QFileDialog::ExistingFiles;
    const dialogs::FileDialogResult picked = dialogs::run_file_dialog(request);
    if (!picked.accepted) return;
    for (const QString& path : picked.files) {
        if (file_paths.contains(path)) continue;
        append_path(path);
    }
}

void OPathChooserWidget::add_folder_files() {
    dialogs::FileDialogRequest request;
    request.file_mode = QFileDialog::Directory;
    const dialogs::FileDialogResult picked = dialogs::run_file_dialog(request);
    if (!picked.accepted || picked.files.isEmpty()) return;
    const QString folder = picked.files.front();

    // Directory order as the system lists it; "." and ".." never end in ".tif".
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Unsorted);
    // Qt paths use '/' on every system.
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString& name : names) {
        const QString path = base + name;
        if (!QFileInfo(path).isFile()) continue;  // follows links; folders are skipped
        if (!path.endsWith(QStringLiteral(".tif"), Qt::CaseSensitive)) continue;
        if (file_paths.contains(path)) continue;
        append_path(path);
    }
}

void OPathChooserWidget::remove_selected() {
    const QList<QTreeWidgetItem*> selected = tree_widget->selectedItems();
    for (QTreeWidgetItem* item : selected) {
        // Looked up afresh each time: earlier removals shift the indices.
        const int index = tree_widget->indexOfTopLevelItem(item);
        if (index < 0) continue;
        delete tree_widget->takeTopLevelItem(index);
        file_paths.removeAt(index);
    }
}

void OPathChooserWidget::test(QTreeWidgetItem* item) {
    if (!item) return;
    const QByteArray line = item->text(0).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace orvan::widgets
