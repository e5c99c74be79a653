// Resizable dialog base.
#include "resizeable_dlg.h"

#include <new>

#include <QMouseEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QThread>

#include "enter_key_rule.h"
#include "message_box.h"

namespace {

// Converts a Qt rectangle into the layout arithmetic's rectangle from its origin and size.
LayoutRect toLayoutRect(const QRect& r)
{
    return LayoutRect::fromSize(r.x(), r.y(), r.width(), r.height());
}

// A vertical bar is dragged sideways, so it gets the horizontal sizing cursor; a horizontal bar
// gets the vertical one.
Qt::CursorShape sizingCursor(const Splitter& s)
{
    return s.vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

} // namespace

CResizeableDlg::CResizeableDlg(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    installEnterKeyRule(this);
}

CResizeableDlg::~CResizeableDlg() = default;

bool CResizeableDlg::OnInitDialog()
{
    // A second call, such as the one from the first show after the derived dialog already called
    // it, returns at once, so initialClient_ keeps its first size and initLayout never registers
    // controls twice.
    if (initialised_)
        return true;
    initialised_ = true;
    // Growth in layoutItems is measured against this size, so it must match the state in which
    // initLayout records each control's initialRect.
    initialClient_ = rect();
    initLayout();
    return true;
}

DlgItemLayout* CResizeableDlg::addDlgItem(QWidget* control, int anchorFlags)
{
    // Only descendants are taken, because initialRect is read from geometry() in the parent's
    // coordinates and later written back the same way.
    if (!control || control == this || !isAncestorOf(control))
        return nullptr;
    try {
        // If allocation throws, nothing has been appended (push_back leaves the vector unchanged
        // on failure), so items_.back() below is always the new entry.
        auto entry = std::make_unique<DlgItemLayout>();
        entry->item = control;
        entry->anchorFlags = anchorFlags;
        entry->initialRect = toLayoutRect(control->geometry());
        items_.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        messageBox(this, QStringLiteral("Memory allocation error!"));
        return nullptr;
    }
    return items_.back().get();
}

Splitter* CResizeableDlg::addSplitter(const QRect& rect, bool vertical, int followFlags)
{
    try {
        splitters_.push_back(std::make_unique<Splitter>(toLayoutRect(rect), followFlags, vertical));
    } catch (const std::bad_alloc&) {
        messageBox(this, QStringLiteral("Memory allocation error!"));
        return nullptr;
    }
    // Without mouse tracking, move events would arrive only while a button is held, and the cursor
    // could not change on hover.
    setMouseTracking(true); // the sizing cursor shows while the mouse passes over a splitter
    return splitters_.back().get();
}

SplitterBound CResizeableDlg::windowBound(QWidget* window, int side)
{
    SplitterBound bound;
    bound.side = side;
    // The QPointer turns null when the window is destroyed, so the stored lambda, called later,
    // returns nullopt and no longer bounds the splitter.
    QPointer<QWidget> guarded(window);
    bound.windowRect = [guarded]() -> std::optional<LayoutRect> {
        if (!guarded)
            return std::nullopt;
        // adjusted(6, 6, -6, -6) shrinks each side by 6: a 400x300 client becomes 388x288 at (6,
        // 6).
        if (guarded->isWindow())
            return toLayoutRect(guarded->rect().adjusted(6, 6, -6, -6));
        return toLayoutRect(guarded->geometry());
    };
    return bound;
}

void CResizeableDlg::layoutItems(int cx, int cy)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!initialised_)
        return;
    // Growth since initialisation: from 400x300 to 500x280 gives dx = 100 and dy = -20, which may
    // be negative.
    int dx = cx - initialClient_.width();
    int dy = cy - initialClient_.height();
    // Splitters are moved first, so the controls placed after them use this size's splitter
    // positions.
    for (auto& s : splitters_)
        followDialogSize(*s, dx, dy);

    // One repaint for all controls instead of one per move.
    bool wasEnabled = updatesEnabled();
    setUpdatesEnabled(false);
    for (auto& entry : items_) {
        // A control destroyed since registration has a null QPointer and is left out.
        if (!entry->item)
            continue;
        LayoutRect r = placeLayoutItem(entry->initialRect, entry->anchorFlags, dx, dy, entry->anchors);
        entry->item->setGeometry(r.left, r.top, r.width(), r.height());
    }
    // Restores the previous state instead of forcing true, so a caller that had turned updates off
    // keeps them off.
    setUpdatesEnabled(wasEnabled);
}

void CResizeableDlg::OnSize(bool minimized, int cx, int cy)
{
    // Minimized windows report a degenerate size, and laying out for it would squeeze every
    // control.
    if (!minimized)
        layoutItems(cx, cy);
}

void CResizeableDlg::OnLButtonDown(const QPoint& point)
{
    // The first bar under the point starts the drag, so at most one splitter is dragging at a
    // time.
    for (auto& s : splitters_) {
        if (s->rect.contains(point.x(), point.y())) {
            setCursor(sizingCursor(*s));
            s->dragging = true;
            return;
        }
    }
}

void CResizeableDlg::OnMouseMove(const QPoint& point)
{
    bool overSplitter = false;
    for (auto& s : splitters_) {
        if (s->rect.contains(point.x(), point.y())) {
            setCursor(sizingCursor(*s));
            overSplitter = true;
        }
        // A drag keeps following the mouse even after it leaves the bar; the return skips the
        // cursor reset below.
        if (s->dragging) {
            s->moveTo(point.x(), point.y());
            layoutItems(width(), height());
            return;
        }
    }
    if (!overSplitter)
        unsetCursor();
}

void CResizeableDlg::OnLButtonUp()
{
    for (auto& s : splitters_) {
        if (s->dragging) {
            s->dragging = false;
            unsetCursor();
            return;
        }
    }
}

void CResizeableDlg::showEvent(QShowEvent* event)
{
    // Only shows requested by the program trigger initialisation; spontaneous ones come from the
    // window system, for example on restore.
    if (!event->spontaneous())
        OnInitDialog();
    QDialog::showEvent(event);
}

void CResizeableDlg::resizeEvent(QResizeEvent* event)
{
    // The base handler runs first, then the controls are placed for the new client size.
    QDialog::resizeEvent(event);
    OnSize(isMinimized(), event->size().width(), event->size().height());
}

void CResizeableDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    QDialog::mousePressEvent(event);
}

void CResizeableDlg::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->position().toPoint());
    QDialog::mouseMoveEvent(event);
}

void CResizeableDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp();
    QDialog::mouseReleaseEvent(event);
}
