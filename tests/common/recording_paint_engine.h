#pragma once
// A paint device whose engine records what QPainter sends it (pens, brushes, path points,
// lines, rectangles, texts, render flags) instead of rasterising, so painting code can be
// checked by its drawing calls rather than by pixels.

#include <QBrush>
#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <memory>
#include <vector>

namespace orvan::test {

// One drawing call as the engine received it. Points and rectangles are in device
// coordinates (the painter's transform applied).
struct RecordedOp {
    enum class Kind { Path, Lines, Points, Polygon, Rects, Ellipse, Text, Pixmap, Image };

    Kind kind = Kind::Path;
    QPen pen;
    QBrush brush;
    QFont font;
    QTransform transform;
    QPainter::RenderHints hints;
    // Path: every element's point, with its type in elements; Lines: two points per
    // line; Points, Polygon: the points in order.
    std::vector<QPointF> points;
    std::vector<QPainterPath::ElementType> elements;
    // Rects: every rectangle; Ellipse, Pixmap, Image: the target; Text: the text's
    // extent from the font's metrics (left at the origin, ascent above the baseline).
    std::vector<QRectF> rects;
    QString text;
    QPointF origin;       // Text: the baseline origin
    int text_flags = 0;   // Text: QTextItem::RenderFlags
};

class RecordingPaintEngine : public QPaintEngine {
public:
    RecordingPaintEngine();

    bool begin(QPaintDevice* device) override;
    bool end() override;
    void updateState(const QPaintEngineState& state) override;
    void drawPath(const QPainterPath& path) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawRects(const QRectF* rects, int count) override;
    void drawPoints(const QPointF* points, int count) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawEllipse(const QRectF& rect) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override;
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                   Qt::ImageConversionFlags flags = Qt::AutoColor) override;
    Type type() const override { return QPaintEngine::User; }

    std::vector<RecordedOp> ops;
    int begins = 0;
    int ends = 0;

private:
    RecordedOp start(RecordedOp::Kind kind) const;

    QPen pen_;
    QBrush brush_;
    QFont font_;
    QTransform transform_;
    QPainter::RenderHints hints_;
};

class RecordingPaintDevice : public QPaintDevice {
public:
    RecordingPaintDevice(int width, int height);
    ~RecordingPaintDevice() override;

    QPaintEngine* paintEngine() const override { return engine_.get(); }
    const std::vector<RecordedOp>& ops() const { return engine_->ops; }
    void clear() { engine_->ops.clear(); }
    RecordingPaintEngine& engine() const { return *engine_; }

    // The recorded operations of one kind, in order.
    std::vector<RecordedOp> of_kind(RecordedOp::Kind kind) const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    int width_;
    int height_;
    std::unique_ptr<RecordingPaintEngine> engine_;
};

}  // namespace orvan::test
