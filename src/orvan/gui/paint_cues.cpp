#include "orvan/gui/paint_cues.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QSizePolicy>

#include "orvan/core/platform.h"
#include "orvan/gui/slot_guard.h"
#include "orvan/widgets/hazard_stripes.h"

namespace orvan::gui {

PaintCues::PaintCues() : QWidget(nullptr) {
    box_hint = _click_and_link(new QCheckBox(QStringLiteral("BOX")));
    // Starts unchecked, so it is linked without the click.
    diag_hint = new QCheckBox(QStringLiteral("DIAGNOSTIC"));
    link(diag_hint);
    eval_region_hint = _click_and_link(new QCheckBox(QStringLiteral("EVAL REGION")));
    freq_region_hint = _click_and_link(new QCheckBox(QStringLiteral("FREQ REGION")));
    synapse_hint = _click_and_link(new QCheckBox(QStringLiteral("SYNAPSE")));

    auto* layout = new QGridLayout();
    layout->addWidget(box_hint, 0, 0);
    layout->addWidget(synapse_hint, 0, 2);
    layout->addWidget(eval_region_hint, 1, 0);
    layout->addWidget(freq_region_hint, 1, 2);
    layout->addWidget(diag_hint, 2, 0);
    layout->setContentsMargins(10, 10, 10, 10);

    _warning = false;
    _error = false;
    _alpha = 255;

    setLayout(layout);
    setFixedHeight(isMacOS() ? 50 : 65);
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    setSizePolicy(policy);
    setStyleSheet(_get_checkbox_style(QStringLiteral("rgba(114, 254, 0, 255)")));

    // Nobody is connected yet: this only settles the verdict for the initial choice.
    emit_render_hint_dict();
}

QCheckBox* PaintCues::_click_and_link(QCheckBox* w) {
    // The click comes first, so the box ends up checked without an emission.
    w->click();
    link(w);
    return w;
}

void PaintCues::link(QCheckBox* w) {
    connect(w, &QCheckBox::clicked, this,
            [this] { guarded("PaintCues render hint", [this] { emit_render_hint_dict(); }); });
}

QString PaintCues::_get_checkbox_style(const QString& color) {
    constexpr int margin = 3;
    const QString margin_line = QStringLiteral("    margin: %1ex, %1ex, 0ex, 0ex;\n").arg(margin);
    return QStringLiteral(
               "QCheckBox {\n"
               "    font: 10px;\n"
               "}\n"
               "QCheckBox::indicator {\n"
               "    width: 8px;\n"
               "    height: 8px;\n"
               "    background-color: rgba(255,255,255,0);\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n") +
           margin_line +
           QStringLiteral(
               "}\n"
               "QCheckBox::indicator::checked {\n"
               "    width: 8px;\n"
               "    height: 8px;\n"
               "    background-color: ") +
           color +
           QStringLiteral(
               ";\n"
               "    border: 1px solid black;\n"
               "    border-radius: 0px;\n") +
           margin_line + QStringLiteral("}\n");
}

Value PaintCues::_construct_render_hint_dict() {
    Value dict = Value::object();
    const std::pair<const char*, QCheckBox*> boxes[] = {
        {"box", box_hint},
        {"diagnostic", diag_hint},
        {"eval_region", eval_region_hint},
        {"freq_region", freq_region_hint},
        {"synapse", synapse_hint},
    };
    for (const auto& [key, box] : boxes) dict[key] = box->checkState() == Qt::Checked;

    const bool b = dict["box"].get<bool>();
    const bool d = dict["diagnostic"].get<bool>();
    const bool e = dict["eval_region"].get<bool>();
    const bool f = dict["freq_region"].get<bool>();
    const bool s = dict["synapse"].get<bool>();
    const bool good = (b || d) && e && f && s;
    const bool bad = !((b && d) || e || f || s);
    if (good) {
        _warning = false;
        _error = false;
    } else if (!bad) {
        _warning = true;
        _error = false;
    } else {
        _warning = false;
        _error = true;
    }
    return dict;
}

void PaintCues::emit_render_hint_dict() {
    const Value dict = _construct_render_hint_dict();
    Q_EMIT renderHintChanged(dict);
    update();
}

void PaintCues::paintEvent(QPaintEvent* event) {
    _paint_warning();
    QWidget::paintEvent(event);
}

void PaintCues::_paint_warning() { widgets::paint_warning_state(*this, _warning, _error, _alpha); }

}  // namespace orvan::gui
