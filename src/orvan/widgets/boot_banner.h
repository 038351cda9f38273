#pragma once
// The start-up splash: the splash picture with the product name, a footer line, a white
// frame and the current start-up message painted over it.

#include <QSplashScreen>

class QPainter;

namespace orvan::widgets {

class OBootBanner : public QSplashScreen {
    Q_OBJECT

public:
    using QSplashScreen::QSplashScreen;

    // Painted under every message, so the product name and frame frame the message.
    static constexpr const char* kTitle = "orvan";
    static constexpr const char* kFooter = "hair cells and auditory brainstem responses";

protected:
    void drawContents(QPainter* painter) override;
};

}  // namespace orvan::widgets
