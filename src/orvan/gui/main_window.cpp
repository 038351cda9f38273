#include "orvan/gui/main_window.h"

namespace orvan::gui {

MainApplication::MainApplication() : QWidget(nullptr) {
    resize(kDefaultWidth, kDefaultHeight);
}

}  // namespace orvan::gui
