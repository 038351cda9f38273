#pragma once
// Placeholder main window: a top-level widget whose constructor settles its size, so
// the launcher can centre it before showing it.

#include <QWidget>

namespace orvan::gui {

class MainApplication : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 800;

    MainApplication();
};

}  // namespace orvan::gui
