#pragma once
// Every modal dialog of the program goes through these functions, so that tests can
// replace the dialog with a scripted answer and never block on an event loop.
// GUI thread only. A hook set to an empty function restores the real dialog.

#include <QColor>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QWidget;

namespace orvan::widgets::dialogs {

// A file or folder dialog as the caller would configure a QFileDialog.
struct FileDialogRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;  // name filters separated by ";;", empty for none
    QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
    QFileDialog::Options options = {};
};

struct FileDialogResult {
    bool accepted = false;  // exec() returned non-zero
    QStringList files;      // selectedFiles(), in the dialog's order
    QString selected_filter;
};

struct MessageBoxRequest {
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informative_text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

struct ColorDialogRequest {
    QColor initial = Qt::white;
    QWidget* parent = nullptr;
    QString title;
    QColorDialog::ColorDialogOptions options = {};
};

using FileDialogHook = std::function<FileDialogResult(const FileDialogRequest&)>;
// Returns the button that closed the box (NoButton/Escape as QMessageBox would).
using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
// Returns the chosen colour; an invalid QColor means cancelled (as QColorDialog::getColor).
using ColorDialogHook = std::function<QColor(const ColorDialogRequest&)>;
// Runs a caller-built modal dialog; returns what exec() would.
using ExecHook = std::function<int(QDialog&)>;

// Each setter returns the hook it replaced, so a test can put it back.
FileDialogHook set_file_dialog_hook(FileDialogHook hook);
MessageBoxHook set_message_box_hook(MessageBoxHook hook);
ColorDialogHook set_color_dialog_hook(ColorDialogHook hook);
ExecHook set_exec_hook(ExecHook hook);

// The entry points callers use.
FileDialogResult run_file_dialog(const FileDialogRequest& request);
QMessageBox::StandardButton run_message_box(const MessageBoxRequest& request);
QColor run_color_dialog(const ColorDialogRequest& request);
int exec(QDialog& dialog);

// Shorthands shaped like the QFileDialog / QMessageBox / QColorDialog statics; all of
// them go through the hooks above. Cancelled file dialogs give an empty result.
QString getOpenFileName(QWidget* parent = nullptr, const QString& caption = {},
                        const QString& dir = {}, const QString& filter = {});
QStringList getOpenFileNames(QWidget* parent = nullptr, const QString& caption = {},
                             const QString& dir = {}, const QString& filter = {});
QString getSaveFileName(QWidget* parent = nullptr, const QString& caption = {},
                        const QString& dir = {}, const QString& filter = {});
QString getExistingDirectory(QWidget* parent = nullptr, const QString& caption = {},
                             const QString& dir = {});
QColor getColor(const QColor& initial = Qt::white, QWidget* parent = nullptr,
                const QString& title = {}, QColorDialog::ColorDialogOptions options = {});
QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton question(
    QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);

// Installs the given hooks for the lifetime of the object and restores the previous
// ones afterwards. Unset members leave that hook alone.
class ScopedDialogHooks {
public:
    FileDialogHook file;
    MessageBoxHook message;
    ColorDialogHook color;
    ExecHook exec;

    ScopedDialogHooks() = default;
    ScopedDialogHooks(const ScopedDialogHooks&) = delete;
    ScopedDialogHooks& operator=(const ScopedDialogHooks&) = delete;
    ~ScopedDialogHooks();
    // Call after filling the members.
    void install();

private:
    bool installed_ = false;
    FileDialogHook prev_file_;
    MessageBoxHook prev_message_;
    ColorDialogHook prev_color_;
    ExecHook prev_exec_;
};

}  // namespace orvan::widgets::dialogs
