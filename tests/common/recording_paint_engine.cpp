#include "common/recording_paint_engine.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QTextItem>

namespace orvan::test {

RecordingPaintEngine::RecordingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

bool RecordingPaintEngine::begin(QPaintDevice*) {
    ++begins;
    pen_ = QPen();
    brush_ = QBrush();
    font_ = QFont();
    transform_ = QTransform();
    hints_ = {};
    return true;
}

bool RecordingPaintEngine::end() {
    ++ends;
    return true;
}

void RecordingPaintEngine::updateState(const QPaintEngineState& state) {
    const auto dirty = state.state();
    if (dirty & DirtyPen) pen_ = state.pen();
    if (dirty & DirtyBrush) brush_ = state.brush();
    if (dirty & DirtyFont) font_ = state.font();
    if (dirty & DirtyTransform) transform_ = state.transform();
    if (dirty & DirtyHints) hints_ = state.renderHints();
}

RecordedOp RecordingPaintEngine::start(RecordedOp::Kind kind) const {
    RecordedOp op;
    op.kind = kind;
    op.pen = pen_;
    op.brush = brush_;
    op.font = font_;
    op.transform = transform_;
    op.hints = hints_;
    return op;
}

void RecordingPaintEngine::drawPath(const QPainterPath& path) {
    RecordedOp op = start(RecordedOp::Kind::Path);
    op.points.reserve(static_cast<std::size_t>(path.elementCount()));
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        op.points.push_back(transform_.map(QPointF(e.x, e.y)));
        op.elements.push_back(e.type);
    }
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawLines(const QLineF* lines, int count) {
    RecordedOp op = start(RecordedOp::Kind::Lines);
    for (int i = 0; i < count; ++i) {
        op.points.push_back(transform_.map(lines[i].p1()));
        op.points.push_back(transform_.map(lines[i].p2()));
    }
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawRects(const QRectF* rects, int count) {
    RecordedOp op = start(RecordedOp::Kind::Rects);
    for (int i = 0; i < count; ++i) op.rects.push_back(transform_.mapRect(rects[i]));
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawPoints(const QPointF* points, int count) {
    RecordedOp op = start(RecordedOp::Kind::Points);
    for (int i = 0; i < count; ++i) op.points.push_back(transform_.map(points[i]));
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode) {
    RecordedOp op = start(RecordedOp::Kind::Polygon);
    for (int i = 0; i < count; ++i) op.points.push_back(transform_.map(points[i]));
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawEllipse(const QRectF& rect) {
    RecordedOp op = start(RecordedOp::Kind::Ellipse);
    op.rects.push_back(transform_.mapRect(rect));
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawTextItem(const QPointF& p, const QTextItem& item) {
    RecordedOp op = start(RecordedOp::Kind::Text);
    op.text = item.text();
    op.font = item.font();
    op.text_flags = static_cast<int>(item.renderFlags());
    op.origin = transform_.map(p);
    const QFontMetricsF fm(item.font());
    op.rects.push_back(QRectF(op.origin.x(), op.origin.y() - fm.ascent(), item.width(), fm.ascent() + fm.descent()));
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) {
    RecordedOp op = start(RecordedOp::Kind::Pixmap);
    op.rects.push_back(transform_.mapRect(r));
    ops.push_back(std::move(op));
}

void RecordingPaintEngine::drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) {
    RecordedOp op = start(RecordedOp::Kind::Image);
    op.rects.push_back(transform_.mapRect(r));
    ops.push_back(std::move(op));
}

RecordingPaintDevice::RecordingPaintDevice(int width, int height)
    : width_(width), height_(height), engine_(std::make_unique<RecordingPaintEngine>()) {}

RecordingPaintDevice::~RecordingPaintDevice() = default;

std::vector<RecordedOp> RecordingPaintDevice::of_kind(RecordedOp::Kind kind) const {
    std::vector<RecordedOp> out;
    for (const auto& op : engine_->ops)
        if (op.kind == kind) out.push_back(op);
    return out;
}

int RecordingPaintDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
        case PdmWidth: return width_;
        case PdmHeight: return height_;
        case PdmWidthMM: return width_ * 254 / 960;
        case PdmHeightMM: return height_ * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
    }
}

}  // namespace orvan::test
