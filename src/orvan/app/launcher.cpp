#include "orvan/app/launcher.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <cstdio>
#include <exception>

#include "orvan/core/errors.h"
#include "orvan/core/platform.h"
#include "orvan/gui/main_window.h"
#include "orvan/widgets/boot_banner.h"

// Q_INIT_RESOURCE declares a global function; it must be used outside any namespace.
static void orvan_init_compiled_resources() { Q_INIT_RESOURCE(orvan); }

namespace orvan::app {
namespace {

constexpr const char* kName = "orvan";
constexpr const char* kVersion = "v2023.06.02";
constexpr const char* kTitle = "orvan-v2023.06.02";
constexpr const char* kOrganisation = "orvan";

const char* const kFonts[] = {
    ":/fonts/OfficeCodePro-Bold.ttf",   ":/fonts/OfficeCodePro-Regular.ttf",
    ":/fonts/OfficeCodePro-Light.ttf",  ":/fonts/OfficeCodePro-Medium.ttf",
    ":/fonts/Inconsolata-Black.ttf",    ":/fonts/Inconsolata-Regular.ttf",
};

void write(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void show_white(QSplashScreen& splash, const QString& message) {
    splash.showMessage(message, Qt::AlignBottom | Qt::AlignRight, QColor(255, 255, 255));
}

WindowFactory load_main_application() {
    return [] { return std::unique_ptr<QWidget>(new gui::MainApplication()); };
}

}  // namespace

void init_resources() { orvan_init_compiled_resources(); }

QPoint centred_position(const QSize& screen, const QSize& window) {
    // Integer division truncates toward zero, as the half is dropped when moving.
    return QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
}

std::unique_ptr<QSplashScreen> show_splash() {
    QPixmap pixmap(QStringLiteral(":/resources/splashscreen.png"));
    pixmap = pixmap.scaled(500, 500, Qt::KeepAspectRatio);
    auto splash = std::make_unique<widgets::OBootBanner>(pixmap);
    splash->setFont(QFont(QStringLiteral("Inconsolata")));
    splash->setDisabled(true);  // takes no input, so a click does not hide it
    splash->show();
    return splash;
}

int launch(int& argc, char** argv, MainModuleLoader load_main) {
    init_resources();
    write(stdout, QByteArrayLiteral("\n\n\nLAUNCHING!\n\n\n\n"));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kName));
    const QIcon icon(QStringLiteral(":/resources/icon.ico"));
    QApplication::setWindowIcon(icon);
    QApplication::setApplicationDisplayName(QString::fromLatin1(kName));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setOrganizationName(QString::fromLatin1(kOrganisation));

    for (const char* path : kFonts) QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    // The bundled stand-in for Office Code Pro carries its own family name.
    QFont::insertSubstitution(QStringLiteral("Office Code Pro"), QStringLiteral("JetBrains Mono"));
    const int point_size = isMacOS() ? 12 : 8;
    QApplication::setFont(QFont(QStringLiteral("Office Code Pro"), point_size));

    // Declared after the application so both are destroyed before it, also on a throw.
    std::unique_ptr<QSplashScreen> splash = show_splash();
    show_white(*splash, QStringLiteral("Loading Modules"));

    const WindowFactory factory = load_main ? load_main() : load_main_application();
    if (!factory) throw RuntimeError("the main application module provides no window class");

    show_white(*splash, QStringLiteral("Launching Main Application"));
    std::unique_ptr<QWidget> window = factory();
    if (!window) throw RuntimeError("the main window factory returned no window");

    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    window->move(centred_position(screen, window->size()));
    window->setWindowTitle(QString::fromLatin1(kTitle));
    window->show();
    splash->finish(window.get());

    return QApplication::exec();
}

int run(int& argc, char** argv, MainModuleLoader load_main) {
    try {
        return launch(argc, argv, std::move(load_main));
    } catch (const std::exception& e) {
        QByteArray text = QByteArray(error_kind(e));
        const QByteArray message(e.what());
        if (!message.isEmpty()) text += ": " + message;
        write(stderr, "orvan: start-up failed: " + text + '\n');
    } catch (...) {
        write(stderr, QByteArrayLiteral("orvan: start-up failed: unknown exception\n"));
    }
    return 1;
}

}  // namespace orvan::app
