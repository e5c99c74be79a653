// The frame picture control.
#include "picture.h"

#include <cmath>
#include <cstdio>

#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include "color_palette.h"
#include "emf_paint_device.h"
#include "image_saving.h"
#include "mem_dc.h"
#include "message_box.h"

namespace {

// Keeps the model's pixels alive for as long as any QImage made over them lives.
void releaseBits(void* info)
{
    // info is the heap shared_ptr made in setImage. Deleting it drops this image's reference to
    // the pixels once the last QImage copy is gone.
    delete static_cast<std::shared_ptr<const uint8_t[]>*>(info);
}

// %.4g keeps at most four significant digits, so 12345.6 prints as "1.235e+04". The comma
// replacement gives a dot under a locale whose decimal separator is a comma.
QString levelText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    QString s = QString::fromLatin1(text);
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    return s;
}

} // namespace

CPicture::CPicture(QWidget* parent) : QWidget(parent)
{
    // Move events then arrive with no button held, so pixelHovered reports the pixel under a
    // hovering cursor.
    setMouseTracking(true);
    // paintAll covers every client pixel, with the face around the image and the image itself, so
    // Qt need not clear the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CPicture::~CPicture() = default;

// Caches the average character width and line height that calcLayout, the labels and the colour
// bar size themselves by. It is const because these are layout caches.
void CPicture::readFontMetrics() const
{
    const QFontMetrics fm = fontMetrics();
    charWidth_ = fm.averageCharWidth();
    charHeight_ = fm.height();
    fontMetricsValid_ = true;
}

// The QImage wraps the caller's bytes without copying them. They are read as 3-byte BGR pixels,
// stride bytes per row. Null bits or a non-positive size clear the picture. reset shows the whole
// image and drops the selection; without it the old zoom is kept.
void CPicture::setImage(int width, int height, std::shared_ptr<const uint8_t[]> bits, int stride, bool reset)
{
    // GUI use only: the widget must be touched from the thread it lives in.
    Q_ASSERT(QThread::currentThread() == thread());
    if (!fontMetricsValid_)
        readFontMetrics();
    if (bits && width > 0 && height > 0) {
        const uint8_t* data = bits.get();
        // The copied shared_ptr travels with the QImage and is freed by releaseBits, so the caller
        // may drop its own pointer at once.
        image_ = QImage(data, width, height, stride, QImage::Format_BGR888, releaseBits,
                        new std::shared_ptr<const uint8_t[]>(std::move(bits)));
        imageWidth_ = width;
        imageHeight_ = height;
    } else {
        image_ = QImage();
        imageWidth_ = imageHeight_ = 0;
    }
    if (reset)
        resetZoom();
    update();
}

// Only the pointer is kept; the palette must outlive its use by paintColorBar.
void CPicture::setColorPalette(const ColorPalette* palette)
{
    palette_ = palette;
    update();
}

void CPicture::setLevels(double min, double max)
{
    levelMin_ = min;
    // Equal levels are widened by 1 so the colour bar's five ticks differ. For example 5, 5 gives
    // 5, 5.25, 5.5, 5.75 and 6.
    levelMax_ = max == min ? max + 1 : max;
}

void CPicture::repaintNow()
{
    // repaint() paints at once, but only for a visible widget; a hidden one gets a deferred update
    // instead.
    if (isVisible())
        repaint();
    else
        update();
}

void CPicture::setZoomAndSelection(const PixelRect& zoom, const PixelRect& selection)
{
    zoom_ = zoom;
    selection_ = selection;
    update();
}

// Neither updates nor emits; setImage calls update() right after.
void CPicture::resetZoom()
{
    zoom_ = {0, 0, imageWidth_, imageHeight_};
    selection_ = {};
    selectionShown_ = false;
    dragging_ = false;
}

// Emits false with an empty rectangle, so listeners see that no selection remains.
void CPicture::clearSelection()
{
    selection_ = {};
    selectionShown_ = false;
    update();
    emit selectionChanged(false, selection_);
}

void CPicture::setLabels(const QString& xStart, const QString& xEnd, const QString& yStart, const QString& yEnd,
                         const QString& xName, const QString& yName)
{
    // paintLabels reads these slots by index: 0 and 1 are the x ends, 2 and 3 the y ends, 4 and 5
    // the axis names.
    labels_[0] = xStart;
    labels_[1] = xEnd;
    labels_[2] = yStart;
    labels_[3] = yEnd;
    labels_[4] = xName;
    labels_[5] = yName;
    update();
}

void CPicture::setInterpolate(bool on) { interpolate_ = on; update(); }
void CPicture::setShowGrid(bool on) { showGrid_ = on; update(); }
// These flags change the layout, so it is rebuilt at once; interpolation and grid only need a
// repaint.
void CPicture::setShowLabels(bool on) { showLabels_ = on; calcLayout(rect()); update(); }
void CPicture::setShowColorBar(bool on) { showColorBar_ = on; calcLayout(rect()); update(); }
void CPicture::setDrawBorder(bool on) { drawBorder_ = on; calcLayout(rect()); update(); }

// ---- layout and coordinates ----

QRect CPicture::imageArea() const
{
    ensureLayout();
    return QRect(imageRect_.left, imageRect_.top, imageRect_.width(), imageRect_.height());
}

void CPicture::ensureLayout() const
{
    // The layout is rebuilt lazily when the size has changed. While borderWidth_ is nonzero
    // (during an export) the export's layout is left alone. Non-screen layouts store (-1, -1),
    // which forces a rebuild at the next check.
    if (layoutSize_ != size() && borderWidth_ == 0)
        calcLayout(rect());
}

void CPicture::calcLayout(const QRect& rect) const
{
    if (!fontMetricsValid_)
        readFontMetrics();
    // Box right and bottom are one past the last pixel: left + width.
    Box r{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    const int b = borderWidth_;
    // Only a screen layout records its size, so ensureLayout can tell a screen layout from an
    // export layout.
    layoutSize_ = b == 0 && !exportStyle_ && rect == this->rect() ? rect.size() : QSize(-1, -1);
    if (b > 0) {
        // rect is the inside of the export border. With b = 8, a 100 x 100 rect gives client
        // 0..116 and frame 8..108 on both axes.
        clientRect_ = {r.left, r.top, r.right + 2 * b, r.bottom + 2 * b};
        frameRect_ = {r.left + b, r.top + b, r.right + b, r.bottom + b};
    } else {
        clientRect_ = r;
        frameRect_ = r;
    }
    if (showLabels_) {
        // The labels take four average characters plus 5 pixels on the left for the y values, and
        // one line plus 1 pixel at the bottom for the x values.
        frameRect_.left += 4 * charWidth_ + 5;
        frameRect_.bottom -= charHeight_ + 1;
    }
    if (showColorBar_) {
        const int previousBottom = frameRect_.bottom;
        // With charHeight 16, no labels and a frame bottom of 200, the frame bottom becomes 200 -
        // 8 - 32 - 1 = 159 and the bar spans 167..183. With labels, the bar is moved one label
        // line lower so it sits under the x labels.
        frameRect_.bottom -= charHeight_ / 2 + 2 * charHeight_ + 1;
        colorBarRect_.left = frameRect_.left;
        colorBarRect_.right = frameRect_.right;
        colorBarRect_.top = previousBottom + (showLabels_ ? charHeight_ + 1 : 0) - 2 * charHeight_ - 1;
        colorBarRect_.bottom = colorBarRect_.top + charHeight_;
    }
    imageRect_ = frameRect_;
    // The border line takes one pixel on each side of the frame.
    if (drawBorder_) {
        imageRect_.left += 1;
        imageRect_.top += 1;
        imageRect_.right -= 1;
        imageRect_.bottom -= 1;
    }
}

// Scales the offset inside the image area by zoom size over area size, truncates it, adds the zoom
// origin, and flips y because row 0 is at the bottom. For example, area left 10 and 200 wide with
// zoom x 50 and w 100: client x 110 gives trunc(0.5 * 100) = 50, so pixel 100. Points outside the
// area clamp to edge pixels.
bool CPicture::clientToPixel(const QPoint& p, int& x, int& y) const
{
    ensureLayout();
    const int w = imageRect_.width(), h = imageRect_.height();
    if (w <= 0 || h <= 0 || zoom_.w <= 0 || zoom_.h <= 0 || imageWidth_ <= 0 || imageHeight_ <= 0)
        return false;
    const double fx = std::trunc(double(zoom_.w) / w * (p.x() - imageRect_.left));
    const double fy = std::trunc(double(zoom_.h) / h * (p.y() - imageRect_.top));
    x = static_cast<int>(std::clamp(zoom_.x + fx, 0.0, double(imageWidth_ - 1)));
    y = static_cast<int>(std::clamp(zoom_.y + zoom_.h - 1 - fy, 0.0, double(imageHeight_ - 1)));
    return true;
}

bool CPicture::pixelToClient(int x, int y, QPoint& point) const
{
    if (zoom_.w <= 0 || zoom_.h <= 0)
        return false;
    // Gives the client point of the pixel's left and top edge. The ±1e6 clamp keeps the int
    // conversion in range for pixels far outside a deep zoom.
    const double px = imageRect_.left + double(x - zoom_.x) * imageRect_.width() / zoom_.w;
    const double py = imageRect_.top + double(zoom_.y + zoom_.h - 1 - y) * imageRect_.height() / zoom_.h;
    point = QPoint(static_cast<int>(std::clamp(px, -1e6, 1e6)), static_cast<int>(std::clamp(py, -1e6, 1e6)));
    return true;
}

// The client rectangle that a pixel rectangle covers on screen.
bool CPicture::selectionBox(const PixelRect& r, QRect& out) const
{
    if (zoom_.w <= 0 || zoom_.h <= 0 || r.w <= 0 || r.h <= 0)
        return false;
    const double sx = double(imageRect_.width()) / zoom_.w, sy = double(imageRect_.height()) / zoom_.h;
    auto clampPx = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
    const int left = clampPx(imageRect_.left + (r.x - zoom_.x) * sx);
    const int right = clampPx(imageRect_.left + (r.x + r.w - zoom_.x) * sx);
    // With zoom 0,0,10,10, a 100 x 100 area at 0,0 and r = 2,3,4,5: scale 10, left 20, right 60,
    // top (10 - 3 - 5) * 10 = 20, bottom 70.
    const int top = clampPx(imageRect_.top + (zoom_.y + zoom_.h - r.y - r.h) * sy);
    const int bottom = clampPx(imageRect_.top + (zoom_.y + zoom_.h - r.y) * sy);
    // A QRect from two points includes both corners, hence the one-past edges minus 1:
    // (20,20)-(59,69) in the example above.
    out = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    return true;
}

// ---- painting ----

void CPicture::paintEvent(QPaintEvent*)
{
    // Makes sure the layout matches the current size before painting.
    ensureLayout();
    QPainter p(this);
    paintAll(p, true);
}

// Shared by the screen (interactive) and by exports, where exportStyle_ gives a white face and
// black ink. Each step paints over the ones before it: face, image, border, labels, colour bar,
// grid, selection.
void CPicture::paintAll(QPainter& p, bool interactive)
{
    p.setFont(font());
    p.setBackgroundMode(Qt::TransparentMode);
    const QRect client(clientRect_.left, clientRect_.top, clientRect_.width(), clientRect_.height());
    const QColor face = exportStyle_ ? QColor(Qt::white) : palette().color(QPalette::Button);
    const QRect target(imageRect_.left, imageRect_.top, imageRect_.width(), imageRect_.height());
    const bool drawImage = !image_.isNull() && !target.isEmpty() && zoom_.w > 0 && zoom_.h > 0;
    // QRect bottom() and right() are inclusive, hence the +1 on the strips below and to the right
    // of the target.
    if (drawImage) { // the face around the image only: the image covers the rest
        p.fillRect(QRect(client.left(), client.top(), client.width(), target.top() - client.top()), face);
        p.fillRect(QRect(client.left(), target.bottom() + 1, client.width(), client.bottom() - target.bottom()), face);
        p.fillRect(QRect(client.left(), target.top(), target.left() - client.left(), target.height()), face);
        p.fillRect(QRect(target.right() + 1, target.top(), client.right() - target.right(), target.height()), face);
    } else {
        p.fillRect(client, face);
    }

    if (drawImage) {
        // Row 0 of the image is at the bottom; the pixels are stored top row first.
        const QRect source(zoom_.x, imageHeight_ - zoom_.y - zoom_.h, zoom_.w, zoom_.h);
        // Without interpolation, scaling is nearest-neighbour, so each pixel shows as a sharp
        // block.
        p.setRenderHint(QPainter::SmoothPixmapTransform, interpolate_);
        p.drawImage(target, image_, source);
    }

    // Dark top and left edges with light bottom and right edges give a sunken frame; exports draw
    // all four in black.
    if (drawBorder_ && frameRect_.width() > 1 && frameRect_.height() > 1) {
        const int l = frameRect_.left, t = frameRect_.top, r = frameRect_.right - 1, b = frameRect_.bottom - 1;
        const QColor dark = exportStyle_ ? QColor(Qt::black) : palette().color(QPalette::Dark);
        const QColor light = exportStyle_ ? QColor(Qt::black) : palette().color(QPalette::Light);
        p.setPen(dark);
        p.drawLine(l, t, r, t);
        p.drawLine(l, t, l, b);
        p.setPen(light);
        p.drawLine(l, b, r, b);
        p.drawLine(r, t, r, b);
    }
    if (showLabels_)
        paintLabels(p);
    if (showColorBar_)
        paintColorBar(p);
    if (showGrid_)
        paintGrid(p);

    // The selection, else the rubber band, inverting what is under it (interactive marks only).
    if (interactive) {
        QRect box;
        bool draw = false;
        if (selectionShown_)
            draw = selectionBox(selection_, box);
        else if (dragging_ && dragStart_ != dragEnd_) {
            box = QRect(dragStart_, dragEnd_).normalized();
            draw = true;
        }
        if (draw) {
            p.save();
            // The pen's colour is ignored under this mode: every covered pixel is inverted, so the
            // box shows on any image.
            p.setCompositionMode(QPainter::RasterOp_NotDestination);
            p.setPen(QPen(Qt::white, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(box);
            p.restore();
        }
    }
}

void CPicture::paintLabels(QPainter& p)
{
    // Label anchors: x start under the bottom-left corner, x end under the bottom-right, y end
    // beside the top-left, y start beside the bottom-left, and the x name centred below.
    const int L = frameRect_.left, T = frameRect_.top, R = frameRect_.right, B = frameRect_.bottom;
    const int big = 1 << 16;
    p.setPen(exportStyle_ ? QColor(Qt::black) : palette().color(QPalette::WindowText));
    // Each text is placed by the corner or edge the layout names; the rectangles only carry the alignment.
    p.drawText(QRect(L, B + 1, big, charHeight_), Qt::AlignLeft | Qt::AlignTop, labels_[0]);
    p.drawText(QRect(R - big, B + 1, big, charHeight_), Qt::AlignRight | Qt::AlignTop, labels_[1]);
    p.drawText(QRect(L - 2 - big, T, big, charHeight_), Qt::AlignRight | Qt::AlignTop, labels_[3]);
    p.drawText(QRect(L - 2 - big, B - charHeight_, big, charHeight_), Qt::AlignRight | Qt::AlignBottom, labels_[2]);
    p.drawText(QRect((L + R) / 2 - big / 2, B + 1, big, charHeight_), Qt::AlignHCenter | Qt::AlignTop, labels_[4]);
    const QFontMetrics fm(p.font());
    // The y name ends 4 pixels left of the frame, with its baseline at the frame's vertical
    // middle.
    p.drawText(L - 4 - fm.horizontalAdvance(labels_[5]), (T + B) / 2, labels_[5]);
}

void CPicture::paintColorBar(QPainter& p)
{
    const Box& bar = colorBarRect_;
    if (bar.width() <= 0 || bar.height() <= 0)
        return;
    const QRect barRect(bar.left, bar.top, bar.width(), bar.height());
    if (palette_ && palette_->colorCount() > 0) {
        // One row of colorCount pixels read straight from the palette's BGR bytes. It is stretched
        // across the bar without smoothing, so each colour is a sharp band.
        QImage row(palette_->bgr(), palette_->colorCount(), 1, 3 * ColorPalette::kEntries, QImage::Format_BGR888);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(barRect, row);
    } else {
        p.fillRect(barRect, Qt::black);
    }
    const QColor ink = exportStyle_ ? QColor(Qt::black) : palette().color(QPalette::WindowText);
    p.setPen(ink);
    const int base = bar.bottom;
    p.drawLine(bar.left, base, bar.right - 1, base);
    const int big = 1 << 16;
    // Five ticks at 0, 1/4, 1/2, 3/4 and the last column. The end labels are aligned inward so
    // they stay over the bar. For example, levels 0..100 on a bar at 10 and 200 wide give ticks at
    // 10, 60, 110, 160 and 209, labelled 0, 25, 50, 75 and 100.
    for (int k = 0; k <= 4; ++k) {
        const int x = k == 4 ? bar.right - 1 : bar.left + bar.width() * k / 4;
        p.drawLine(x, base, x, base + 3);
        const QString text = levelText(levelMin_ + k * (levelMax_ - levelMin_) / 4);
        const int top = base + 4;
        if (k == 0)
            p.drawText(QRect(x, top, big, charHeight_), Qt::AlignLeft | Qt::AlignTop, text);
        else if (k == 4)
            p.drawText(QRect(x - big + 1, top, big, charHeight_), Qt::AlignRight | Qt::AlignTop, text);
        else
            p.drawText(QRect(x - big / 2, top, big, charHeight_), Qt::AlignHCenter | Qt::AlignTop, text);
    }
}

void CPicture::paintGrid(QPainter& p)
{
    if (zoom_.w <= 0 || zoom_.h <= 0 || imageRect_.width() <= 0 || imageRect_.height() <= 0)
        return;
    const double sx = double(imageRect_.width()) / zoom_.w, sy = double(imageRect_.height()) / zoom_.h;
    p.setPen(QPen(Qt::black, 1));
    // Grid lines appear only when each pixel is at least 2 screen pixels wide. For example, a
    // 300-pixel area with zoom w 100 gives sx 3 and 99 lines at left + 3, + 6 … + 297.
    if (sx >= 2)
        for (int i = 1; i < zoom_.w; ++i) {
            const int x = imageRect_.left + static_cast<int>(i * sx);
            p.drawLine(x, imageRect_.top, x, imageRect_.bottom - 1);
        }
    if (sy >= 2)
        for (int i = 1; i < zoom_.h; ++i) {
            const int y = imageRect_.top + static_cast<int>(i * sy);
            p.drawLine(imageRect_.left, y, imageRect_.right - 1, y);
        }
}

// ---- mouse ----

PixelRect CPicture::dragRect() const
{
    // Both corners are mapped to pixels and the extent is inclusive. For example, (5,8) and (2,3)
    // give {2,3,4,6}. If either mapping fails the rectangle is empty.
    int x0, y0, x1, y1;
    if (!clientToPixel(dragStart_, x0, y0) || !clientToPixel(dragEnd_, x1, y1))
        return {};
    return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0) + 1, std::abs(y1 - y0) + 1};
}

void CPicture::mousePressEvent(QMouseEvent* event)
{
    ensureLayout();
    const QPoint pos = event->position().toPoint();
    // Presses on labels, colour bar or border (outside the frame) do nothing.
    if (!frameRect_.contains(pos))
        return;
    // Only a left press over an image starts anything. The rubber band also needs dragEnabled_.
    if (event->button() == Qt::LeftButton && !image_.isNull()) {
        if (selectionShown_) { // no longer shown; the rectangle stays as it was
            selectionShown_ = false;
            update();
            emit selectionChanged(true, selection_);
        }
        if (dragEnabled_) {
            dragging_ = true;
            dragStart_ = dragEnd_ = pos;
        }
    } else if (event->button() == Qt::RightButton) {
        int x, y;
        if (clientToPixel(pos, x, y))
            emit contextMenuRequested(pos, x, y);
    }
}

void CPicture::mouseMoveEvent(QMouseEvent* event)
{
    ensureLayout();
    const QPoint pos = event->position().toPoint();
    // The drag end follows the cursor even outside the frame, where clientToPixel clamps it to
    // edge pixels. Hover reports only inside the frame.
    if (dragging_) {
        dragEnd_ = pos;
        update();
    }
    int x, y;
    if (frameRect_.contains(pos) && clientToPixel(pos, x, y))
        emit pixelHovered(x, y);
}

void CPicture::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left release ends a drag.
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    dragEnd_ = event->position().toPoint();
    update();
    // A click without movement neither zooms nor selects.
    if (dragEnd_ == dragStart_)
        return;
    const PixelRect r = dragRect();
    if (r.w <= 0 || r.h <= 0)
        return; // no room for the image: no pixel, no signal
    // Ctrl+drag sets the selection; a plain drag zooms. zoomChanged carries true here and false
    // for the double-click reset to the whole image.
    if (event->modifiers() & Qt::ControlModifier) {
        selection_ = r;
        selectionShown_ = true;
        emit selectionChanged(true, selection_);
    } else {
        zoom_ = r;
        if (!noRepaintOnZoom_)
            repaint();
        emit zoomChanged(true, zoom_);
    }
}

void CPicture::mouseDoubleClickEvent(QMouseEvent* event)
{
    ensureLayout();
    if (event->button() != Qt::LeftButton || !frameRect_.contains(event->position().toPoint()))
        return;
    dragging_ = false;
    // Shows the whole image again; the selection rectangle is left unchanged.
    zoom_ = {0, 0, imageWidth_, imageHeight_};
    if (!noRepaintOnZoom_)
        repaint();
    emit zoomChanged(false, zoom_);
}

void CPicture::resizeEvent(QResizeEvent*)
{
    // Calling calcLayout on rect() also records the new size, so ensureLayout will not rebuild it
    // again.
    calcLayout(rect());
    update();
}

void CPicture::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // The metrics are read before the layout, which is sized by them.
        readFontMetrics();
        calcLayout(rect());
        update();
    }
    QWidget::changeEvent(event);
}

// ---- export ----

bool CPicture::exportSize(int sizeMode, int width, int height, QSize& size)
{
    const int b = borderWidth_;
    QSize want;
    // Modes: 0 gives one output pixel per zoomed pixel, 1 the image area as on screen, 2 an image
    // area of width x height, and 3 a whole picture of width x height including the border.
    switch (sizeMode) {
    case 0:
        want = QSize(zoom_.w, zoom_.h);
        break;
    case 1:
        if (screenImageSize_.isValid()) { // an export: measured with the screen's labels, bar and border
            want = screenImageSize_;
        } else {
            calcLayout(rect()); // the image area on screen
            want = QSize(imageRect_.width(), imageRect_.height());
        }
        break;
    case 2:
        want = QSize(width, height);
        break;
    case 3:
        if (width <= 2 * b || height <= 2 * b || width > kMaxExportSide || height > kMaxExportSide)
            return false;
        size = QSize(width, height);
        calcLayout(QRect(0, 0, width - 2 * b, height - 2 * b));
        return imageRect_.width() > 0 && imageRect_.height() > 0;
    default:
        return false;
    }
    if (want.width() <= 0 || want.height() <= 0 || want.width() > kMaxExportSide || want.height() > kMaxExportSide)
        return false;
    // Lay out a 100 x 100 picture, then widen it by what the image area lacks.
    calcLayout(QRect(0, 0, 100, 100));
    // The space around the image depends only on the font and flags, not on size, so one 100 x 100
    // trial finds it. With charWidth 7, charHeight 16, labels, bar, border and b = 8, the area is
    // 65 x 40; asking for 256 x 256 gives w 291, h 316 and size 307 x 332.
    const int w = 100 + want.width() - imageRect_.width(), h = 100 + want.height() - imageRect_.height();
    if (w <= 0 || h <= 0)
        return false;
    calcLayout(QRect(0, 0, w, h));
    size = QSize(w + 2 * b, h + 2 * b);
    return size.width() <= kMaxExportSide && size.height() <= kMaxExportSide && imageRect_.width() > 0 &&
           imageRect_.height() > 0;
}

template <typename Paint>
int CPicture::exportTo(int sizeMode, int width, int height, int flags, Paint paint)
{
    // Saves the screen flags, lays out and paints with the export's flags, then restores
    // everything. A size refusal returns -2 without painting.
    const bool labels = showLabels_, bar = showColorBar_, border = drawBorder_;
    const int borderWidth = borderWidth_;
    screenImageSize_ = imageArea().size(); // before the export's flags change the layout

    showLabels_ = flags & ExportLabels;
    showColorBar_ = flags & ExportColorBar;
    drawBorder_ = flags & ExportBorder;
    exportStyle_ = true;
    // A nonzero border also stops ensureLayout from swapping in the screen layout while the export
    // paints.
    borderWidth_ = 8;
    QSize size;
    const int result = exportSize(sizeMode, width, height, size) ? paint(size) : -2;
    showLabels_ = labels;
    showColorBar_ = bar;
    drawBorder_ = border;
    borderWidth_ = borderWidth;
    exportStyle_ = false;
    screenImageSize_ = QSize();
    // Exports overwrite the layout rectangles, so the screen layout is rebuilt.
    calcLayout(rect());
    return result;
}

int CPicture::saveBitmap(const char* path, int width, int height, int sizeMode, int flags)
{
    exportError_.clear();
    const int result = exportTo(sizeMode, width, height, flags, [&](const QSize& size) {
        // Paints the export off screen at its full size, then writes the result through
        // saveBitmapFile, which fills exportError_ on failure.
        CMemDC dc(nullptr, QRect(QPoint(0, 0), size));
        if (!dc.isActive()) {
            exportError_ = "Cannot write the image file \"" + std::string(path ? path : "") + "\": no memory for " +
                           std::to_string(size.width()) + " x " + std::to_string(size.height()) + " pixels.";
            return -1;
        }
        paintAll(dc, false);
        dc.end();
        return saveBitmapFile(path, dc.image(), &exportError_);
    });
    return noteSizeRefusal(result, path, width, height, sizeMode);
}

int CPicture::saveEmf(const char* path, int width, int height, int sizeMode, int flags)
{
    exportError_.clear();
    const int result = exportTo(sizeMode, width, height, flags, [&](const QSize& size) {
        // The EMF is painted by the same paintAll, without the interactive marks.
        return saveEmfFile(path ? path : "", size.width(), size.height(), QStringLiteral("Frame picture"),
                           [this](QPainter& p) { paintAll(p, false); }, &exportError_);
    });
    return noteSizeRefusal(result, path, width, height, sizeMode);
}

// An export refused for its size says which size.
int CPicture::noteSizeRefusal(int result, const char* path, int width, int height, int sizeMode)
{
    // saveBitmapFile also returns -2 with its own message, so this size message is written only
    // when exportError_ is still empty.
    if (result == -2 && exportError_.empty())
        exportError_ = "Cannot write the image file \"" + std::string(path ? path : "") + "\": size mode " +
                       std::to_string(sizeMode) + " with " + std::to_string(width) + " x " + std::to_string(height) +
                       " gives no picture of 1 .. " + std::to_string(kMaxExportSide) + " pixels a side.";
    return result;
}

void CPicture::showMessage(const std::string& text)
{
    // Shows text in a modal error box with an OK button.
    messageBox(this, QString::fromStdString(text), QString(), MSGBOX_OK | MSGBOX_ICONERROR);
}
