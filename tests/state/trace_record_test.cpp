// The ABR data model: ordering, filters, thresholds, display fields and drawing.

#include <gtest/gtest.h>

#include <QPainter>
#include <memory>

#include "common/recording_paint_engine.h"
#include "orvan/state/trace_record.h"

using namespace orvan;
using namespace orvan::state;

TEST(TraceRecord, Smoke) {
    auto e = std::make_shared<ABRExperiment>("a.h5", Number(8000), 10.0);
    auto w = std::make_shared<ABRWaveform>(Number(70), std::vector<double>(101, 1.0), 10.0, e);
    e->add_waveform(w);
    test::RecordingPaintDevice dev(500, 500);
    QPainter p(&dev);
    w->draw(p, 0, 250);
    p.end();
    EXPECT_FALSE(dev.ops().empty());
}
