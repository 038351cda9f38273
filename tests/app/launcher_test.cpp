// The launcher, driven end to end on the offscreen platform with a configured screen
// and a stub main window that ends the event loop with a chosen code.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "orvan/app/launcher.h"
#include "orvan/core/errors.h"
#include "orvan/core/platform.h"
#include "orvan/gui/main_window.h"
#include "orvan/widgets/boot_banner.h"

namespace {

using orvan::app::MainModuleLoader;
using orvan::app::WindowFactory;

struct Observed {
    // While loading the main module.
    QString message_at_load;
    bool splash_visible_at_load = false;
    bool splash_enabled_at_load = true;
    QSize splash_size;
    QString splash_font_family;
    bool splash_is_boot_banner = false;
    // While building the window.
    QString message_at_build;
    // In the running event loop.
    bool loop_ran = false;
    QString app_name, display_name, version, organisation;
    bool icon_null = true;
    QString font_family;
    int point_size = 0;
    QString resolved_family;
    QString title;
    QPoint pos;
    QSize size;
    bool visible = false;
    bool splash_visible_in_loop = true;
    QRect screen;
};

// Runs `fn` once the event loop proper is running: the splash's finish() processes
// events itself, and an exit() requested before exec() would be lost.
template <class Fn>
void when_loop_runs(QObject* context, Fn fn) {
    auto* timer = new QTimer(context);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, context, [timer, fn] {
        if (QThread::currentThread()->loopLevel() == 0) return;
        timer->stop();
        fn();
    });
    timer->start();
}

QSplashScreen* find_splash() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<QSplashScreen*>(w)) return s;
    return nullptr;
}

// A loader whose window has the given size and quits the loop with `code` once running.
MainModuleLoader stub_loader(Observed& seen, QSize size, int code) {
    return [&seen, size, code]() -> WindowFactory {
        if (QSplashScreen* s = find_splash()) {
            seen.message_at_load = s->message();
            seen.splash_visible_at_load = s->isVisible();
            seen.splash_enabled_at_load = s->isEnabled();
            seen.splash_size = s->pixmap().size();
            seen.splash_font_family = s->font().family();
            seen.splash_is_boot_banner = qobject_cast<orvan::widgets::OBootBanner*>(s) != nullptr;
        }
        return [&seen, size, code]() {
            if (QSplashScreen* s = find_splash()) seen.message_at_build = s->message();
            auto window = std::make_unique<QWidget>();
            window->resize(size);
            QWidget* raw = window.get();
            when_loop_runs(raw, [&seen, raw, code] {
                seen.loop_ran = true;
                seen.app_name = QApplication::applicationName();
                seen.display_name = QApplication::applicationDisplayName();
                seen.version = QApplication::applicationVersion();
                seen.organisation = QApplication::organizationName();
                seen.icon_null = QApplication::windowIcon().isNull();
                seen.font_family = QApplication::font().family();
                seen.point_size = QApplication::font().pointSize();
                seen.resolved_family = QFontInfo(QApplication::font()).family();
                seen.title = raw->windowTitle();
                seen.pos = raw->pos();
                seen.size = raw->size();
                seen.visible = raw->isVisible();
                QSplashScreen* s = find_splash();
                seen.splash_visible_in_loop = s && s->isVisible();
                seen.screen = QGuiApplication::primaryScreen()->geometry();
                QCoreApplication::exit(code);
            });
            return window;
        };
    };
}

// Arguments for one launch: the offscreen platform with one screen of the given geometry.
struct Args {
    QTemporaryDir dir;
    std::vector<std::string> storage;
    std::vector<char*> argv;
    int argc = 0;

    explicit Args(QRect screen) {
        const QString config = dir.filePath("screens.json");
        QFile f(config);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({"screens": [{"name": "test", "x": %1, "y": %2,)"
                               R"( "width": %3, "height": %4, "logicalDpi": 96,)"
                               R"( "logicalBaseDpi": 96, "dpr": 1}]})")
                    .arg(screen.x())
                    .arg(screen.y())
                    .arg(screen.width())
                    .arg(screen.height())
                    .toUtf8());
        f.close();
        storage = {"orvan", "-platform", "offscreen:configfile=" + config.toStdString()};
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        argc = static_cast<int>(storage.size());
    }
};

struct RunResult {
    int code = -1;
    std::string out, err;
};

RunResult run_launcher(QRect screen, MainModuleLoader loader) {
    Args args(screen);
    RunResult r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.code = orvan::app::run(args.argc, args.argv.data(), std::move(loader));
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

class Launcher : public testing::Test {
protected:
    void TearDown() override { orvan::setMacOSOverride(std::nullopt); }
};

TEST_F(Launcher, StartsUpInOrderAndExitsWithTheLoopCode) {
    Observed seen;
    const RunResult r =
        run_launcher(QRect(0, 0, 1920, 1080), stub_loader(seen, QSize(1001, 700), 7));
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.out, "\n\n\nLAUNCHING!\n\n\n\n");
    ASSERT_TRUE(seen.loop_ran) << r.err;

    EXPECT_EQ(seen.message_at_load, "Loading Modules");
    EXPECT_TRUE(seen.splash_visible_at_load);
    EXPECT_FALSE(seen.splash_enabled_at_load);
    EXPECT_TRUE(seen.splash_is_boot_banner);
    EXPECT_EQ(seen.splash_size, QSize(500, 333));  // 600 x 400 picture, aspect kept
    EXPECT_EQ(seen.splash_font_family, "Inconsolata");
    EXPECT_EQ(seen.message_at_build, "Launching Main Application");

    EXPECT_EQ(seen.app_name, "orvan");
    EXPECT_EQ(seen.display_name, "orvan");
    EXPECT_EQ(seen.version, "v2023.06.02");
    EXPECT_FALSE(seen.organisation.isEmpty());
    EXPECT_FALSE(seen.icon_null);
    EXPECT_EQ(seen.font_family, "Office Code Pro");
    EXPECT_EQ(seen.point_size, 8);
    EXPECT_EQ(seen.resolved_family, "JetBrains Mono");  // the registered stand-in

    EXPECT_EQ(seen.title, "orvan-v2023.06.02");
    EXPECT_EQ(seen.screen, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(seen.pos, QPoint(459, 190));
    EXPECT_TRUE(seen.visible);
    EXPECT_FALSE(seen.splash_visible_in_loop);  // finished on the window
}

TEST_F(Launcher, FontSizeFollowsThePlatform) {
    for (bool mac : {false, true}) {
        SCOPED_TRACE(mac);
        orvan::setMacOSOverride(mac);
        Observed seen;
        const RunResult r =
            run_launcher(QRect(0, 0, 1024, 768), stub_loader(seen, QSize(400, 300), 0));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(seen.font_family, "Office Code Pro");
        EXPECT_EQ(seen.point_size, mac ? 12 : 8);
    }
}

TEST_F(Launcher, CentresFromTheDesktopOriginTruncatingTowardZero) {
    struct Case {
        QRect screen;
        QSize window;
        QPoint expected;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), QSize(1001, 701), QPoint(459, 189)},
        // Screen away from the origin: its left and top are not added.
        {QRect(300, 200, 1920, 1080), QSize(1001, 701), QPoint(459, 189)},
        // Larger than the screen: negative halves are truncated toward zero.
        {QRect(0, 0, 1920, 1080), QSize(2001, 1201), QPoint(-40, -60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height() << " on "
                                        << c.screen.x() << "," << c.screen.y());
        Observed seen;
        const RunResult r = run_launcher(c.screen, stub_loader(seen, c.window, 3));
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(seen.screen, c.screen);
        EXPECT_EQ(seen.size, c.window);
        EXPECT_EQ(seen.pos, c.expected);
    }
    EXPECT_EQ(orvan::app::centred_position(QSize(1920, 1080), QSize(1001, 700)), QPoint(459, 190));
    EXPECT_EQ(orvan::app::centred_position(QSize(800, 600), QSize(1001, 603)), QPoint(-100, -1));
}

TEST_F(Launcher, ResourcesResolveAndFontsRegister) {
    std::vector<std::pair<QString, QStringList>> families;
    bool splash_ok = false, icon_ok = false;
    MainModuleLoader loader = [&]() -> WindowFactory {
        splash_ok = !QPixmap(":/resources/splashscreen.png").isNull();
        icon_ok = !QIcon(":/resources/icon.ico").pixmap(32, 32).isNull();
        for (const char* path :
             {":/fonts/OfficeCodePro-Bold.ttf", ":/fonts/OfficeCodePro-Regular.ttf",
              ":/fonts/OfficeCodePro-Light.ttf", ":/fonts/OfficeCodePro-Medium.ttf",
              ":/fonts/Inconsolata-Black.ttf", ":/fonts/Inconsolata-Regular.ttf"}) {
            const int id = QFontDatabase::addApplicationFont(path);
            families.emplace_back(path, QFontDatabase::applicationFontFamilies(id));
            QFontDatabase::removeApplicationFont(id);
        }
        return [] {
            auto w = std::make_unique<QWidget>();
            when_loop_runs(w.get(), [] { QCoreApplication::exit(0); });
            return w;
        };
    };
    const RunResult r = run_launcher(QRect(0, 0, 800, 600), loader);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(splash_ok);
    EXPECT_TRUE(icon_ok);
    ASSERT_EQ(families.size(), 6u);
    for (const auto& [path, fam] : families) {
        SCOPED_TRACE(path.toStdString());
        const QString want = path.contains("Inconsolata") ? "Inconsolata" : "JetBrains Mono";
        EXPECT_TRUE(fam.contains(want)) << fam.join(", ").toStdString();
    }
}

TEST_F(Launcher, DefaultMainWindowIsSizedByItsConstructor) {
    QSize size;
    QString title;
    MainModuleLoader loader = [&]() -> WindowFactory {
        return [&] {
            auto w = std::make_unique<orvan::gui::MainApplication>();
            QWidget* raw = w.get();
            when_loop_runs(raw, [&, raw] {
                size = raw->size();
                title = raw->windowTitle();
                QCoreApplication::exit(5);
            });
            return w;
        };
    };
    const RunResult r = run_launcher(QRect(0, 0, 1920, 1080), loader);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(size, QSize(orvan::gui::MainApplication::kDefaultWidth,
                          orvan::gui::MainApplication::kDefaultHeight));
    EXPECT_EQ(title, "orvan-v2023.06.02");
}

TEST_F(Launcher, StartUpFailureIsReportedAndExitsWithOne) {
    struct Case {
        const char* name;
        MainModuleLoader loader;
        const char* text;
    };
    bool loop_entered = false;
    const Case cases[] = {
        {"loader throws",
         []() -> WindowFactory { throw orvan::RuntimeError("no module orvan.main"); },
         "RuntimeError: no module orvan.main"},
        {"constructor throws",
         [&]() -> WindowFactory {
             when_loop_runs(QCoreApplication::instance(), [&] { loop_entered = true; });
             return []() -> std::unique_ptr<QWidget> { throw orvan::ValueError("bad size"); };
         },
         "ValueError: bad size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_launcher(QRect(0, 0, 800, 600), c.loader);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "\n\n\nLAUNCHING!\n\n\n\n");
    }
    EXPECT_FALSE(loop_entered);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);  // torn down on the way out
}

}  // namespace
