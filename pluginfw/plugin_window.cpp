#include "plugin_window.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMargins>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "platform/ini.h"
#include "uikit/message_box.h"

namespace {

// Closed windows whose deferred deletion has not run yet (GUI thread only).
std::vector<QPointer<CPluginDlg>>& pendingWindows()
{
    static std::vector<QPointer<CPluginDlg>> windows;
    return windows;
}

std::vector<ScreenArea> screenAreas()
{
    std::vector<ScreenArea> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->availableGeometry();
        areas.push_back({r.x(), r.y(), r.x() + r.width(), r.y() + r.height()});
    }
    return areas;
}

// The frame around w's client area as the window system reports it now (none until the window manager
// has framed the window).
QMargins frameMarginsOf(const QWidget* w)
{
    const QRect frame = w->frameGeometry();
    const QRect geo = w->geometry();
    return {geo.left() - frame.left(), geo.top() - frame.top(), frame.right() - geo.right(),
            frame.bottom() - geo.bottom()};
}

// An outer rectangle given to a window whose frame was not known yet: its client was given the whole size, and
// the frame that the window manager adds later would come on top of it (a window that grows by its frame at
// every opening). Until the window shows normal with its frame known, the rectangle given stands for the
// window's placement; then the client is resized so that the outer size is the one given. Ends without a change
// when something else resized the window meanwhile.
class PendingOuterRect : public QObject {
public:
    static constexpr const char* kName = "ombrelPendingOuterRect";

    PendingOuterRect(QWidget* w, QRect outer) : QObject(w), window_(w), outer_(outer), client_(w->size())
    {
        setObjectName(QLatin1String(kName));
        w->installEventFilter(this);
    }
    // The outer rectangle w waits for, if any.
    static PendingOuterRect* of(const QWidget* w)
    {
        PendingOuterRect* p = w->findChild<PendingOuterRect*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
        return p && !p->done_ ? p : nullptr;
    }
    QRect outer() const { return outer_; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && !done_)
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
            case QEvent::ActivationChange:
                apply();
                break;
            default:
                break;
            }
        return false;
    }

    void finish()
    {
        done_ = true; // deleted later: it may be in the middle of its own event filter
        window_->removeEventFilter(this);
        deleteLater();
    }

private:
    void apply()
    {
        if (window_->size() != client_) { // resized by the user or the program: that size stands
            finish();
            return;
        }
        if (!isShownNormal(window_))
            return;
        const QMargins m = frameMarginsOf(window_);
        if (m.isNull()) { // no frame yet (or a desktop without a window manager): where it is on the screen
            outer_.moveTopLeft(window_->frameGeometry().topLeft());
            return;
        }
        finish();
        window_->resize(outer_.width() - m.left() - m.right(), outer_.height() - m.top() - m.bottom());
    }

    QWidget* window_;
    QRect outer_;  // the outer rectangle the window is to have
    QSize client_; // the client size set for it while the frame was unknown
    bool done_ = false;
};

} // namespace

WindowPlacement currentPlacement(const QWidget* w)
{
    const QMargins m = frameMarginsOf(w);
    const QRect normal = (w->isMaximized() || w->isMinimized()) && w->normalGeometry().isValid() ? w->normalGeometry()
                                                                                                 : w->geometry();
    WindowPlacement p;
    p.showCmd = w->isMinimized() ? SW_SHOWMINIMIZED : w->isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    p.left = normal.x() - m.left();
    p.top = normal.y() - m.top();
    p.right = normal.x() + normal.width() + m.right();
    p.bottom = normal.y() + normal.height() + m.bottom();
    // A rectangle that waits for the frame is the window's: what was given is what is kept.
    if (const PendingOuterRect* pending = PendingOuterRect::of(w)) {
        const QRect r = pending->outer();
        p.left = r.left();
        p.top = r.top();
        p.right = r.left() + r.width();
        p.bottom = r.top() + r.height();
    }
    return p;
}

WindowPlacement placeWindow(QWidget* w, const WindowPlacement& placement, PlacementForm form)
{
    if (PendingOuterRect* pending = PendingOuterRect::of(w)) // a new placement replaces one waiting for the frame
        pending->finish();
    QSize minimum = w->minimumSize();
    if (minimum.isEmpty())
        minimum = minimum.expandedTo(w->minimumSizeHint());
    const std::vector<ScreenArea> screens = screenAreas();
    WindowPlacement p = fitToScreens(placement, screens.data(), screens.size(), minimum.width(), minimum.height());
    if (w->isMaximized() || w->isMinimized())
        w->showNormal();
    // move takes the outer corner; resize the client size, without the frame as far as it is known.
    w->move(p.left, p.top);
    if (form == PlacementForm::MoveAndSize) {
        const QMargins m = frameMarginsOf(w);
        const QSize outer(p.right - p.left, p.bottom - p.top);
        const QSize client(outer.width() - m.left() - m.right(), outer.height() - m.top() - m.bottom());
        if (client != w->size())
            w->resize(client);
        const bool frameKnown = isShownNormal(w) && !m.isNull();
        if (!frameKnown && !w->windowFlags().testFlag(Qt::FramelessWindowHint))
            new PendingOuterRect(w, QRect(QPoint(p.left, p.top), outer));
    } else {
        const WindowPlacement current = currentPlacement(w);
        p.right = p.left + (current.right - current.left);
        p.bottom = p.top + (current.bottom - current.top);
    }
    if (w->isVisible() && (p.showCmd == SW_SHOWMINIMIZED || p.showCmd == SW_SHOWMAXIMIZED))
        p.showCmd == SW_SHOWMINIMIZED ? w->showMinimized() : w->showMaximized();
    return p;
}

void keepWindowOnScreen(QWidget* w)
{
    // The frame of a new window is known only once it is shown: its outer rectangle is fitted again.
    if (w->isMaximized() || w->isMinimized())
        return;
    const WindowPlacement current = currentPlacement(w);
    const std::vector<ScreenArea> screens = screenAreas();
    const WindowPlacement fitted = fitToScreens(current, screens.data(), screens.size(), 0, 0);
    if (fitted.left != current.left || fitted.top != current.top)
        w->move(fitted.left, fitted.top);
}

bool isShownNormal(const QWidget* w)
{
    return w && w->isVisible() && !w->isMinimized() && !w->isMaximized();
}

void bringToFront(QWidget* w)
{
    // Where the platform keeps a stacking order; a headless one has none (and says so for each raise).
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        w->raise();
    w->activateWindow();
}

bool cascadePosition(const QWidget* newWindow, int dev, QPoint& topLeft)
{
    std::vector<const QWidget*> others; // open windows of the device, their outer corners known
    const QWidget* anchor = nullptr;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w == newWindow || !w->isVisible() || w->isMinimized())
            continue;
        bool tagged = false;
        if (w->property(kDeviceProperty).toInt(&tagged) != dev || !tagged)
            continue;
        others.push_back(w);
        if (w->property(kControlWindowProperty).toBool())
            anchor = w;
        else if (!anchor)
            anchor = w;
    }
    if (!anchor)
        return false;
    // One step shows the title bar of the window below; without a window frame a fixed step.
    const int step = std::max(anchor->geometry().top() - anchor->frameGeometry().top(), 24);
    const QPoint origin = anchor->frameGeometry().topLeft();
    for (int k = 1; k <= 64; ++k) {
        const QPoint candidate = origin + QPoint(k * step, k * step);
        const bool taken = std::any_of(others.begin(), others.end(), [&](const QWidget* w) {
            return (w->frameGeometry().topLeft() - candidate).manhattanLength() < step;
        });
        if (!taken) {
            topLeft = candidate;
            return true;
        }
    }
    topLeft = origin + QPoint(step, step);
    return true;
}

bool isGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void assertGuiThread([[maybe_unused]] const char* where)
{
    Q_ASSERT_X(isGuiThread(), where, "widgets touched off the GUI thread");
}

void runOnGuiThread(QObject* context, std::function<void()> fn)
{
    if (isGuiThread())
        fn();
    else if (context)
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

int callOnGuiThread(QObject* context, std::function<int()> fn, std::chrono::milliseconds startBound,
                    int abandonedResult)
{
    // A job runOnGuiThread cannot queue, or whose receiver goes first, is destroyed unrun: abandoned at once.
    const GuiDispatch dispatch{isGuiThread,
                               [context](std::function<void()> job) { runOnGuiThread(context, std::move(job)); }};
    return callAndWait(dispatch, std::move(fn), startBound, abandonedResult);
}

PluginWindowHolder::PluginWindowHolder(std::string toolName) : toolName_(std::move(toolName)) {}

PluginWindowHolder::~PluginWindowHolder()
{
    if (dlg_) {
        CPluginDlg* d = dlg_;
        dlg_ = nullptr;
        d->setOwner(nullptr);
        delete d;
    }
}

std::string PluginWindowHolder::title() const
{
    CritSecGuard guard(lock);
    return title_;
}

void PluginWindowHolder::setWindowTitle(const std::string& title)
{
    CritSecGuard guard(lock);
    title_ = title;
    if (dlg_ && isGuiThread())
        dlg_->setWindowTitle(QString::fromStdString(title_));
}

int PluginWindowHolder::showWindow(int nCmdShow)
{
    if (isGuiThread())
        return showOnGuiThread(nCmdShow);
    // The GUI thread takes the lock to make the window: waiting for it while holding the lock would never end.
    if (lock.isOwnedByCurrentThread())
        return -1;
    return callOnGuiThread(QCoreApplication::instance(), [this, nCmdShow] { return showOnGuiThread(nCmdShow); });
}

int PluginWindowHolder::showOnGuiThread(int nCmdShow)
{
    assertGuiThread("PluginWindowHolder::showWindow");
    CritSecGuard guard(lock);
    bool created = false;
    if (!dlg_) {
        CPluginDlg* d = nullptr;
        try {
            d = createDialog();
        } catch (const std::bad_alloc&) {
            d = nullptr;
        }
        if (!d) {
            messageBox(nullptr, QStringLiteral("Memory allocation error."), QString(), MSGBOX_OK);
            return -1;
        }
        d->setOwner(this);
        d->setProperty(kDeviceProperty, windowDevice());
        dlg_ = d;
        pendingShowCmd_ = SW_SHOW;
        placementStored_ = false;
        if (!d->Create()) {
            // A window that could not be made is not kept: the next call tries again.
            dlg_ = nullptr;
            d->setOwner(nullptr);
            delete d;
            return -1;
        }
        d->setWindowTitle(QString::fromStdString(title_));
        created = true;
    }
    int state = nCmdShow;
    // A new window shown in its current state (autostart, a rebuilt window) takes the show state of its
    // placement, never hidden (readWindowPlacement sees to that). One the user asks for is shown, normal or
    // maximised: a minimised window would seem not to open where there is no task bar.
    if (created && nCmdShow == SW_SHOW)
        state = pendingShowCmd_;
    else if (created && nCmdShow == SW_SHOWNORMAL && pendingShowCmd_ == SW_SHOWMAXIMIZED)
        state = SW_SHOWMAXIMIZED;
    // A new window without a stored position does not open over the windows of its device.
    QPoint corner;
    if (created && !placementStored_ && windowDevice() >= 0 && cascadePosition(dlg_, windowDevice(), corner))
        dlg_->move(corner);
    switch (state) {
    case SW_HIDE:
        dlg_->hide();
        return 0;
    case SW_SHOWMINIMIZED:
        dlg_->showMinimized();
        return 0;
    case SW_SHOWMAXIMIZED:
        dlg_->showMaximized();
        break;
    case SW_SHOW:
        if (!created) {
            dlg_->show();
            break;
        }
        [[fallthrough]];
    default:
        dlg_->showNormal();
        break;
    }
    if (created)
        keepWindowOnScreen(dlg_);
    // To the front, with the focus (a window already open may lie under others).
    bringToFront(dlg_);

    return 0;
}

void PluginWindowHolder::closeWindow(bool force)
{
    CritSecGuard guard(lock);
    if (!dlg_)
        return;
    assertGuiThread("PluginWindowHolder::closeWindow");
    if (!force && keepOnClose()) {
        dlg_->hide();
        return;
    }
    closing_ = true;
    writeWindowPos(placementSaveFile());
    destroyWindow();
    closing_ = false;
}

void PluginWindowHolder::destroyWindow()
{
    CPluginDlg* d = dlg_;
    dlg_ = nullptr;
    d->setOwner(nullptr);
    d->hide();
    // One of the dialog's own handlers may be what closes it: the object goes once that has returned.
    pendingWindows().emplace_back(d);
    d->deleteLater();
}

void PluginWindowHolder::deletePendingWindows()
{
    std::vector<QPointer<CPluginDlg>> windows;
    windows.swap(pendingWindows());
    for (QPointer<CPluginDlg>& w : windows)
        delete w.data();
}

void PluginWindowHolder::loadWindowPos(PlacementForm form)
{
    readWindowPos(placementLoadFile(), form);
}

void PluginWindowHolder::readWindowPos(const std::string& iniFile, PlacementForm form)
{
    CritSecGuard guard(lock);
    if (!dlg_)
        return;
    assertGuiThread("PluginWindowHolder::readWindowPos");
    const std::string section = placementSection(toolName_);
    const auto stored = [&](const char* key) {
        return plat::getProfileInt(section.c_str(), key, INT_MIN, iniFile.c_str()) != INT_MIN;
    };
    placementStored_ = stored("Left") && stored("Top");
    // Without a stored size the window keeps its own: its frameless size is not an outer size to hold.
    if (!stored("Right") || !stored("Bottom"))
        form = PlacementForm::MoveOnly;
    const WindowPlacement p = readWindowPlacement(iniFile, toolName_, currentPlacement(dlg_), form);
    pendingShowCmd_ = placeWindow(dlg_, p, form).showCmd;
}

void PluginWindowHolder::writeWindowPos(const std::string& iniFile)
{
    CritSecGuard guard(lock);
    if (!dlg_ || iniFile.empty())
        return;
    assertGuiThread("PluginWindowHolder::writeWindowPos");
    writeWindowPlacement(iniFile, toolName_, currentPlacement(dlg_)); // a failed write is not the user's concern here
}

bool PluginWindowHolder::postToWindow(QEvent* event)
{
    if (!event)
        return false;
    if (closing_.load()) {
        delete event;
        return false;
    }
    CritSecGuard guard(lock);
    if (closing_.load() || !dlg_) {
        delete event;
        return false;
    }
    QCoreApplication::postEvent(dlg_, event);
    return true;
}
