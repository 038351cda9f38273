#include "orvan/widgets/press_knob.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSizePolicy>

#include "orvan/widgets/hazard_stripes.h"

OPressKnob::OPressKnob(QWidget* parent) : QPushButton(parent) { init(); }

OPressKnob::OPressKnob(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    init();
}

OPressKnob::OPressKnob(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent) {
    init();
}

void OPressKnob::init() {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    warning_button = false;
    danger_button = false;
    popup_message = QStringLiteral("Warning! This action cannot be undone.");
    warn_on = QStringLiteral("danger");
    _default_background_color = QColor(255, 255, 255);
    background_color = QColor(255, 255, 255);
    border_width = QStringLiteral("1px");
    border_color = QStringLiteral("black");
    _set_style();
}

OPressKnob* OPressKnob::setWarningButton(bool val) {
    danger_button = false;
    warning_button = val;
    _set_style();
    return this;
}

OPressKnob* OPressKnob::setDangerButton(bool val) {
    warning_button = false;
    danger_button = val;
    _set_style();
    return this;
}

void OPressKnob::setBackgroundColor(const QColor& color) {
    background_color = color;
    _set_style();
}

void OPressKnob::resetBackgroundColor() {
    background_color = _default_background_color;
    _set_style();
}

void OPressKnob::setBorder(const QString& width, const QString& color) {
    border_color = color;
    border_width = width;
    _set_style();
}

void OPressKnob::setDisabled(bool flag) {
    _set_style();
    QPushButton::setDisabled(flag);
}

bool OPressKnob::is_black_text_visible(int r, int g, int b) {
    // Summed left to right in double; the build forbids contraction, so 186 is exact.
    double sum = 0.299 * r;
    sum += 0.587 * g;
    sum += 0.114 * b;
    return sum > 186.0;
}

void OPressKnob::_set_style() {
    const int alpha = (warning_button || danger_button) ? 0 : 255;
    const int r = background_color.red();
    const int g = background_color.green();
    const int b = background_color.blue();
    QString text_color = is_black_text_visible(r, g, b) ? QStringLiteral("black")
                                                        : QStringLiteral("white");
    if (!isEnabled()) text_color = QStringLiteral("rgba(0,0,0,100)");

    const QString sel(24, QLatin1Char(' '));
    const QString decl(28, QLatin1Char(' '));
    auto line = [&decl](const QString& property, const QString& value) {
        return decl + property + QStringLiteral(": ") + value + QStringLiteral(";\n");
    };
    QString sheet = QStringLiteral("\n");
    sheet += sel + QStringLiteral("OPressKnob {\n");
    sheet += line(QStringLiteral("background-color"),
                  QStringLiteral("rgba(%1, %2, %3, %4)").arg(r).arg(g).arg(b).arg(alpha));
    sheet += line(QStringLiteral("border-style"), QStringLiteral("outset"));
    sheet += line(QStringLiteral("border-width"), border_width);
    sheet += line(QStringLiteral("border-color"), border_color);
    sheet += line(QStringLiteral("font"), QStringLiteral("bold"));
    sheet += line(QStringLiteral("color"), text_color);
    sheet += line(QStringLiteral("margin"), QStringLiteral("0px"));
    sheet += decl + QStringLiteral("}\n");
    sheet += sel + QStringLiteral("OPressKnob:pressed {\n");
    sheet += line(QStringLiteral("background-color"), QStringLiteral("rgba(200,200,200,%1)").arg(alpha));
    sheet += line(QStringLiteral("border-style"), QStringLiteral("outset"));
    sheet += line(QStringLiteral("border-width"), QStringLiteral("2px"));
    sheet += line(QStringLiteral("border-color"), QStringLiteral("black"));
    sheet += line(QStringLiteral("margin"), QStringLiteral("0px"));
    sheet += line(QStringLiteral("padding"), QStringLiteral("2px"));
    sheet += decl + QStringLiteral("}\n");
    sheet += sel;

    setStyleSheet(sheet);
    update();
}

void OPressKnob::paintEvent(QPaintEvent* event) {
    _paint_warning();
    _paint_danger();
    QPushButton::paintEvent(event);
}

void OPressKnob::_paint_warning() {
    if (!warning_button) return;
    paint_hazard(QColor(240, 200, 43, 255), QColor(0, 0, 0, 255));
}

void OPressKnob::_paint_danger() {
    if (!danger_button) return;
    paint_hazard(QColor(255, 0, 0, 255), QColor(255, 255, 255, 255));
}

void OPressKnob::paint_hazard(const QColor& a, const QColor& b) {
    QPainter painter(this);
    orvan::widgets::paint_hazard_stripes(painter, a, b);

    QPen panel_pen(QColor(255, 255, 255, 255));
    panel_pen.setWidth(0);
    painter.setPen(panel_pen);
    const QPainterPath path = orvan::widgets::hazard_panel(size());
    painter.fillPath(path, QColor(255, 255, 255));
    painter.drawPath(path);
}
