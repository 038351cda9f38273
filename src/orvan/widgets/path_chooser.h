#pragma once
// A titled file list with "+", "-" and "Add Folder" buttons, with which a panel collects
// input files; the paths live in memory only.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QGroupBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvan::widgets {

class OPathChooserWidget : public QWidget {
    Q_OBJECT

public:
    explicit OPathChooserWidget(const QString& label = QStringLiteral("test"));

    // The live list itself: later additions and removals show through the reference.
    QStringList& get_files() { return file_paths; }
    QSize sizeHint() const override { return QSize(10, 150); }

public Q_SLOTS:
    void add_files();
    void add_folder_files();
    void remove_selected();
    // Prints the clicked entry's path on standard output.
    void test(QTreeWidgetItem* item);

public:
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* add_folder_button = nullptr;
    QTreeWidget* tree_widget = nullptr;
    QGroupBox* group = nullptr;
    // Invariant: entry i is the column-0 text of top-level item i; no duplicates.
    QStringList file_paths;

private:
    void append_path(const QString& path);
};

}  // namespace orvan::widgets
