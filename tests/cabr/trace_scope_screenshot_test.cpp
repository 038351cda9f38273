#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "fixtures.h"
#include "orvan/cabr/crest_seeker.h"
#include "orvan/gui/trace_scope.h"

using namespace orvan;

namespace {

// Five waves with their troughs, smaller and later as the level falls, with noise.
std::vector<double> abr_trace(double level, double top, std::size_t n, double period_us, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 6.0);
    const double gain = 0.15 + 0.85 * (level - 20.0) / (top - 20.0);
    const double shift = (top - level) * 0.012;
    const double waves[] = {1.5, 2.5, 3.4, 4.3, 5.4};
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * period_us / 1000.0;
        double v = noise(rng);
        for (int k = 0; k < 5; ++k) {
            const double amp = (1.0 - 0.1 * k) * 500.0 * gain;
            const double dp = (t - waves[k] - shift) / 0.12;
            const double dn = (t - waves[k] - shift - 0.45) / 0.15;
            v += amp * std::exp(-0.5 * dp * dp) - 0.5 * amp * std::exp(-0.5 * dn * dn);
        }
        y[i] = v;
    }
    return y;
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent ev(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

}  // namespace

// Under Xvfb with ORVAN_SCREENSHOT=<file.png>: six levels with the peak finder's picks, the
// threshold trace with its halo, the frequency shown, and one trace dragged down.
TEST(Screenshot, AbrViewerWithPicks) {
    const char* out = std::getenv("ORVAN_SCREENSHOT");
    if (!out) GTEST_SKIP() << "set ORVAN_SCREENSHOT to a PNG path";
    const double period = 20.0;
    std::mt19937 rng(11);
    auto e = std::make_shared<state::ABRExperiment>("mouse_07.h5", Number(16), period);
    for (int level : {80, 70, 60, 50, 40, 30}) {
        e->add_waveform(std::make_shared<state::ABRWaveform>(Number(level), abr_trace(level, 80, 500, period, rng),
                                                            period, e));
    }
    const auto peaks = cabr::guess_abr_peaks(e);
    e->set_peaks(peaks);
    e->set_notches(cabr::guess_abr_notches(e, peaks));
    e->set_threshold_waveform(e->get_waveforms()[4], false);

    gui::ARBViewerWidget viewer;
    viewer.is_blinded = false;
    viewer.resize(900, 700);
    viewer.move(0, 0);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.set_experiment(e);
    viewer.reset_peak_widgets();
    EXPECT_EQ(viewer.peak_widgets.size(), 60u);

    // The 60 dB trace's handle dragged 25 px down; its markers stay where they were.
    gui::DraggableWidget* handle = viewer.drag_widgets[2];
    const QPoint g = handle->mapToGlobal(QPoint(5, 20));
    send_mouse(handle, QEvent::MouseButtonPress, g, Qt::LeftButton, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseMove, g + QPoint(0, 25), Qt::NoButton, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseButtonRelease, g + QPoint(0, 25), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(e->get_waveforms()[2]->offset, 25.0);

    QTest::qWait(300);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 900, 700);
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out)));
}
