#include "orvan/widgets/dialogs.h"

#include <QDialog>
#include <utility>

namespace orvan::widgets::dialogs {
namespace {

FileDialogHook& file_hook() {
    static FileDialogHook hook;
    return hook;
}
MessageBoxHook& message_hook() {
    static MessageBoxHook hook;
    return hook;
}
ColorDialogHook& color_hook() {
    static ColorDialogHook hook;
    return hook;
}
ExecHook& exec_hook() {
    static ExecHook hook;
    return hook;
}

FileDialogResult real_file_dialog(const FileDialogRequest& request) {
    QFileDialog dialog(request.parent, request.caption, request.directory, request.filter);
    dialog.setFileMode(request.file_mode);
    dialog.setAcceptMode(request.accept_mode);
    if (request.options) dialog.setOptions(request.options);
    FileDialogResult result;
    result.accepted = dialog.exec() != 0;
    if (result.accepted) {
        result.files = dialog.selectedFiles();
        result.selected_filter = dialog.selectedNameFilter();
    }
    return result;
}

QMessageBox::StandardButton real_message_box(const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    if (!request.informative_text.isEmpty()) box.setInformativeText(request.informative_text);
    if (request.default_button != QMessageBox::NoButton) box.setDefaultButton(request.default_button);
    if (box.exec() == -1) return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

QString first_or_empty(const FileDialogResult& result) {
    if (!result.accepted || result.files.isEmpty()) return {};
    return result.files.front();
}

QMessageBox::StandardButton box(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons) {
    MessageBoxRequest request;
    request.parent = parent;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    return run_message_box(request);
}

}  // namespace

FileDialogHook set_file_dialog_hook(FileDialogHook hook) {
    return std::exchange(file_hook(), std::move(hook));
}
MessageBoxHook set_message_box_hook(MessageBoxHook hook) {
    return std::exchange(message_hook(), std::move(hook));
}
ColorDialogHook set_color_dialog_hook(ColorDialogHook hook) {
    return std::exchange(color_hook(), std::move(hook));
}
ExecHook set_exec_hook(ExecHook hook) { return std::exchange(exec_hook(), std::move(hook)); }

FileDialogResult run_file_dialog(const FileDialogRequest& request) {
    if (file_hook()) return file_hook()(request);
    return real_file_dialog(request);
}

QMessageBox::StandardButton run_message_box(const MessageBoxRequest& request) {
    if (message_hook()) return message_hook()(request);
    return real_message_box(request);
}

QColor run_color_dialog(const ColorDialogRequest& request) {
    if (color_hook()) return color_hook()(request);
    return QColorDialog::getColor(request.initial, request.parent, request.title, request.options);
}

int exec(QDialog& dialog) {
    if (exec_hook()) return exec_hook()(dialog);
    return dialog.exec();
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
    FileDialogRequest request{parent, caption, dir, filter, QFileDialog::ExistingFile,
                              QFileDialog::AcceptOpen, {}};
    return first_or_empty(run_file_dialog(request));
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                             const QString& filter) {
    FileDialogRequest request{parent, caption, dir, filter, QFileDialog::ExistingFiles,
                              QFileDialog::AcceptOpen, {}};
    FileDialogResult result = run_file_dialog(request);
    return result.accepted ? result.files : QStringList{};
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
    FileDialogRequest request{parent, caption, dir, filter, QFileDialog::AnyFile,
                              QFileDialog::AcceptSave, {}};
    return first_or_empty(run_file_dialog(request));
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
    FileDialogRequest request{parent, caption, dir, {}, QFileDialog::Directory,
                              QFileDialog::AcceptOpen, QFileDialog::ShowDirsOnly};
    return first_or_empty(run_file_dialog(request));
}

QColor getColor(const QColor& initial, QWidget* parent, const QString& title,
                QColorDialog::ColorDialogOptions options) {
    return run_color_dialog(ColorDialogRequest{initial, parent, title, options});
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
    return box(QMessageBox::Information, parent, title, text, buttons);
}
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons) {
    return box(QMessageBox::Warning, parent, title, text, buttons);
}
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons) {
    return box(QMessageBox::Critical, parent, title, text, buttons);
}
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons) {
    return box(QMessageBox::Question, parent, title, text, buttons);
}

ScopedDialogHooks::~ScopedDialogHooks() {
    if (!installed_) return;
    if (file) set_file_dialog_hook(std::move(prev_file_));
    if (message) set_message_box_hook(std::move(prev_message_));
    if (color) set_color_dialog_hook(std::move(prev_color_));
    if (exec) set_exec_hook(std::move(prev_exec_));
}

void ScopedDialogHooks::install() {
    if (installed_) return;
    installed_ = true;
    if (file) prev_file_ = set_file_dialog_hook(file);
    if (message) prev_message_ = set_message_box_hook(message);
    if (color) prev_color_ = set_color_dialog_hook(color);
    if (exec) prev_exec_ = set_exec_hook(exec);
}

}  // namespace orvan::widgets::dialogs
