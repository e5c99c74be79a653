// The plot window.
#include "plot2d.h"

#include <cmath>

#include <QAbstractButton>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QThread>
#include <strings.h>

#include "emf_paint_device.h"
#include "image_encoders.h"
#include "image_saving.h"
#include "mem_dc.h"
#include "message_box.h"
#include "pluginfw/plugin_table.h"
#include "pluginfw/tvk_utils.h"

namespace {

// An address in the module that links this code: its file names the plug-in in the log.
const char kLogAnchor = 0;

// PlotColor keeps red in bits 0 to 7, green in bits 8 to 15 and blue in bits 16 to 23; any higher
// bits are dropped, so 0x0000FF becomes pure red.
QColor toQColor(PlotColor c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The 16 x 16 images of the tool bar: arrows and magnifiers over double arrows.
QIcon makeIcon(int id)
{
    // The transparent fill leaves only the strokes visible, so the icon sits on any button
    // background.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::black);
    // dir is a unit vector: the shaft runs from 11 pixels behind the tip to the head base 5 pixels
    // behind it, and the head is 7 pixels wide; for PanLeft, tip (2, 8) and dir (-1, 0) give a
    // shaft from (13, 8) to (7, 8).
    auto arrow = [&p](QPointF tip, QPointF dir) {
        const QPointF side(-dir.y(), dir.x());
        const QPointF base = tip - dir * 5;
        p.drawLine(tip - dir * 11, base);
        p.drawPolygon(QPolygonF({tip, base + side * 3.5, base - side * 3.5}));
    };
    // The lens is a white circle in the top-left 9 x 9 square with a handle to (12, 12); "+" and
    // "-" are drawn as strokes, any other mark as an 8-pixel bold letter, and the brush goes back
    // to black so the arrow heads drawn after it are filled.
    auto magnifier = [&p](const QString& mark) {
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1, 1, 9, 9));
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(QPointF(9, 9), QPointF(12, 12));
        p.setPen(QPen(Qt::black, 1.2));
        if (mark == "+" || mark == "-") {
            p.drawLine(QPointF(3.5, 5.5), QPointF(7.5, 5.5));
            if (mark == "+")
                p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 7.5));
        } else {
            QFont f;
            f.setPixelSize(8);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRectF(1, 1, 9, 9), Qt::AlignCenter, mark);
        }
        p.setBrush(Qt::black);
    };
    // The double arrow sits along the bottom edge for the x axis and along the right edge for the
    // y axis, under or beside the lens.
    auto doubleArrow = [&p](bool horizontal) {
        p.setPen(QPen(Qt::black, 1));
        if (horizontal) {
            p.drawLine(QPointF(4, 14), QPointF(15, 14));
            p.drawPolygon(QPolygonF({QPointF(3, 14), QPointF(6, 12), QPointF(6, 16)}));
            p.drawPolygon(QPolygonF({QPointF(16, 14), QPointF(13, 12), QPointF(13, 16)}));
        } else {
            p.drawLine(QPointF(14, 1), QPointF(14, 12));
            p.drawPolygon(QPolygonF({QPointF(14, 0), QPointF(12, 3), QPointF(16, 3)}));
            p.drawPolygon(QPolygonF({QPointF(14, 13), QPointF(12, 10), QPointF(16, 10)}));
        }
    };
    // Any id outside the ten tool-bar commands gets an empty, transparent icon.
    switch (id) {
    case Plot2D::PanLeft: arrow({2, 8}, {-1, 0}); break;
    case Plot2D::PanRight: arrow({14, 8}, {1, 0}); break;
    case Plot2D::PanDown: arrow({8, 14}, {0, 1}); break;
    case Plot2D::PanUp: arrow({8, 2}, {0, -1}); break;
    case Plot2D::ZoomInX: magnifier("+"); doubleArrow(true); break;
    case Plot2D::ZoomOutX: magnifier("-"); doubleArrow(true); break;
    case Plot2D::AutoScaleX: magnifier("A"); doubleArrow(true); break;
    case Plot2D::ZoomInY: magnifier("+"); doubleArrow(false); break;
    case Plot2D::ZoomOutY: magnifier("-"); doubleArrow(false); break;
    case Plot2D::AutoScaleY: magnifier("A"); doubleArrow(false); break;
    default: break;
    }
    return QIcon(pm);
}

// Keeps a temporary change of yMax for one drawing.
struct RestoreValue {
    double& ref;
    double saved;
    ~RestoreValue() { ref = saved; }
};

} // namespace

Plot2D::Plot2D(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills the tool-bar strip itself and render fills the area below, so Qt need not
    // clear the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    createToolbar();
}

Plot2D::~Plot2D() = default;

void Plot2D::createToolbar()
{
    // The ten ids PanLeft..AutoScaleY are consecutive, so button n belongs to id PanLeft + n;
    // toolButton and layoutToolbar rely on that index.
    for (int n = 0; n < 10; ++n) {
        const int id = PanLeft + n;
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("plotButton%1").arg(id));
        b->setIcon(makeIcon(id));
        b->setIconSize(QSize(16, 16));
        b->setFocusPolicy(Qt::TabFocus);
        // Only the two auto-scale buttons keep a checked state, starting from the model's flags;
        // the others are flat push buttons.
        if (id == AutoScaleX || id == AutoScaleY) {
            b->setCheckable(true);
            b->setChecked(id == AutoScaleX ? autoScaleX : autoScaleY);
        } else {
            b->setFlat(true);
        }
        // Clicks take the same route as menu items, through runCommand, which also decides whether
        // changedByUser is sent.
        connect(b, &QAbstractButton::clicked, this, [this, id] { runCommand(id); });
        buttons_[static_cast<size_t>(n)] = b;
    }
    layoutToolbar();
}

QAbstractButton* Plot2D::toolButton(int id) const
{
    // Menu commands and unknown ids have no button and get null.
    if (id < PanLeft || id > AutoScaleY)
        return nullptr;
    return buttons_[static_cast<size_t>(id - PanLeft)];
}

void Plot2D::layoutToolbar()
{
    // Buttons are placed from the right edge leftwards, button 9 first, one pixel apart; a cleared
    // bit in buttonMask hides its button and it takes no space: width 400, buttonWidth 20 and bits
    // 9 and 8 set put AutoScaleY at x 380 and ZoomOutY at x 359.
    int x = width() - buttonWidth;
    for (int n = 9; n >= 0; --n) {
        QAbstractButton* b = buttons_[static_cast<size_t>(n)];
        if (buttonMask & (1 << n)) {
            b->setGeometry(x, 0, buttonWidth, toolbarHeight);
            b->raise();
            b->show();
            x -= buttonWidth + 1;
        } else {
            b->hide();
        }
    }
}

// Called by the model when its auto-scale flag is set; the blocker keeps the button's own signals
// silent while its check mark follows the model.
void Plot2D::autoScaleChanged(bool xAxis, bool on)
{
    if (QAbstractButton* b = toolButton(xAxis ? AutoScaleX : AutoScaleY)) {
        const QSignalBlocker block(b);
        b->setChecked(on);
    }
}

void Plot2D::redraw()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!autoRedraw)
        return;
    // Only the area below the tool bar is painted again, and the height never goes below zero when
    // the widget is shorter than the bar.
    const QRect below(0, toolbarHeight, width(), std::max(0, height() - toolbarHeight));
    // A visible widget paints at once, so points added in a loop show up; a hidden one only queues
    // an update.
    if (isVisible())
        repaint(below);
    else
        update(below);
}

void Plot2D::runCommand(int id)
{
    // applied stays true for the auto-scale toggles, so they always notify; a pan or zoom that
    // refuses an unusable range returns false and no signal goes out.
    bool applied = true;
    int what = -1;
    switch (id) {
    case PanLeft: applied = panHorizontally(-1); what = XRangeChanged; break;
    case PanRight: applied = panHorizontally(1); what = XRangeChanged; break;
    case PanDown: applied = panVertically(-1); what = YRangeChanged; break;
    case PanUp: applied = panVertically(1); what = YRangeChanged; break;
    case ZoomInX: applied = zoomInX(); what = XRangeChanged; break;
    case ZoomOutX: applied = zoomOutX(); what = XRangeChanged; break;
    case ZoomInY: applied = zoomInY(); what = YRangeChanged; break;
    case ZoomOutY: applied = zoomOutY(); what = YRangeChanged; break;
    case AutoScaleX:
        // The click has already flipped the button, so its checked state is the new setting.
        setAutoScaleX(toolButton(AutoScaleX)->isChecked());
        what = XAutoScaleToggled;
        break;
    case AutoScaleY:
        setAutoScaleY(toolButton(AutoScaleY)->isChecked());
        what = YAutoScaleToggled;
        break;
    case StylePoints:
    case StyleHistograms:
    case StyleAutoHistograms:
    case StyleLines:
        // The four style commands are consecutive, so the offset is the style number: StyleLines
        // gives 3; it becomes the default for later series and is applied to all present ones.
        defaultStyle = id - StylePoints;
        setSeriesStyle(defaultStyle);
        return;
    // Menu commands return early and never emit changedByUser.
    case ToggleGrid:
        showGrid = !showGrid;
        redraw();
        return;
    case SaveImage:
        onSaveImage();
        return;
    default:
        return;
    }
    if (applied)
        emit changedByUser(what);
}

QMenu* Plot2D::createContextMenu()
{
    // With no menu bits set there is no menu, and a right click does nothing.
    if (!menuFlags)
        return nullptr;
    auto* menu = new QMenu(this);
    const struct {
        int bit;
        int id;
        const char* text;
    } items[] = {
        {MenuPoints, StylePoints, "Points"},
        {MenuHistograms, StyleHistograms, "Histograms"},
        {MenuAutoHistograms, StyleAutoHistograms, "Histograms (auto-width)"},
        {MenuLines, StyleLines, "Lines"},
        {MenuGrid, ToggleGrid, "Show Grid"},
        {MenuSave, SaveImage, "Save image"},
    };
    for (const auto& item : items) {
        // Only the items whose bit is set in menuFlags appear, in the table's order, with a
        // separator before saving.
        if (!(menuFlags & item.bit))
            continue;
        if (item.id == SaveImage)
            menu->addSeparator();
        QAction* a = menu->addAction(QString::fromLatin1(item.text));
        a->setData(item.id);
        // Only the current style and, when shown, the grid item carry a check mark; the others are
        // plain actions.
        if (item.id == StylePoints + defaultStyle || (item.id == ToggleGrid && showGrid)) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        const int id = item.id;
        connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
    }
    return menu;
}

void Plot2D::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton)
        return;
    QMenu* menu = createContextMenu();
    if (!menu)
        return;
    // The menu is created on every right click; deleting it on close keeps menus from piling up
    // under the window, since popup does not wait for a choice.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPosition().toPoint());
}

void Plot2D::onSaveImage()
{
    QString path;
    // A nonzero result leaves without saving or a message.
    if (getSaveImagePath(this, path) != 0)
        return;
    // The dialog's choice is always exported at 400 x 300 pixels.
    if (saveImage(path.toLocal8Bit().constData(), 400, 300) == 0)
        return;
    // The file and the reason go to the log and under the message.
    std::string text = "Saving of image file failed.";
    if (!exportError_.empty())
        text += "\n" + exportError_;
    // The log gets the same text as the message, under the name of the module that holds
    // kLogAnchor; without a plug-in table or log function only the message box appears.
    const _MgrFuncTable* table = pluginTable();
    if (table && table->mgrLogMsg)
        table->mgrLogMsg(pluginNameOf(&kLogAnchor).c_str(), "%s", 0, text.c_str());
    messageBox(this, QString::fromStdString(text), QString(), MSGBOX_OK | MSGBOX_ICONERROR);
}

void Plot2D::resizeEvent(QResizeEvent*)
{
    // The buttons are anchored to the right edge, so every width change moves them.
    layoutToolbar();
    update();
}

void Plot2D::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor background = toQColor(backgroundColor);
    // The strip behind the tool-bar buttons gets the background; std::min keeps the fill inside a
    // widget shorter than the bar.
    p.fillRect(QRect(0, 0, width(), std::min(height(), toolbarHeight)), background);
    const QRect area(0, toolbarHeight, width(), height() - toolbarHeight);
    if (area.height() <= 0)
        return;
    // render gets a rectangle starting at 0, 0 with the size of the area below the bar; nothing is
    // drawn when dc is not active.
    CStackMemDC dc(&p, area);
    if (dc.isActive())
        render(dc, QRect(0, 0, area.width(), area.height()));
}

void Plot2D::updateFonts(const QPaintDevice* device)
{
    // fontSize is in tenths of a point: 90 gives 9 pt, and with a ratio of 0.7 the small font used
    // for exponents is trunc(63) / 10 = 6.3 pt, never below 1 pt.
    labelFont_ = QFont(QString::fromStdString(fontFace));
    labelFont_.setPointSizeF(fontSize / 10.0);
    smallFont_ = labelFont_;
    smallFont_.setPointSizeF(std::max(1.0, std::trunc(fontSize * smallFontRatio) / 10.0));
    // The metrics are taken on the device being drawn on, so label widths match the screen, a
    // bitmap or a metafile; render calls this first every time.
    labelMetrics_ = std::make_unique<QFontMetricsF>(labelFont_, const_cast<QPaintDevice*>(device));
    // digitWidth is the average advance of one digit, measured over ten zeros.
    digitWidth = labelMetrics_->horizontalAdvance(QStringLiteral("0000000000")) / 10.0;
    lineHeight = labelMetrics_->height();
}

double Plot2D::labelTextWidth(const std::string& text) const
{
    // Before the first drawing there are no metrics, and the model's estimate of characters times
    // digitWidth is used.
    if (!labelMetrics_)
        return Plot2DModel::labelTextWidth(text);
    return labelMetrics_->horizontalAdvance(QString::fromStdString(text));
}

void Plot2D::render(QPainter& p, const QRect& rect)
{
    updateFonts(p.device());
    p.save();
    p.fillRect(rect, toQColor(backgroundColor));
    // QRect's width and height become the right and bottom of a PlotRect, which the model shrinks
    // by its margins.
    PlotRect r = plotArea({rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()});
    // A flat y range is widened by one for this drawing only; RestoreValue's destructor puts yMax
    // back on every return.
    RestoreValue keep{yMax, yMax};
    if (yMin == yMax)
        yMax += 1;
    // The negated comparison also turns away NaN ends; then only the background is drawn.
    if (!(xMin < xMax) || yMin > yMax || !layoutAxes(r)) {
        p.restore();
        return;
    }
    p.setBackgroundMode(Qt::TransparentMode);
    drawAxes(p);
    const PlotRect& pr = plotRect;
    // The clip starts one pixel right of the y axis, so series never paint over the axis line.
    p.setClipRect(QRect(pr.left + 1, pr.top, pr.width() - 1, pr.height()));
    if (pr.height() > 0)
        drawSeries(p);
    p.setClipping(false);
    // Grid lines and tick marks come after clipping ends, on top of the series.
    drawGridOrTicks(p);
    p.restore();
}

void Plot2D::drawAxes(QPainter& p)
{
    if (!showXAxis && !showYAxis)
        return;
    const PlotRect& r = plotRect;
    p.setPen(QPen(toQColor(axisColor), axisWidth));
    p.setFont(labelFont_);
    // Text boxes 65536 pixels wide let the alignment place labels without cutting or wrapping
    // them.
    const int big = 1 << 16;
    const int lh = static_cast<int>(lineHeight);
    // The power of ten is written as "10" with the exponent in the small font half a line higher,
    // right after it.
    auto exponent = [&](int x, int y, double scale) {
        p.setFont(labelFont_);
        const QString ten = QStringLiteral("10");
        p.drawText(QRect(x, y, big, lh), Qt::AlignLeft | Qt::AlignTop, ten);
        const int right = x + QFontMetrics(labelFont_, p.device()).horizontalAdvance(ten);
        p.setFont(smallFont_);
        p.drawText(QRect(right, y - lh / 2, big, lh), Qt::AlignLeft | Qt::AlignTop,
                   QString::number(labelExponent(scale)));
        p.setFont(labelFont_);
    };
    if (showXAxis) {
        p.drawLine(r.left, r.bottom, r.right, r.bottom);
        if ((showXLabels || showGrid) && xTickStep > 0) {
            // X labels are centred on their ticks, labelGapY lines below the axis; a label shows
            // tick / xLabelScale, so tick 5000 with scale 1000 reads "5".
            const int top = r.bottom + static_cast<int>(labelGapY * lineHeight);
            for (double t : xTicks()) {
                double x;
                if (!mapX(t, x))
                    continue;
                p.drawText(QRect(int(x) - big / 2, top, big, lh), Qt::AlignHCenter | Qt::AlignTop,
                           QString::fromStdString(tickLabel(t, xLabelScale)));
            }
            // With a label scale other than 1 the power of ten goes past the right end of the x
            // axis.
            if (xLabelScale != 1)
                exponent(r.right + static_cast<int>(xLabelExtra * digitWidth / 2),
                         r.bottom + static_cast<int>(yLabelExtra * lineHeight / 2), xLabelScale);
        }
    }
    if (showYAxis) {
        p.drawLine(r.left, r.bottom, r.left, r.top);
        if ((showYLabels || showGrid) && yTickStep > 0) {
            // Y labels are right-aligned to end labelGapX digit widths left of the axis and
            // centred on the tick's height.
            const int right = r.left - static_cast<int>(labelGapX * digitWidth);
            for (double t : yTicks()) {
                double y;
                if (!mapY(t, y))
                    continue;
                p.drawText(QRect(right - big, int(y) - static_cast<int>(0.5 * lineHeight), big, lh),
                           Qt::AlignRight | Qt::AlignTop, QString::fromStdString(tickLabel(t, yLabelScale)));
            }
            if (yLabelScale != 1)
                exponent(r.left + static_cast<int>(xLabelExtra * digitWidth / 2),
                         r.top - static_cast<int>(yLabelExtra * lineHeight), yLabelScale);
        }
    }
}

void Plot2D::drawSeries(QPainter& p)
{
    // The pixel row of value 0 is the base of histogram bars; it may lie outside the plot, where
    // the clip cuts the bar.
    double zeroY = 0;
    mapY(0, zeroY);
    for (const auto& g : graphs) {
        if (!g->visible)
            continue;
        for (const auto& s : g->series) {
            if (s->points.empty())
                continue;
            const QColor color = toQColor(s->color);
            // size / 2 is an integer division: size 3 centres a point square with an offset of 1.
            const int size = std::max(1, s->size);
            switch (s->style) {
            case Plot2DSeries::Points:
                for (const Plot2DPoint& pt : s->points) {
                    double x, y;
                    if (mapX(pt.x, x) && mapY(pt.y, y))
                        p.fillRect(QRectF(x - size / 2, y - size / 2, size, size), color);
                }
                break;
            case Plot2DSeries::Histogram:
                for (const Plot2DPoint& pt : s->points) {
                    double x, y;
                    if (mapX(pt.x, x) && mapY(pt.y, y))
                        p.fillRect(QRectF(QPointF(x - size / 2, std::min(y, zeroY)),
                                          QPointF(x - size / 2 + size, std::max(y, zeroY))),
                                   color);
                }
                break;
            case Plot2DSeries::AutoWidthHistogram:
                // A bin runs from point i - 1 to point i with the height of point i - 1; the last
                // point only ends the bin before it.
                for (size_t i = 1; i < s->points.size(); ++i) {
                    double x0, x1, y;
                    if (!mapX(s->points[i - 1].x, x0) || !mapX(s->points[i].x, x1) || !mapY(s->points[i - 1].y, y))
                        continue;
                    // The bar is one pixel narrower than the gap between the x positions, but
                    // never narrower than size: positions 100 and 110 with size 1 give 9.
                    const double w = std::max<double>(size, std::fabs(x1 - x0) - 1);
                    // A bar of a bin inside the x range stays inside the plot: the bins at its ends (the
                    // counts at the lowest and the highest level) would otherwise lie on the axis or be cut
                    // off at the right edge.
                    const double from = s->points[i - 1].x;
                    if (from >= xMin && from < xMax) {
                        const PlotRect& pr = plotRect;
                        x0 = std::max<double>(pr.left + 1, std::min<double>(x0, pr.right - w));
                    }
                    // A bin that holds anything keeps at least one pixel of height beside a far larger one.
                    double top = std::min(y, zeroY), bottom = std::max(y, zeroY);
                    // This keeps the bar's direction: positive values grow up from zero, negative
                    // ones down.
                    if (s->points[i - 1].y > 0 && bottom - top < 1)
                        top = bottom - 1; // up from the zero line
                    else if (s->points[i - 1].y < 0 && bottom - top < 1)
                        bottom = top + 1;
                    p.fillRect(QRectF(QPointF(x0, top), QPointF(x0 + w, bottom)), color);
                }
                break;
            default: { // lines
                QPolygonF line;
                line.reserve(static_cast<qsizetype>(s->points.size()));
                // Points that cannot be mapped are left out, so the line joins their neighbours
                // directly.
                for (const Plot2DPoint& pt : s->points) {
                    double x, y;
                    if (mapX(pt.x, x) && mapY(pt.y, y))
                        line.append(QPointF(x, y));
                }
                p.setPen(QPen(color, size, Qt::SolidLine));
                p.drawPolyline(line);
                break;
            }
            }
        }
    }
}

void Plot2D::drawGridOrTicks(QPainter& p)
{
    const PlotRect& r = plotRect;
    // The grid replaces the tick marks: dotted grey lines across the whole plot at each tick, and
    // then nothing more.
    if (showGrid) {
        p.setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine));
        for (double t : xTicks()) {
            double x;
            if (mapX(t, x))
                p.drawLine(QPointF(x, r.bottom), QPointF(x, r.top));
        }
        for (double t : yTicks()) {
            double y;
            if (mapY(t, y))
                p.drawLine(QPointF(r.left, y), QPointF(r.right, y));
        }
        return;
    }
    p.setPen(QPen(toQColor(axisColor), axisWidth));
    // tickLength is in lines, rounded to whole pixels: 0.5 with 16-pixel lines gives 8; the marks
    // point into the plot.
    const int len = static_cast<int>(tickLength * lineHeight + 0.5);
    if (showXLabels)
        for (double t : xTicks()) {
            double x;
            if (mapX(t, x))
                p.drawLine(QPointF(x, r.bottom), QPointF(x, r.bottom - len));
        }
    if (showYLabels)
        for (double t : yTicks()) {
            double y;
            if (mapY(t, y))
                p.drawLine(QPointF(r.left, y), QPointF(r.left + len, y));
        }
}

// ---- export ----

int Plot2D::saveImage(const char* path, int width, int height)
{
    exportError_.clear();
    // A nonzero result takes the metafile or text path; only zero goes on to the bitmap.
    if (hasImageEncoder(path) != 0) {
        const char* ext = getFileExtension(path);
        if (ext && strcasecmp(ext, "emf") == 0)
            return saveEmf(path, width, height);
        return saveText(path, &exportError_);
    }
    // The size is checked before any pixels are allocated.
    if (!exportSizeFits(path, width, height))
        return -2;
    CMemDC dc(nullptr, QRect(0, 0, width, height));
    if (!dc.isActive()) {
        exportError_ = "Cannot write the image file \"" + std::string(path) + "\": no memory for " +
                       std::to_string(width) + " x " + std::to_string(height) + " pixels.";
        return -1;
    }
    render(dc, QRect(0, 0, width, height));
    // Painting ends before the image is read, so the file holds the whole drawing.
    dc.end();
    return saveBitmapFile(path, dc.image(), &exportError_);
}

int Plot2D::saveEmf(const char* path, int width, int height)
{
    exportError_.clear();
    if (!exportSizeFits(path, width, height))
        return -2;
    // A null path is passed on as an empty one; saveEmfFile calls the lambda with a painter on the
    // metafile.
    return saveEmfFile(path ? path : "", width, height, QStringLiteral("Plot"),
                       [&](QPainter& p) { render(p, QRect(0, 0, width, height)); }, &exportError_);
}

bool Plot2D::exportSizeFits(const char* path, int width, int height)
{
    // Each side must be 1 .. kMaxExportSide: 20000 x 300 fails with -2 and a message naming the
    // size.
    if (width > 0 && height > 0 && width <= kMaxExportSide && height <= kMaxExportSide)
        return true;
    exportError_ = "Cannot write the image file \"" + std::string(path ? path : "") + "\": its size " +
                   std::to_string(width) + " x " + std::to_string(height) + " is outside 1 .. " +
                   std::to_string(kMaxExportSide) + " pixels.";
    return false;
}
