#include "orvan/widgets/alert_sheet.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>
#include <vector>

#include "orvan/core/errors.h"

namespace orvan::widgets {

OPopupDialog::OPopupDialog(const QString& message) : QDialog() {
    setWindowTitle(QStringLiteral("Popup Dialog"));
    auto* layout = new QVBoxLayout();
    auto* label = new QLabel(message);
    layout->addWidget(label);
    setLayout(layout);
}

void OPopupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    activateWindow();
    raise();
    setModal(true);
}

namespace {

// The process's own arguments, read back because no caller hands them over here.
// QApplication keeps references to argc and argv, so they live for the process.
struct ProcessArgs {
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    int argc = 0;

    ProcessArgs() {
        QFile cmdline(QStringLiteral("/proc/self/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray all = cmdline.readAll();
            for (const QByteArray& arg : all.split('\0'))
                if (!arg.isEmpty()) storage.push_back(arg);
        }
        if (storage.empty()) storage.push_back(QByteArrayLiteral("orvan"));
        for (QByteArray& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        argc = static_cast<int>(storage.size());
    }
};

}  // namespace

OPopupDialog* show_popup(const QString& message) {
    if (QCoreApplication::instance() && !qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw RuntimeError("show_popup needs a QApplication, but a non-GUI application object exists");
    if (!QCoreApplication::instance()) {
        static ProcessArgs args;
        // Deliberately never destroyed: the dialog handed back needs it, and the caller
        // is not given it.
        static QApplication* app = new QApplication(args.argc, args.argv.data());
        (void)app;
    }
    auto* dialog = new OPopupDialog(message);
    dialog->show();
    QApplication::processEvents();
    return dialog;
}

}  // namespace orvan::widgets
