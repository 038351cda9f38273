#pragma once
// The push button every panel uses: a generated style sheet (background, border, text
// colour by luminance) and two hazard looks painted as diagonal stripes around a panel.

#include <QColor>
#include <QPushButton>
#include <QString>

class QPaintEvent;

// Lives in the global namespace: its style-sheet rules select it by class name.
class OPressKnob : public QPushButton {
    Q_OBJECT

public:
    explicit OPressKnob(QWidget* parent = nullptr);
    explicit OPressKnob(const QString& text, QWidget* parent = nullptr);
    OPressKnob(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    // Each look's setter clears the other look; both restyle and return the button.
    OPressKnob* setWarningButton(bool val);
    OPressKnob* setDangerButton(bool val);

    void setBackgroundColor(const QColor& color);
    // The stored colour itself, not a copy.
    const QColor& getBackgroundColor() const { return background_color; }
    void resetBackgroundColor();
    // Style-sheet value texts ("1px" or four lengths; a colour or four), used verbatim.
    void setBorder(const QString& width, const QString& color);

    // Luminance test for the text colour: black text when 0.299r + 0.587g + 0.114b > 186.
    static bool is_black_text_visible(int r, int g, int b);

public Q_SLOTS:
    // Hides QWidget::setDisabled: restyles first (with the state as it is before the
    // call), then changes the state.
    void setDisabled(bool flag);

public:
    bool warning_button = false;
    bool danger_button = false;
    QString popup_message;
    QString warn_on;
    QColor _default_background_color;
    QColor background_color;
    QString border_width;
    QString border_color;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void init();
    void _set_style();
    void _paint_warning();
    void _paint_danger();
    void paint_hazard(const QColor& a, const QColor& b);
};
