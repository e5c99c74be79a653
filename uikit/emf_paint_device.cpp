// The metafile paint device.
#include "emf_paint_device.h"

#include <climits>
#include <cmath>
#include <numbers>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "emf_writer.h"

namespace {

constexpr int kDpi = 96;

// Rounds a device coordinate to the nearest whole unit of a record. NaN and infinities give 0, and
// other values are clamped to ±1e9 first so that the cast to int32_t cannot overflow. For example,
// 2.5 gives 3, -2.5 gives -3 (lround rounds halves away from zero), and 3e12 gives 1000000000.
int32_t toDevice(qreal v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::lround(std::clamp<qreal>(v, -1e9, 1e9)));
}

// toRgb turns a colour given as HSV, CMYK or another spec into red, green and blue for emfRgb. The
// alpha is dropped here; brushColor has already judged it.
EmfColor emfColor(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return emfRgb(rgb.red(), rgb.green(), rgb.blue());
}

// The one colour a brush paints with; false when it paints nothing.
bool brushColor(const QBrush& brush, QColor& out)
{
    // A gradient yields the stop at index size/2. With stops at 0, 0.5 and 1 that is index 1, the
    // middle one; with two stops it is index 1, the last. A texture yields its centre pixel, or
    // the brush colour when it has no image.
    switch (brush.style()) {
    case Qt::NoBrush:
        return false;
    case Qt::LinearGradientPattern:
    case Qt::RadialGradientPattern:
    case Qt::ConicalGradientPattern: {
        const QGradient* g = brush.gradient();
        if (!g || g->stops().isEmpty())
            return false;
        out = g->stops().at(g->stops().size() / 2).second; // the colour halfway
        break;
    }
    case Qt::TexturePattern: {
        const QImage texture = brush.textureImage();
        out = texture.isNull() ? brush.color() : texture.pixelColor(texture.width() / 2, texture.height() / 2);
        break;
    }
    default:
        out = brush.color();
        break;
    }
    // A fully transparent colour counts as painting nothing, so the caller writes a null pen or
    // brush instead.
    return out.alpha() > 0;
}

// The painter's state as records of the metafile. Coordinates come in the painter's units and are mapped
// by its transformation here (the engine claims every feature, so that the painter hands everything over
// rather than drawing it into images of its own).
class EmfPaintEngine : public QPaintEngine {
public:
    explicit EmfPaintEngine(EmfWriter& writer) : QPaintEngine(AllFeatures), w_(writer) {}

    // The device is kept for its DPI and font metrics in drawTextItem. begin and end both report
    // the writer's state, so QPainter::begin fails on a writer that is already in error.
    bool begin(QPaintDevice* device) override
    {
        device_ = device;
        return w_.ok();
    }
    bool end() override { return w_.ok(); }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override;
    void drawRects(const QRectF* rects, int count) override;
    void drawRects(const QRect* rects, int count) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawLines(const QLine* lines, int count) override;
    void drawPath(const QPainterPath& path) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr) override;
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags flags) override;

private:
    // A clip in device coordinates: a rectangle where it is one, else a path.
    struct Clip {
        // on says whether any clip applies; isRect chooses which of rect and path holds it.
        // operator== compares only the member in use, so two clips that are off are equal whatever
        // stale shape they keep.
        bool on = false;
        bool isRect = false;
        QRectF rect;
        QPainterPath path;
        bool operator==(const Clip& o) const
        {
            return on == o.on && isRect == o.isRect && (!on || (isRect ? rect == o.rect : path == o.path));
        }
    };

    // Applies the painter's transformation, then rounds to whole device units.
    EmfPoint map(const QPointF& p) const
    {
        const QPointF d = transform_.map(p);
        return {toDevice(d.x()), toDevice(d.y())};
    }
    std::vector<EmfPoint> map(const QPolygonF& polygon, bool mapped) const;
    bool usePen();
    bool useBrush();
    void changeClip(Clip next, Qt::ClipOperation op);
    void syncClip();

    EmfWriter& w_;
    QPaintDevice* device_ = nullptr;
    QPen pen_;
    QBrush brush_;
    QTransform transform_;
    bool smooth_ = false;
    bool clipEnabled_ = false;
    Clip clip_;    // the painter's clip
    Clip written_; // the clip the file has now
};

// mapped means the points are already in device coordinates (from a mapped path), so they are only
// rounded; otherwise the transformation is applied too.
std::vector<EmfPoint> EmfPaintEngine::map(const QPolygonF& polygon, bool mapped) const
{
    std::vector<EmfPoint> out;
    out.reserve(static_cast<size_t>(polygon.size()));
    for (const QPointF& p : polygon)
        out.push_back(mapped ? EmfPoint{toDevice(p.x()), toDevice(p.y())} : map(p));
    return out;
}

void EmfPaintEngine::updateState(const QPaintEngineState& state)
{
    const DirtyFlags f = state.state();
    // The transformation first: a clip that comes with it is given in its coordinates.
    if (f & DirtyTransform)
        transform_ = state.transform();
    if (f & DirtyPen)
        pen_ = state.pen();
    if (f & DirtyBrush)
        brush_ = state.brush();
    if (f & DirtyHints)
        smooth_ = state.renderHints().testFlag(QPainter::SmoothPixmapTransform);
    if (f & DirtyClipEnabled)
        clipEnabled_ = state.isClipEnabled();
    // Only translation and scaling keep a rectangle a rectangle. Under rotation or shear, mapRect
    // would give the bounding box, so the clip must stay a path.
    const bool axisAligned = transform_.type() <= QTransform::TxScale;
    if (f & DirtyClipRegion) {
        const QRegion region = state.clipRegion();
        Clip next;
        // A region of at most one rectangle becomes a rectangle clip. An empty region gives an
        // empty bounding rectangle, a clip through which nothing shows.
        if (region.rectCount() <= 1 && axisAligned) {
            next.isRect = true;
            next.rect = transform_.mapRect(QRectF(region.boundingRect()));
        } else {
            QPainterPath path;
            path.addRegion(region);
            next.path = transform_.map(path);
        }
        changeClip(next, state.clipOperation());
    }
    if (f & DirtyClipPath) {
        Clip next;
        next.path = transform_.map(state.clipPath());
        QPainterPath box;
        // The path counts as a rectangle only when it equals the path of its own bounding box,
        // e.g. a clip made with addRect and then scaled. Any curve or second subpath keeps it a
        // path.
        box.addRect(next.path.boundingRect());
        if (axisAligned && box == next.path) {
            next.isRect = true;
            next.rect = next.path.boundingRect();
        }
        changeClip(next, state.clipOperation());
    }
}

// Under IntersectClip, two rectangles intersect as rectangles; any other pair is intersected as
// paths, and the result stays a path even when its shape is rectangular.
void EmfPaintEngine::changeClip(Clip next, Qt::ClipOperation op)
{
    next.on = true;
    switch (op) {
    case Qt::NoClip:
        clip_ = Clip();
        break;
    case Qt::ReplaceClip:
        clip_ = next;
        break;
    case Qt::IntersectClip:
        if (!clip_.on) {
            clip_ = next;
        } else if (clip_.isRect && next.isRect) {
            clip_.rect = clip_.rect.intersected(next.rect);
        } else {
            QPainterPath a = clip_.path, b = next.path;
            if (clip_.isRect) {
                a = QPainterPath();
                a.addRect(clip_.rect);
            }
            if (next.isRect) {
                b = QPainterPath();
                b.addRect(next.rect);
            }
            clip_.isRect = false;
            clip_.path = a.intersected(b);
        }
        break;
    }
}

// The clip of the painter into the file before something is drawn (records only when it changed).
void EmfPaintEngine::syncClip()
{
    // A clip set while clipping is disabled is kept in clip_ but written as none. Comparing with
    // written_ keeps a record from being repeated before every drawing call.
    Clip now = clipEnabled_ && clip_.on ? clip_ : Clip();
    if (now == written_)
        return;
    written_ = now;
    if (!now.on) {
        w_.clearClip();
    } else if (now.isRect) {
        const QRectF& r = now.rect;
        // The corners go to the record as left, top, right and bottom. For example, QRectF(10, 20,
        // 30, 40) gives 10, 20, 40, 60.
        w_.setClipRect({toDevice(r.left()), toDevice(r.top()), toDevice(r.right()), toDevice(r.bottom())});
    } else {
        // The clip path is already in device coordinates, so its subpolygons are only rounded. The
        // writer's fill mode is set from the path's rule just before the polygons are written.
        std::vector<std::vector<EmfPoint>> polygons;
        for (const QPolygonF& p : now.path.toSubpathPolygons())
            polygons.push_back(map(p, true));
        w_.setFillWinding(now.path.fillRule() == Qt::WindingFill);
        w_.setClipPolygons(polygons);
    }
}

bool EmfPaintEngine::usePen()
{
    QColor color;
    // With no pen, a null pen is still written, so the next polygon gets no outline; false tells
    // the caller nothing will be stroked.
    if (pen_.style() == Qt::NoPen || !brushColor(pen_.brush(), color)) {
        w_.setPen({EmfPen::Null, 0, 0});
        return false;
    }
    EmfPen pen;
    pen.color = emfColor(color);
    switch (pen_.style()) {
    case Qt::DashLine:
    case Qt::CustomDashLine: pen.style = EmfPen::Dash; break;
    case Qt::DotLine: pen.style = EmfPen::Dot; break;
    case Qt::DashDotLine: pen.style = EmfPen::DashDot; break;
    case Qt::DashDotDotLine: pen.style = EmfPen::DashDotDot; break;
    default: pen.style = EmfPen::Solid; break;
    }
    // A cosmetic pen is one pixel whatever the transformation; another scales with it.
    const qreal scale = std::sqrt(std::fabs(transform_.determinant()));
    // The width scales with the square root of the determinant. For example, width 2 under a scale
    // of (3, 3) has determinant 9 and gives 6, and under (4, 1) it gives 4. Anything rounding
    // below 1, such as 0.3, becomes 1.
    const qreal width = pen_.isCosmetic() ? 1.0 : pen_.widthF() * scale;
    pen.width = std::max(1, toDevice(width));
    w_.setPen(pen);
    return true;
}

bool EmfPaintEngine::useBrush()
{
    QColor color;
    // As with the pen, a brush that paints nothing still writes its empty brush record, the one
    // flagged true with no colour, and returns false.
    if (!brushColor(brush_, color)) {
        w_.setBrush({true, 0});
        return false;
    }
    w_.setBrush({false, emfColor(color)});
    return true;
}

void EmfPaintEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode)
{
    // Fewer than two points draw nothing. In polyline mode only the pen matters; a polygon is
    // written when at least one of its pen and brush paints.
    if (count < 2)
        return;
    syncClip();
    std::vector<EmfPoint> list;
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        list.push_back(map(points[i]));
    if (mode == PolylineMode) {
        if (usePen())
            w_.polyline(list.data(), list.size());
        return;
    }
    const bool pen = usePen();
    const bool brush = useBrush();
    if (!pen && !brush)
        return;
    // The painter's mode picks the fill rule: winding, or odd-even for OddEvenMode and ConvexMode.
    w_.setFillWinding(mode == WindingMode);
    w_.polygon(list.data(), list.size());
}

void EmfPaintEngine::drawPolygon(const QPoint* points, int count, PolygonDrawMode mode)
{
    QPolygonF polygon;
    polygon.reserve(count);
    for (int i = 0; i < count; ++i)
        polygon.append(QPointF(points[i]));
    drawPolygon(polygon.constData(), count, mode);
}

// A rectangle is a polygon through its corners: filled it covers exactly its area, outlined its edges
// lie where the painter draws them (a device context's own rectangle would be a pixel smaller).
void EmfPaintEngine::drawRects(const QRectF* rects, int count)
{
    for (int i = 0; i < count; ++i) {
        const QRectF& r = rects[i];
        const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        drawPolygon(corners, 4, OddEvenMode);
    }
}

void EmfPaintEngine::drawRects(const QRect* rects, int count)
{
    // Each integer rectangle is converted and drawn as a four-corner polygon through the QRectF
    // overload.
    for (int i = 0; i < count; ++i) {
        const QRectF r(rects[i]);
        drawRects(&r, 1);
    }
}

// Every line goes into a single polyPolyline record. A line whose ends round to one point is
// dropped under a flat cap; otherwise it becomes a one-unit segment, e.g. (5,5)-(5,5) becomes
// (5,5)-(6,5).
void EmfPaintEngine::drawLines(const QLineF* lines, int count)
{
    if (count < 1)
        return;
    syncClip();
    if (!usePen())
        return;
    std::vector<std::vector<EmfPoint>> list;
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EmfPoint a = map(lines[i].p1()), b = map(lines[i].p2());
        if (a == b) {
            if (pen_.capStyle() == Qt::FlatCap)
                continue;
            b.x += 1; // a line of no length is a dot
        }
        list.push_back({a, b});
    }
    w_.polyPolyline(list);
}

void EmfPaintEngine::drawLines(const QLine* lines, int count)
{
    std::vector<QLineF> list;
    // A negative count reserves nothing here; the QLineF overload then returns at once because
    // count is below 1.
    list.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        list.emplace_back(lines[i]);
    drawLines(list.data(), count);
}

void EmfPaintEngine::drawPath(const QPainterPath& path)
{
    if (path.isEmpty())
        return;
    syncClip();
    std::vector<std::vector<EmfPoint>> polygons;
    // The transformation is applied to the whole path once; each subpath becomes a polygon that is
    // only rounded.
    for (const QPolygonF& p : path.toSubpathPolygons(transform_))
        polygons.push_back(map(p, true));
    // The fill is written with a null pen, and the outline follows as separate polylines, so an
    // open subpath is not closed by its stroke.
    if (useBrush()) {
        w_.setPen({EmfPen::Null, 0, 0});
        w_.setFillWinding(path.fillRule() == Qt::WindingFill);
        w_.polyPolygon(polygons);
    }
    if (usePen())
        w_.polyPolyline(polygons);
}

void EmfPaintEngine::drawTextItem(const QPointF& p, const QTextItem& item)
{
    QColor color;
    const QString text = item.text();
    if (text.isEmpty() || pen_.style() == Qt::NoPen || !brushColor(pen_.brush(), color))
        return;
    syncClip();
    const QFont font = item.font();
    // Each scale is the length of a transformed axis; for example, scale(2, 3) gives 2 and 3.
    const qreal scaleX = std::hypot(transform_.m11(), transform_.m12());
    const qreal scaleY = std::hypot(transform_.m21(), transform_.m22());
    // The height comes from the pixel size, or from points at the device's DPI: 9 points at 96 dpi
    // are 9 × 96 / 72 = 12 pixels.
    const qreal pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * device_->logicalDpiY() / 72.0;

    EmfFont f;
    f.face = QFontInfo(font).family().toStdString(); // the family drawn, after any substitution
    f.height = std::max(1, toDevice(pixels * scaleY));
    f.weight = font.weight();
    f.italic = font.italic();
    // Underline and strike-out lines are drawn by the painter itself.
    f.escapement = toDevice(-std::atan2(transform_.m12(), transform_.m11()) * 1800.0 / std::numbers::pi);

    // Advances of each UTF-16 unit (a pair's second unit gets none), scaled to the width laid out.
    const QFontMetricsF metrics(font, device_);
    // A surrogate pair's advance is measured on both units and stored on the first.
    std::vector<qreal> advance(static_cast<size_t>(text.size()), 0.0);
    qreal sum = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        advance[static_cast<size_t>(i)] = metrics.horizontalAdvance(text.mid(i, pair ? 2 : 1));
        sum += advance[static_cast<size_t>(i)];
        if (pair)
            ++i;
    }
    // The advances are stretched to the laid-out width; for example, advances 5 and 5 with item
    // width 12 and scaleX 1 give a factor of 1.2.
    const qreal factor = sum > 0 ? item.width() / sum * scaleX : scaleX;
    std::vector<int32_t> dx(advance.size());
    qreal at = 0;
    // Each dx is a difference of rounded running positions, so rounding does not accumulate. For
    // three advances of 3.4, the positions 3.4, 6.8 and 10.2 round to 3, 7 and 10, giving dx 3, 4
    // and 3.
    for (size_t i = 0; i < advance.size(); ++i) {
        const qreal next = at + advance[i] * factor;
        dx[i] = toDevice(next) - toDevice(at);
        at = next;
    }

    // The box runs from the ascent above the baseline to the descent below it. It is rounded
    // outward with floor and ceil, so it covers the glyphs.
    const QRectF box = transform_.mapRect(QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
    const EmfRect bounds{toDevice(std::floor(box.left())), toDevice(std::floor(box.top())),
                         toDevice(std::ceil(box.right())), toDevice(std::ceil(box.bottom()))};
    w_.setFont(f);
    w_.setTextColor(emfColor(color));
    // Baseline alignment matches p, which lies on the baseline.
    w_.setTextAlign(EmfWriter::AlignLeft | EmfWriter::AlignBaseline);
    w_.text(map(p), text.toStdU16String(), dx, &bounds);
}

void EmfPaintEngine::drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr)
{
    drawImage(r, pixmap.toImage(), sr, Qt::AutoColor);
}

// One bitmap record of the part of the image shown, 24 bits a pixel.
void EmfPaintEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags)
{
    // The source rectangle is clipped to the image; when nothing of it remains, nothing is drawn.
    // The image is copied only when just a part is shown.
    const QRect source = sr.toAlignedRect() & image.rect();
    if (source.isEmpty())
        return;
    syncClip();
    QImage part = source == image.rect() ? image : image.copy(source);
    if (part.hasAlphaChannel()) { // the format has no transparency: on white
        QImage flat(part.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, part);
        painter.end();
        part = flat;
    }
    // BGR888 stores three bytes a pixel, blue first, in rows of bytesPerLine. These rows go to the
    // writer unchanged.
    part = part.convertToFormat(QImage::Format_BGR888);
    if (part.isNull())
        return;
    const QRectF box = transform_.mapRect(r);
    const EmfRect dest{toDevice(box.left()), toDevice(box.top()), toDevice(box.right()), toDevice(box.bottom())};
    // The SmoothPixmapTransform hint decides whether the bitmap is stretched with halftoning.
    w_.setStretchHalftone(smooth_);
    w_.bitmap(dest, part.width(), part.height(), part.constBits(), static_cast<size_t>(part.bytesPerLine()));
}

} // namespace

// The writer is created first, because the engine holds a reference to it.
EmfPaintDevice::EmfPaintDevice(int width, int height, const QString& picture)
    : writer_(std::make_unique<EmfWriter>(width, height, "Ombrel", picture.toStdString())),
      engine_(std::make_unique<EmfPaintEngine>(*writer_))
{
}

EmfPaintDevice::~EmfPaintDevice() = default;

QPaintEngine* EmfPaintDevice::paintEngine() const
{
    return engine_.get();
}

// Metrics not listed here fall back to QPaintDevice. For example, a width of 960 pixels gives 960
// × 25.4 / 96 = 254 mm.
int EmfPaintDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return writer_->width();
    case PdmHeight: return writer_->height();
    case PdmWidthMM: return static_cast<int>(std::lround(writer_->width() * 25.4 / kDpi));
    case PdmHeightMM: return static_cast<int>(std::lround(writer_->height() * 25.4 / kDpi));
    case PdmNumColors: return INT_MAX;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return kDpi;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
    }
    return QPaintDevice::metric(metric);
}

int EmfPaintDevice::save(const std::string& path, std::string* error)
{
    return writer_->save(path, error);
}

int saveEmfFile(const std::string& path, int width, int height, const QString& picture,
                const std::function<void(QPainter&)>& paint, std::string* error)
{
    // A size outside 1 .. kMaxSide is refused with -2 before any device is made.
    if (width < 1 || height < 1 || width > EmfWriter::kMaxSide || height > EmfWriter::kMaxSide) {
        if (error)
            *error = "Cannot write the metafile \"" + path + "\": its size " + std::to_string(width) + " x " +
                     std::to_string(height) + " is outside 1 .. " + std::to_string(EmfWriter::kMaxSide) + " pixels.";
        return -2;
    }
    EmfPaintDevice device(width, height, picture);
    QPainter painter;
    // When begin fails, paint is not called, and save still runs and returns the writer's own
    // result.
    if (painter.begin(&device)) {
        paint(painter);
        painter.end();
    }
    return device.save(path, error);
}
