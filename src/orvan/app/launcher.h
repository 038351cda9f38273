#pragma once
// Start-up of the application: identity, icon and fonts, the splash with its two
// messages, the centred main window and the event loop.

#include <QSplashScreen>
#include <QWidget>
#include <functional>
#include <memory>

namespace orvan::app {

// Builds the main window (a top-level widget whose constructor settles its size).
using WindowFactory = std::function<std::unique_ptr<QWidget>()>;
// Brings up the main application module and hands back its window class; called once,
// after "Loading Modules" is shown. The default yields gui::MainApplication.
using MainModuleLoader = std::function<WindowFactory()>;

// Makes the compiled resources (splash, icon, fonts) available; idempotent.
void init_resources();

// Builds, configures and shows the splash (an OBootBanner). Needs the QApplication.
std::unique_ptr<QSplashScreen> show_splash();

// Runs the whole start-up and the event loop; returns the loop's exit code. Failures
// propagate to the caller. `argc` and `argv` must outlive the call (QApplication keeps them).
int launch(int& argc, char** argv, MainModuleLoader load_main = {});

// The program's entry: launch(), and a failure during start-up is written to standard
// error and turned into exit status 1.
int run(int& argc, char** argv, MainModuleLoader load_main = {});

// Centring from the desktop origin: half the difference, truncated toward zero.
QPoint centred_position(const QSize& screen, const QSize& window);

}  // namespace orvan::app
