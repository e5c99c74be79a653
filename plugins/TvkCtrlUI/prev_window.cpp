/*
 * Builds and runs a preview window. The window shows one frame, either from a bound device or as a
 * picture sized up front, and offers level, range, histogram, statistics, color-map, filter-chain,
 * service-frame and pixel-configuration controls. Control handlers write `settings_`, pass changes
 * to `model_` (the frame data) and `view_` (levels, histogram, statistics), then the `show*`
 * methods copy `view_`'s results back into the widgets while `updating_` is set. Every slot runs
 * through `guardedSlot`, so a `std::exception` is reported instead of leaving the Qt event loop.
 * `PrevWindowHost` queues calls from other threads onto the GUI thread, and those calls are
 * dropped once the window is gone. `installPreviewWindows` registers the factory that `create`
 * serves.
 */
#include "prev_window.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "pix_crit_dlg.h"
#include "prev_settings_dlg.h"
#include "platform/fault.h"
#include "platform/text_copy.h"
#include "pluginfw/plugin_window.h"
#include "uikit/chain_combo.h"
#include "uikit/image_saving.h"
#include "uikit/message_box.h"
#include "uikit/picture.h"
#include "uikit/plot2d.h"
#include "uikit/smart_edit.h"

namespace {

// Size of the buffer that `reportUnhandled` fills; `snprintf` cuts longer text to 511 characters
// plus the terminator.
constexpr size_t kReportSize = 512;
// Milliseconds handed to `editDevicePixCfg` by the two threshold commands, together with
// `kPixCfgBusyThresholdText`.
constexpr unsigned kThresholdLockMs = 500;
// `setSize` also uses `kInitialHeight` as the lowest height it resizes the window to.
constexpr int kInitialWidth = 780, kInitialHeight = 636; // the client area the controls are placed in
// Row order matters. `showCursor` writes the first two rows (the position and the hovered pixel's
// value), and `showStatistics` writes every row from the third one on.
const char* const kStatNames[] = {"[X,Y]:", "Count:", "Min:", "Max:", "Total:", "Mean:", "Std. dev.:"};
// Indexed by service slot, from 0 up to `kServiceFrameCount`, in `buildMenus`; the array needs at
// least that many entries. `&` marks each item's mnemonic letter.
const char* const kServiceNames[] = {"&Mask Bits", "&Test Bits", "TH&L Adj.", "TH&H Adj.", "M&ode"};
// The index of each entry is the mode passed to `setMaxAutoUpdateMode`; `buildMenus` and
// `updateMenus` loop over exactly six of them.
const char* const kUpdateNames[] = {"1 per Second", "2 per Second", "5 per Second", "10 per Second",
                                    "20 per Second", "Unlimited"};
// Indexed by the mode value, 0 to 3, in the "Set Mode" submenu of the pixel menu, which has a
// count of 4.
const char* const kModeNames[] = {"Tarvik", "Time over Threshold", "Sarnet 1-hit", "Sarnet"};

// Formats one integer with a format that must expect a long long (`%lld` or `%llu`). The
// `uint32_t` ids and `int` frame numbers that callers pass are widened by the parameter. Output
// longer than 255 characters is cut.
std::string formatted(const char* fmt, long long value)
{
    char text[256];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The controls of the preview, placed by pixel in parent (rows 22 pixels high, push buttons 24).
QLabel* addLabel(QWidget* parent, const char* text, int x, int y, int w)
{
    // Rows are 22 pixels high throughout the window; only push buttons get 24.
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setGeometry(x, y, w, 22);
    return l;
}

// `checked` comes from an int settings flag, and any nonzero value counts as checked. The object
// name lets the widget be found by name.
QCheckBox* addCheck(QWidget* parent, const char* text, const char* name, int x, int y, int w, int checked)
{
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(QString::fromUtf8(name));
    c->setGeometry(x, y, w, 22);
    c->setChecked(checked != 0);
    return c;
}

// A push button that stays down while on.
QPushButton* addPushCheck(QWidget* parent, const char* text, const char* name, int x, int y, int w, int checked)
{
    // A checkable `QPushButton` stays pressed while checked; its `toggled` signal reports each
    // change.
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setCheckable(true);
    b->setChecked(checked != 0);
    b->setGeometry(x, y, w, 24);
    return b;
}

// `mode` is the `SmartEditValue` mode: callers use `MODE_INT` for the frame number and
// `MODE_DOUBLE` for the levels, which are later read with `intValue` and `doubleValue`.
CSmartEdit* addEdit(QWidget* parent, const char* name, int mode, int x, int y, int w)
{
    auto* e = new CSmartEdit(parent);
    e->setObjectName(QString::fromUtf8(name));
    e->setMode(mode);
    e->setGeometry(x, y, w, 22);
    return e;
}

// A level slider across the control column.
QSlider* addSlider(QWidget* parent, const char* name, int y)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromUtf8(name));
    // `showLevels` sets the positions from `view_.sliderMin()` and `view_.sliderMax()`; `QSlider`
    // clamps any value outside 0..`kSliderRange`.
    s->setRange(0, kSliderRange);
    // x 520 and width 252 are the control column, shared by the histogram and the statistics list.
    s->setGeometry(520, y, 252, 20);
    return s;
}

QComboBox* addCombo(QWidget* parent, const char* name, const QStringList& items, int x, int y, int w)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromUtf8(name));
    // The item index is what the handlers receive and what `settings_` stores (`autoRangeType`,
    // `colorMap`), so the order of the items is part of the saved settings.
    c->addItems(items);
    c->setGeometry(x, y, w, 22);
    return c;
}

} // namespace

// Returns true when `work` returned normally. A `std::exception` goes to `reportUnhandled` and
// gives false. Anything not derived from `std::exception` passes through uncaught.
template <typename Work>
bool CPreviewDialog::guarded(Work&& work)
{
    try {
        work();
        return true;
    } catch (const std::exception&) {
        reportUnhandled(std::current_exception());
    }
    return false;
}

// Wraps any callable for `connect`. The closure owns a moved copy of `fn` and captures `this`, so
// it must not outlive the dialog; `connect` with `this` as context ensures that.
template <typename Fn>
auto CPreviewDialog::guardedSlot(Fn fn)
{
    // Callable with the arguments fn takes only, so that a signal passes just those.
    return [this, fn = std::move(fn)](auto&&... args)
               requires std::invocable<const Fn&, decltype(args)...>
    {
        guarded([&] { fn(std::forward<decltype(args)>(args)...); });
    };
}

// The parameter types come from the slot's own signature, so Qt sees a fixed argument count. Each
// argument is forwarded as the slot declares it.
template <typename... Args>
auto CPreviewDialog::guardedSlot(void (CPreviewDialog::*slot)(Args...))
{
    return [this, slot](Args... args) { guarded([&] { (this->*slot)(std::forward<Args>(args)...); }); };
}

// `settings_` is loaded before the controls are built because their initial states come from it.
// `buildMenus` needs the `menuBar_` made by `placePicture`. The timer is created stopped, and
// `initView` starts it through `setMaxAutoUpdateMode`. The model gets its size later, in `create`.
CPreviewDialog::CPreviewDialog(const _MgrFuncTable* mgr, std::shared_ptr<PreviewState> state)
    : CResizeableDlg(nullptr, Qt::Window), mgr_(mgr), state_(std::move(state)), model_(mgr)
{
    setWindowTitle(QStringLiteral("Preview"));
    setAcceptDrops(true);
    settings_.load(state_->iniPath());
    buildControls();
    buildMenus();
    timer_ = new QTimer(this);
    // Each tick refreshes from the device only when `state_` has a refresh pending, so the timer
    // limits how often refreshes run and does not request them.
    connect(timer_, &QTimer::timeout, this, [this] {
        guarded([this] {
            if (state_->refreshPending())
                refreshFromDevice();
        });
    });
    resize(kInitialWidth, kInitialHeight);
}

// `loadedFrame_` is dropped and the settings are saved before the members go away. A failed save
// is only logged, with flags 0, unlike the message-box flag `reportUnhandled` uses.
CPreviewDialog::~CPreviewDialog()
{
    loadedFrame_.reset();
    if (settings_.save(state_->iniPath()) != 0 && mgr_ && mgr_->mgrLogMsg)
        mgr_->mgrLogMsg("tvkctrlui", "%s", 0, "Preview settings could not be written.");
    // `picture_` still exists here: child widgets are deleted by the `QWidget` base destructor,
    // which runs after this body.
    model_.setPicture(nullptr);
}

void CPreviewDialog::buildControls()
{
    // Placed by pixel in the client area of kInitialWidth x kInitialHeight, the picture on the left and one
    // column of controls on the right; initLayout anchors them by their positions. Creation order is the
    // tab order.
    placePicture();
    // Each widget is placed before any handler is connected, so the `setChecked` and
    // `setCurrentIndex` calls made while placing run no handler.
    placeFrameRow();
    placeLevelRows();
    placeRangeRows();
    placeHistogram();
    placeStatistics();
    placeDisplayRows();
    // `connectFrameControls` installs the event filter on the level edits, so `minEdit_` and
    // `maxEdit_` must exist by then.
    connectPicture();
    connectFrameControls();
    connectLevelControls();
    connectViewControls();
}

// The menu bar across the top, the picture on the left.
void CPreviewDialog::placePicture()
{
    menuBar_ = new QMenuBar(this);
    // 780 is `kInitialWidth`; `initLayout` stretches the menu bar with the window.
    menuBar_->setGeometry(0, 0, 780, 24);
    picture_ = new CPicture(this);
    picture_->setObjectName(QStringLiteral("picture"));
    picture_->setGeometry(8, 30, 504, 598);
}

// "Frame:", its edit and scroll arrows, "<", ">" and "Update".
void CPreviewDialog::placeFrameRow()
{
    addLabel(this, "Frame:", 520, 30, 44);
    frameEdit_ = addEdit(this, "frameEdit", SmartEditValue::MODE_INT, 566, 30, 62);
    frameSpin_ = new QScrollBar(Qt::Vertical, this);
    frameSpin_->setObjectName(QStringLiteral("frameSpin"));
    frameSpin_->setGeometry(630, 30, 16, 22);
    // Inverted, so the upper arrow of the vertical bar raises the frame number, as a spin box
    // would.
    frameSpin_->setInvertedAppearance(true);
    prevButton_ = new QPushButton(QStringLiteral("<"), this);
    prevButton_->setGeometry(650, 30, 24, 22);
    nextButton_ = new QPushButton(QStringLiteral(">"), this);
    nextButton_->setGeometry(676, 30, 24, 22);
    updateButton_ = new QPushButton(QStringLiteral("Update"), this);
    updateButton_->setObjectName(QStringLiteral("update"));
    updateButton_->setGeometry(704, 30, 68, 22);
}

// The min and max levels with their locks and sliders, and the range warnings.
void CPreviewDialog::placeLevelRows()
{
    addLabel(this, "Min level:", 520, 58, 68);
    minEdit_ = addEdit(this, "minEdit", SmartEditValue::MODE_DOUBLE, 590, 58, 110);
    // Both locks and the warning buttons start from the saved flags, and their handlers write the
    // flags back.
    minLock_ = addCheck(this, "Lock", "minLock", 708, 58, 64, settings_.minSliderLocked);
    minSlider_ = addSlider(this, "minSlider", 82);
    addLabel(this, "Max level:", 520, 106, 68);
    maxEdit_ = addEdit(this, "maxEdit", SmartEditValue::MODE_DOUBLE, 590, 106, 110);
    maxLock_ = addCheck(this, "Lock", "maxLock", 708, 106, 64, settings_.maxSliderLocked);
    maxSlider_ = addSlider(this, "maxSlider", 130);
    underWarning_ = addPushCheck(this, "Under warning", "underWarning", 520, 156, 124, settings_.underRangeWarning);
    overWarning_ = addPushCheck(this, "Over warning", "overWarning", 648, 156, 124, settings_.overRangeWarning);
}

// Auto range and its kind, count rate and the acquisition time, the histogram's switches.
void CPreviewDialog::placeRangeRows()
{
    // Auto range, its kind and the histogram switches are restored from `settings_`. The kind
    // index is restored without a check against the three items.
    autoRange_ = addCheck(this, "Auto range:", "autoRange", 520, 186, 96, settings_.autoRange);
    autoRangeType_ = addCombo(this, "autoRangeType",
                              {QStringLiteral("Min - Max"), QStringLiteral("0.01 - 0.99 fractile"),
                               QStringLiteral("0.05 - 0.95 fractile")},
                              618, 186, 154);
    autoRangeType_->setCurrentIndex(settings_.autoRangeType);
    countRate_ = addCheck(this, "Count rate", "countRate", 520, 212, 96, settings_.countRate);
    timeLabel_ = addLabel(this, "Time:", 618, 212, 154);
    timeLabel_->setObjectName(QStringLiteral("time"));
    showHistogram_ = addCheck(this, "Histogram:", "showHistogram", 520, 238, 96, settings_.showHistogram);
    histRefine_ = addPushCheck(this, "Auto refine", "histRefine", 618, 238, 100, settings_.histRefine);
    // Auto refine can only be used while the histogram is shown; `showHistogramToggled` keeps this
    // in step.
    histRefine_->setEnabled(settings_.showHistogram != 0);
}

void CPreviewDialog::placeHistogram()
{
    histogram_ = new Plot2D(this);
    histogram_->setObjectName(QStringLiteral("histogram"));
    histogram_->setGeometry(520, 264, 252, 150);
    // The Y axis starts at zero and its top follows the data. X is not scaled automatically
    // because `showHistogram` sets the X range from `view_`.
    histogram_->fixYMin = true;
    histogram_->fixedYMin = 0;
    histogram_->fixXMin = histogram_->fixXMax = histogram_->fixYMax = false;
    histogram_->defaultStyle = Plot2DSeries::AutoWidthHistogram;
    histogram_->setAutoScaleX(false);
    histogram_->setAutoScaleY(true);
    histogram_->buttonMask = 0x3BF;
    histogram_->menuFlags = 0x3D;
    histogram_->layoutToolbar();
}

// The cursor's pixel and the statistics of the shown frame, a row each (kStatNames).
void CPreviewDialog::placeStatistics()
{
    stats_ = new QTreeWidget(this);
    stats_->setObjectName(QStringLiteral("statistics"));
    stats_->setGeometry(520, 420, 252, 130);
    stats_->setRootIsDecorated(false);
    stats_->setHeaderLabels({QStringLiteral("Stat"), QStringLiteral("Value")});
    // The first column is at least 60 pixels and wide enough for the widest label, "Std. dev.:",
    // plus 12 pixels.
    stats_->setColumnWidth(0, std::max(60, stats_->fontMetrics().horizontalAdvance(QStringLiteral("Std. dev.:")) + 12));
    stats_->header()->setStretchLastSection(true);
    stats_->header()->setMinimumSectionSize(40);
    // One row per name, showing "-" until the first refresh. Rows are later addressed by index,
    // not by text.
    for (const char* name : kStatNames)
        new QTreeWidgetItem(stats_, {QString::fromUtf8(name), QStringLiteral("-")});
}

// The rows under the statistics (they keep to the bottom edge): color map, filter chain, auto update.
void CPreviewDialog::placeDisplayRows()
{
    addLabel(this, "Color map:", 520, 556, 80);
    // The item order is the color map index stored in `settings_.colorMap` and passed to
    // `model_.setColorMap`.
    colorMap_ = addCombo(this, "colorMap",
                         {QStringLiteral("Gray"), QStringLiteral("Jet"), QStringLiteral("Hot"), QStringLiteral("Cool")},
                         602, 556, 170);
    addLabel(this, "Filter chain:", 520, 582, 80);
    // Gets `mgr_` so that `refresh()` in `initView` can list the chains.
    chains_ = new CComboBoxFilterChains(mgr_, this);
    chains_->setObjectName(QStringLiteral("filterChain"));
    chains_->setGeometry(602, 582, 170, 22);
    // Widgets at y 556 or below are the rows that `initLayout` keeps at the bottom edge, by that
    // very test.
    autoUpdate_ = addCheck(this, "Auto update preview", "autoUpdate", 520, 608, 252, settings_.autoUpdate);
}

// ---- what the controls change ----

void CPreviewDialog::connectPicture()
{
    // Hover, zoom, selection and context-menu requests from the picture each go through
    // `guardedSlot`.
    connect(picture_, &CPicture::pixelHovered, this, guardedSlot(&CPreviewDialog::showCursor));
    connect(picture_, &CPicture::zoomChanged, this, guardedSlot(&CPreviewDialog::pictureZoomed));
    connect(picture_, &CPicture::selectionChanged, this, guardedSlot(&CPreviewDialog::pictureSelected));
    connect(picture_, &CPicture::contextMenuRequested, this, guardedSlot(&CPreviewDialog::pixelMenuAt));
}

void CPreviewDialog::connectFrameControls()
{
    // The filter watches focus on the level edits: entering one turns off auto range and that
    // level's lock (`eventFilter`).
    minEdit_->installEventFilter(this);
    maxEdit_->installEventFilter(this);
    // Typing in any of the three edits only enables "Update"; their values are read and applied in
    // `update()`.
    for (CSmartEdit* e : {frameEdit_, minEdit_, maxEdit_})
        connect(e, &QLineEdit::textEdited, this, guardedSlot(&CPreviewDialog::editTyped));
    // `&CPreviewDialog::update` names the dialog's own `update()`, which reads the edits, and not
    // `QWidget`'s repaint request.
    connect(updateButton_, &QPushButton::clicked, this, guardedSlot(&CPreviewDialog::update));
    connect(prevButton_, &QPushButton::clicked, this, guardedSlot(&CPreviewDialog::previousFrame));
    connect(nextButton_, &QPushButton::clicked, this, guardedSlot(&CPreviewDialog::nextFrame));
    // `valueChanged` also fires on `setValue`. `showFrameNumber` and `refreshFromDevice` block the
    // bar's signals while setting it, and `frameScrolled` skips the frame already shown.
    connect(frameSpin_, &QScrollBar::valueChanged, this, guardedSlot(&CPreviewDialog::frameScrolled));
}

void CPreviewDialog::connectLevelControls()
{
    // `showLevels` moves the sliders too; `levelSliderMoved` returns early while `updating_` is
    // set, so those moves are not taken as user input.
    connect(minSlider_, &QSlider::valueChanged, this, guardedSlot(&CPreviewDialog::minSliderMoved));
    connect(maxSlider_, &QSlider::valueChanged, this, guardedSlot(&CPreviewDialog::maxSliderMoved));
    connect(minLock_, &QCheckBox::toggled, this, guardedSlot(&CPreviewDialog::minLockToggled));
    connect(maxLock_, &QCheckBox::toggled, this, guardedSlot(&CPreviewDialog::maxLockToggled));
    connect(underWarning_, &QPushButton::toggled, this, guardedSlot(&CPreviewDialog::underWarningToggled));
    connect(overWarning_, &QPushButton::toggled, this, guardedSlot(&CPreviewDialog::overWarningToggled));
    connect(autoRange_, &QCheckBox::toggled, this, guardedSlot(&CPreviewDialog::autoRangeToggled));
    // `activated` fires only on a user choice, even when the same item is chosen again, which lets
    // a choice turn auto range on.
    connect(autoRangeType_, &QComboBox::activated, this, guardedSlot(&CPreviewDialog::autoRangeTypeChosen));
}

void CPreviewDialog::connectViewControls()
{
    connect(countRate_, &QCheckBox::toggled, this, guardedSlot(&CPreviewDialog::countRateToggled));
    connect(showHistogram_, &QCheckBox::toggled, this, guardedSlot(&CPreviewDialog::showHistogramToggled));
    connect(histRefine_, &QPushButton::toggled, this, guardedSlot(&CPreviewDialog::histRefineToggled));
    connect(histogram_, &Plot2D::changedByUser, this, guardedSlot(&CPreviewDialog::histogramChangedByUser));
    // `currentIndexChanged` fires on programmatic changes as well: `initView` blocks this combo
    // while setting it, and `colorMapChosen` ignores -1 and `updating_`.
    connect(colorMap_, &QComboBox::currentIndexChanged, this, guardedSlot(&CPreviewDialog::colorMapChosen));
    // A changed chain arrives with its id. `activated` also fires when the same chain is picked
    // again, which shows the frame again through the same chain.
    connect(chains_, &CComboBoxFilterChains::chainChanged, this, guardedSlot(&CPreviewDialog::chainChosen));
    connect(chains_, &QComboBox::activated, this, guardedSlot(&CPreviewDialog::chainActivated));
    connect(autoUpdate_, &QCheckBox::toggled, this, guardedSlot(&CPreviewDialog::autoUpdateToggled));
}

void CPreviewDialog::pictureZoomed(bool, const PixelRect& zoom)
{
    // Region 1 holds the zoom rectangle. The view refreshes only when `setRect` reports a change.
    // The null check covers the time before `initView` or `bindDevice` has added at least three
    // regions.
    if (SelectionRegion* r = model_.region(1); r && r->setRect(zoom))
        refreshView();
}

void CPreviewDialog::pictureSelected(bool, const PixelRect& selection)
{
    // Region 2 holds the selection. The view is refreshed even when the rectangle is unchanged,
    // because whether a selection is shown may have changed.
    view_.setSelectionShown(picture_->selectionShown());
    if (SelectionRegion* r = model_.region(2))
        r->setRect(selection);
    refreshView();
}

// Only marks the typed values as waiting; `update()` checks and applies them.
void CPreviewDialog::editTyped() { updateButton_->setEnabled(true); }

void CPreviewDialog::previousFrame()
{
    // Frames are numbered from 1 here. From frame 1 the number stays 1, so frame 1 is shown again.
    if (frameCount_ > 0)
        showFrameNumber(std::max(currentFrame_ - 1, 1));
}

void CPreviewDialog::nextFrame()
{
    // With `frameCount_` 10 and frame 10 shown, `std::min` keeps 10.
    if (frameCount_ > 0)
        showFrameNumber(std::min(currentFrame_ + 1, frameCount_));
}

void CPreviewDialog::frameScrolled(int value)
{
    // Skips moves made while levels are being shown and the frame already on screen.
    if (!updating_ && frameCount_ > 0 && value != currentFrame_)
        showFrameNumber(value);
}

void CPreviewDialog::minSliderMoved(int pos) { levelSliderMoved(false, pos); }
void CPreviewDialog::maxSliderMoved(int pos) { levelSliderMoved(true, pos); }

// `view_` turns the slider position into a level. The lock boxes are then set again from
// `settings_`. Signals are blocked so `minLockToggled`, `maxLockToggled` and `autoRangeToggled` do
// not run. Only the moved level's edit is rewritten: the min slider gives `showLevels(true,
// false)`.
void CPreviewDialog::levelSliderMoved(bool isMax, int pos)
{
    if (updating_)
        return;
    view_.sliderMoved(isMax, pos);
    const QSignalBlocker b1(minLock_), b2(maxLock_), b3(autoRange_);
    minLock_->setChecked(settings_.minSliderLocked);
    maxLock_->setChecked(settings_.maxSliderLocked);
    autoRange_->setChecked(false);
    showLevels(!isMax, isMax);
    showHistogram();
}

// The locks only store a flag; `view_` reads them when the range is next applied.
void CPreviewDialog::minLockToggled(bool on) { settings_.minSliderLocked = on; }
void CPreviewDialog::maxLockToggled(bool on) { settings_.maxSliderLocked = on; }

// The warnings only change how the frame is colored, so re-rendering is enough and no new data is
// fetched.
void CPreviewDialog::underWarningToggled(bool on)
{
    settings_.underRangeWarning = on;
    view_.render();
}

void CPreviewDialog::overWarningToggled(bool on)
{
    settings_.overRangeWarning = on;
    view_.render();
}

void CPreviewDialog::autoRangeToggled(bool on)
{
    settings_.autoRange = on;
    // Turning auto range off only stores the flag, and the levels stay as they are.
    if (!on)
        return;
    // Auto range frees both levels: the locks are cleared in the settings and, with signals
    // blocked, in the boxes. The range is then applied without keeping the current levels (`keep`
    // false).
    settings_.minSliderLocked = settings_.maxSliderLocked = 0;
    const QSignalBlocker b1(minLock_), b2(maxLock_);
    minLock_->setChecked(false);
    maxLock_->setChecked(false);
    applyRangeToControls(false);
    view_.render();
}

void CPreviewDialog::autoRangeTypeChosen(int type)
{
    settings_.autoRangeType = type;
    // With auto range off, checking its box fires `toggled`, and `autoRangeToggled` applies the
    // new type. That is why the range is not applied here in that branch.
    if (autoRange_->isChecked()) {
        applyRangeToControls(false);
        view_.render();
    } else {
        autoRange_->setChecked(true);
    }
}

void CPreviewDialog::countRateToggled(bool on)
{
    settings_.countRate = on;
    // The count-rate switch changes the values the model computes, so the current frame is fetched
    // and shown again.
    model_.setCountRate(on);
    showCurrentFrameAgain();
}

void CPreviewDialog::showHistogramToggled(bool on)
{
    settings_.showHistogram = on;
    histRefine_->setEnabled(on);
    // While off, `showHistogram` returns early and the plot keeps its last content.
    if (on) {
        view_.buildHistogram();
        showHistogram();
    }
}

void CPreviewDialog::histRefineToggled(bool on)
{
    settings_.histRefine = on;
    view_.buildHistogram();
    showHistogram();
}

void CPreviewDialog::histogramChangedByUser(int what)
{
    // Only a change of the X range by the user matters. The dragged range becomes the min and max
    // levels, and both locks and auto range are cleared with their signals blocked.
    if (what != Plot2DModel::XRangeChanged)
        return;
    view_.histogramRangeChanged(histogram_->xMin, histogram_->xMax);
    const QSignalBlocker b1(minLock_), b2(maxLock_), b3(autoRange_);
    minLock_->setChecked(false);
    maxLock_->setChecked(false);
    autoRange_->setChecked(false);
    showLevels(true, true);
    showHistogram();
}

void CPreviewDialog::colorMapChosen(int type)
{
    // -1 means the combo has no current item.
    if (updating_ || type < 0)
        return;
    settings_.colorMap = type;
    model_.setColorMap(type);
    view_.render();
}

void CPreviewDialog::chainChosen(int chainId)
{
    model_.setFilterChain(chainId);
    showCurrentFrameAgain();
}

// Re-sends the selected chain's id, so that choosing the same chain again refetches the frame.
void CPreviewDialog::chainActivated() { chainChosen(chains_->selectedChainId()); }

// Only stored; `refreshFromDevice` reads it on each run.
void CPreviewDialog::autoUpdateToggled(bool on) { settings_.autoUpdate = on; }

void CPreviewDialog::showCurrentFrameAgain()
{
    // A nonzero `shownById_` means a frame shown by id (a loaded file or one sent through the
    // host); 0 means none. A numbered frame is shown again with `updateEdit` false, so text typed
    // in the frame edit stays.
    if (shownById_)
        showFrameId(shownById_);
    else if (currentFrame_ > 0)
        showFrameNumber(currentFrame_, false);
}

void CPreviewDialog::buildMenus()
{
    // Makes a checkable action started from a saved flag. `triggered(bool)` passes the new check
    // state to the handler.
    auto toggle = [this](QMenu* m, const char* text, const char* name, bool on, auto&& handler) {
        QAction* a = m->addAction(QString::fromUtf8(text));
        a->setObjectName(QString::fromUtf8(name));
        a->setCheckable(true);
        a->setChecked(on);
        connect(a, &QAction::triggered, this, guardedSlot(handler));
        return a;
    };

    QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
    QAction* load = file->addAction(QStringLiteral("&Load Picture..."));
    load->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(load, &QAction::triggered, this, guardedSlot([this] {
        // The dialog filter offers `.txt` files first and all files second; cancelling gives an
        // empty path and loads nothing.
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                          QStringLiteral("ASCII text files (*.txt);;All files (*)"));
        if (!path.isEmpty())
            loadPicture(path);
    }));
    QAction* save = file->addAction(QStringLiteral("&Save Picture..."));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QAction::triggered, this, guardedSlot([this] { savePicture(); }));

    QMenu* options = menuBar_->addMenu(QStringLiteral("&Options"));
    // The frame-range options take effect at once in both the settings and the model.
    saveFrameRangeAction_ = toggle(options, "&Save Frame Range", "saveFrameRange", settings_.saveFrameRange, [this](bool on) {
        settings_.saveFrameRange = on;
        model_.setSaveFrameRange(on);
    });
    loadFrameRangeAction_ = toggle(options, "&Load Frame Range", "loadFrameRange", settings_.loadFrameRange, [this](bool on) {
        settings_.loadFrameRange = on;
        model_.setLoadFrameRange(on);
    });
    ignoreMaskedAction_ = toggle(options, "&Ignore Masked Pixels", "ignoreMasked", settings_.ignoreMasked, [this](bool on) {
        settings_.ignoreMasked = on;
        state_->setPixCfgView(on, serviceShown_);
        if (on) {
            // Turning masking on loads the mask from the mask service frame in `pixCfgChanged`.
            // Turning it off clears the model's mask and refreshes.
            pixCfgChanged();
        } else {
            model_.setMask(nullptr, false, 0);
            refreshView();
        }
    });
    maxUpdatesMenu_ = options->addMenu(QStringLiteral("Max Auto Updates"));
    // A `QActionGroup` is exclusive by default, so the six rates act as radio items.
    auto* updates = new QActionGroup(this);
    for (int m = 0; m < 6; ++m) {
        QAction* a = maxUpdatesMenu_->addAction(QString::fromUtf8(kUpdateNames[m]));
        a->setCheckable(true);
        updates->addAction(a);
        maxUpdateActions_[size_t(m)] = a;
        // Each item sets its mode index from `kUpdateNames`; the checked item is set again from
        // `state_` in `updateMenus`.
        connect(a, &QAction::triggered, this, guardedSlot([this, m] { setMaxAutoUpdateMode(m); }));
    }
    QAction* prefs = options->addAction(QStringLiteral("&Preferences..."));
    connect(prefs, &QAction::triggered, this, guardedSlot([this] { preferences(); }));

    QMenu* view = menuBar_->addMenu(QStringLiteral("&View"));
    mirrorAction_ = toggle(view, "Mirror Image", "mirror", settings_.mirror, [this](bool on) {
        settings_.mirror = on;
        // `toggleMirror` flips the current state, so it is called only when that state differs
        // from the requested one.
        if (model_.mirrored() != on)
            model_.toggleMirror();
        showZoomLabels();
        refreshView();
    });
    QMenu* rotate = view->addMenu(QStringLiteral("Rotate Image"));
    auto* angles = new QActionGroup(this);
    for (int i = 0; i < 4; ++i) {
        QAction* a = rotate->addAction(QString::number(i * 90));
        a->setCheckable(true);
        angles->addAction(a);
        rotateActions_[size_t(i)] = a;
        connect(a, &QAction::triggered, this, guardedSlot([this, i] {
            settings_.rotation = i * 90;
            model_.setRotation(settings_.rotation);
            // The cursor rows are cleared because the same screen pixel maps to a different frame
            // pixel after rotating.
            showCursor(-1, -1);
            refreshView();
        }));
    }
    QMenu* size = view->addMenu(QStringLiteral("Set Size"));
    // Ctrl+1 to Ctrl+4. The digit key codes are consecutive, so `Key_0 + k` is the key of digit k.
    for (int k = 1; k <= 4; ++k) {
        QAction* a = size->addAction(QStringLiteral("%1x").arg(k));
        a->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_0 + k)));
        connect(a, &QAction::triggered, this, guardedSlot([this, k] { setSize(k); }));
    }
    QAction* aspect = view->addAction(QStringLiteral("&Ensure Aspect Ratio"));
    aspect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // Makes the image area as wide as its height times the zoom's aspect. With a 500x600 area and
    // a 256x128 zoom, the width grows by 600*256/128 - 500 = 700. Integer division rounds down.
    connect(aspect, &QAction::triggered, this, guardedSlot([this] {
        const QRect area = picture_->imageArea();
        const PixelRect z = picture_->zoom();
        if (z.w <= 0 || z.h <= 0 || area.height() <= 0)
            return;
        resize(width() + area.height() * z.w / z.h - area.width(), height());
    }));
    interpolateAction_ = toggle(view, "Interpolate Image", "interpolate", settings_.interpolateImage, [this](bool on) {
        settings_.interpolateImage = on;
        picture_->setInterpolate(on);
    });
    interpolateAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    gridAction_ = toggle(view, "Show Grid", "grid", settings_.showGrid, [this](bool on) {
        settings_.showGrid = on;
        picture_->setShowGrid(on);
    });
    gridAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));

    serviceMenu_ = menuBar_->addMenu(QStringLiteral("&Service Frames"));
    // Radio items, of which none is checked while device frames are shown (choosing the checked one
    // returns to them).
    auto* services = new QActionGroup(this);
    // `ExclusiveOptional` lets the checked item be unchecked, which `chooseServiceFrame` reads as
    // a return to device frames.
    services->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (int s = 0; s < kServiceFrameCount; ++s) {
        QAction* a = serviceMenu_->addAction(QString::fromUtf8(kServiceNames[s]));
        a->setCheckable(true);
        services->addAction(a);
        serviceActions_[size_t(s)] = a;
        connect(a, &QAction::triggered, this, guardedSlot([this, s] { chooseServiceFrame(s); }));
    }
    // The check marks are set again from `settings_` and `state_` each time a menu opens, since
    // handlers elsewhere change them without touching the actions.
    for (QMenu* m : {options, view, serviceMenu_, maxUpdatesMenu_})
        connect(m, &QMenu::aboutToShow, this, guardedSlot([this] { updateMenus(); }));
    addActions(menuBar_->actions()); // the shortcuts work wherever the focus is
    // The top menus' actions are added here; "Set Size" sits one level deeper under View, so its
    // shortcuts are added on their own.
    for (QAction* a : menuBar_->actions())
        if (a->menu())
            addActions(a->menu()->actions());
    addActions(size->actions());
}

void CPreviewDialog::updateMenus()
{
    // A device index of 0 or more means a device is bound. Without one, the update rates and
    // service frames are disabled.
    const bool bound = state_->devIndex() >= 0;
    saveFrameRangeAction_->setChecked(settings_.saveFrameRange);
    loadFrameRangeAction_->setChecked(settings_.loadFrameRange);
    ignoreMaskedAction_->setChecked(settings_.ignoreMasked);
    maxUpdatesMenu_->setEnabled(bound);
    for (int m = 0; m < 6; ++m)
        maxUpdateActions_[size_t(m)]->setChecked(m == state_->maxAutoUpdateMode());
    mirrorAction_->setChecked(settings_.mirror);
    for (int i = 0; i < 4; ++i)
        rotateActions_[size_t(i)]->setChecked(settings_.rotation == i * 90);
    interpolateAction_->setChecked(settings_.interpolateImage);
    gridAction_->setChecked(settings_.showGrid);
    serviceMenu_->setEnabled(bound);
    for (int s = 0; s < kServiceFrameCount; ++s) {
        // A service item is enabled only for a bound device whose chip type has that frame. The
        // checked item is the shown slot; -1 checks none.
        serviceActions_[size_t(s)]->setEnabled(bound && serviceFrameAvailable(s, devInfo_.chipType));
        serviceActions_[size_t(s)]->setChecked(s == serviceShown_);
    }
}

// Sets how each widget follows a resize. `children()` also holds non-widget objects such as the
// timer and action groups, which `qobject_cast` skips.
void CPreviewDialog::initLayout()
{
    constexpr int kRight = ANCHOR_MOVE_X;
    addDlgItem(menuBar_, ANCHOR_STRETCH_W);
    addDlgItem(picture_, 0x35);
    // Every control of the right column above the bottom rows only moves with the right edge. The
    // statistics list is left out because it also grows in height.
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == menuBar_ || w == picture_ || w == stats_ || w->y() >= 556)
            continue;
        addDlgItem(w, kRight);
    }
    addDlgItem(stats_, ANCHOR_GROW_ONLY | ANCHOR_STRETCH_H | ANCHOR_MOVE_X);
    // The bottom rows move with both the right and bottom edges.
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w != picture_ && w->y() >= 556)
            addDlgItem(w, ANCHOR_NO_UP | ANCHOR_MOVE_Y | ANCHOR_MOVE_X);
}

int CPreviewDialog::create(const _MgrFuncTable* mgr, const PrevCreateRequest& r)
{
    // A negative `devIndex` asks for a picture of `width` x `height` with no device; otherwise the
    // window binds to that device.
    auto state = std::make_shared<PreviewState>(r.devIndex, r.destroyOnClose, r.iniPath);
    std::unique_ptr<CPreviewDialog> w(new CPreviewDialog(mgr, state));
    const bool sized = r.devIndex < 0 ? w->model_.setSize(r.width, r.height) == 0 : w->bindDevice(r.devIndex);
    // On failure the `unique_ptr` deletes the window and -1 reaches the caller.
    if (!sized) {
        messageBox(nullptr, QStringLiteral("Preview initialization error."), QString(), MSGBOX_OK | MSGBOX_ICONERROR);
        return -1;
    }
    w->initView();
    // Closing never deletes the window itself; `closeEvent` and the registry decide its lifetime.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto host = std::make_shared<PrevWindowHost>(w.get(), mgr);
    // The registry entry keeps the state and a host holding the raw window pointer. Its id is
    // returned as an int.
    const uint32_t id = prevWndService().registry().add({state, host});
    w.release(); // owned by the registry's entry from here: freed by its destroy()
    return int(id);
}

void CPreviewDialog::initView()
{
    // The rest of the dialog's initialisation, once the model has its size.
    const QSignalBlocker block(colorMap_);
    // The saved view options reach the model before the picture is attached, so the first drawing
    // already uses them.
    model_.setRotation(settings_.rotation);
    if (settings_.mirror && !model_.mirrored())
        model_.toggleMirror();
    model_.setCountRate(settings_.countRate);
    model_.setLoadFrameRange(settings_.loadFrameRange);
    model_.setSaveFrameRange(settings_.saveFrameRange);
    model_.setPicture(picture_);
    picture_->setShowLabels(true);
    picture_->setShowColorBar(true);
    picture_->setInterpolate(settings_.interpolateImage);
    picture_->setShowGrid(settings_.showGrid);
    picture_->setNoRepaintOnZoom(true);
    // The frame edit stays off until a numbered device frame is shown. The scroll range starts at
    // 0..`frameCount_`, which is 0..0 before any refresh.
    setFrameEditEnabled(false);
    updateButton_->setEnabled(false);
    frameSpin_->setRange(0, frameCount_);
    chains_->refresh();
    colorMap_->setCurrentIndex(settings_.colorMap);
    model_.setColorMap(settings_.colorMap);
    // Starts the timer when a device is bound and the saved mode has an interval.
    setMaxAutoUpdateMode(settings_.maxAutoUpdateMode);
    state_->setPixCfgView(settings_.ignoreMasked, serviceShown_);
    // Regions 0 to 2 must exist: the zoom handler uses region 1 and the selection handler region
    // 2.
    if (model_.regionCount() < 3)
        model_.addRegions(3 - model_.regionCount());
    showLevels(true, true);
    refreshView();
    OnInitDialog();
    // Opens at 2x the zoomed image. A saved placement below then overrides the size.
    setSize(2);
    // The saved outer rectangle of the normal state, moved onto a screen whole; then the saved show state.
    if (settings_.hasPlacement)
        placeWindow(this, {SW_SHOWNORMAL, settings_.left, settings_.top, settings_.right, settings_.bottom});
    // A window saved as hidden stays hidden until a host `show` call shows it.
    if (!settings_.visible)
        return;
    switch (settings_.showCmd) {
    case SW_SHOWMINIMIZED: showMinimized(); break;
    case SW_SHOWMAXIMIZED: showMaximized(); break;
    default: show(); break;
    }
}

bool CPreviewDialog::bindDevice(int devIndex)
{
    // Returns false without changing anything when the index is negative or the model cannot bind
    // it.
    if (devIndex < 0 || model_.bindDevice(devIndex) != 0)
        return false;
    state_->setDevIndex(devIndex);
    devInfo_ = {};
    if (mgr_ && mgr_->tvkCtrlGetDevInfo)
        mgr_->tvkCtrlGetDevInfo(unsigned(devIndex), &devInfo_);
    // Every slot's id is reset to 0 first, and 0 means no frame: `chooseServiceFrame` refuses such
    // a slot and `pixCfgChanged` skips a zero mask id.
    serviceFrames_.fill(0);
    if (mgr_ && mgr_->mgrGetServiceFrame)
        for (int s = 0; s < kServiceFrameCount; ++s)
            if (serviceFrameAvailable(s, devInfo_.chipType))
                mgr_->mgrGetServiceFrame(devIndex, uint32_t(serviceFrameType(s)), &serviceFrames_[size_t(s)]);
    if (model_.regionCount() < 3)
        model_.addRegions(3 - model_.regionCount());
    // During `create` the picture is neither visible nor attached (that happens in `initView`), so
    // binding there draws nothing yet.
    if (picture_->isVisible() || model_.picture())
        refreshView();
    return true;
}

void CPreviewDialog::setFrameEditEnabled(bool on)
{
    frameEdit_->setEnabled(on);
    frameSpin_->setEnabled(on);
}

int CPreviewDialog::showFrameId(uint32_t frameId)
{
    // The error text calls the id zero-based, as the host's `showFrame` does.
    if (model_.showFrame(frameId) != 0) {
        state_->reportError(formatted("Preview: cannot get frame with id: %llu (zero-based)", frameId));
        return -1;
    }
    // A service frame shown by id leaves `shownById_` alone, so leaving the service view returns
    // to the frame shown before.
    if (serviceShown_ < 0) {
        // A different id drops the reference to a loaded file's frame.
        if (shownById_ != frameId)
            loadedFrame_.reset();
        shownById_ = frameId;
    }
    setFrameEditEnabled(false);
    // The edit shows the id, capped at `INT32_MAX` so it fits the int the edit holds, and stays
    // disabled.
    frameEdit_->setInt(int(std::min<uint32_t>(frameId, INT32_MAX)));
    refreshView();
    return 0;
}

int CPreviewDialog::showFrameNumber(int n, bool updateEdit)
{
    const int dev = state_->devIndex();
    // Ignored (returning 0, not an error) during a service view, for n below 1, or with no device.
    if (serviceShown_ >= 0 || n < 1 || dev < 0)
        return 0;
    // The device's newest frame comes with a reference taken when it completed: shown by that, it cannot be
    // replaced between asking for its id and reading it. The picture takes a reference of its own.
    auto [held, heldNumber] = state_->takeLatestFrame();
    // The held frame is used only when its number matches. If frame 7 is held and n is 7, its id
    // is shown; for n 6, frame index 5 is asked for.
    uint32_t frameId = heldNumber == n ? held.id() : 0;
    const bool shown = mgr_ && (frameId || (mgr_->tvkCtrlGetFrameID &&
                                            mgr_->tvkCtrlGetFrameID(unsigned(dev), n - 1, &frameId) == 0)) &&
                       model_.showFrame(frameId) == 0;
    // Released once shown or once showing failed; the existing comment says the picture keeps its
    // own reference.
    held.reset();
    if (!shown) {
        state_->reportError(formatted("Preview: cannot get frame %lld (zero-based)", n - 1));
        return -1;
    }
    // A numbered frame replaces any loaded or id-shown frame.
    loadedFrame_.reset();
    shownById_ = 0;
    currentFrame_ = n;
    state_->setFrames(frameCount_, n);
    setFrameEditEnabled(true);
    // `updateEdit` false keeps the text the user typed.
    if (updateEdit)
        frameEdit_->setInt(n);
    {
        const QSignalBlocker b(frameSpin_);
        frameSpin_->setValue(n);
    }
    refreshView();
    return 0;
}

void CPreviewDialog::refreshFromDevice()
{
    // Touches widgets and the model, so it must run on the GUI thread, which
    // `PrevWindowHost::queue` ensures.
    assertGuiThread("CPreviewDialog::refreshFromDevice");
    ++refreshRuns_;
    // Clears the pending flag that the timer tests, so the next tick waits for a new request.
    state_->takeRefresh();
    const int dev = state_->devIndex();
    int frameIndex = 0, frameCount = 0, kind = 0, framesDone = 0;
    if (dev < 0 || !mgr_ || !mgr_->tvkCtrlGetAcqInfo ||
        mgr_->tvkCtrlGetAcqInfo(unsigned(dev), &frameIndex, &frameCount, &kind, &framesDone) != 0)
        return;
    // Kinds 0 and 1 count the frames done, so 12 done gives 12. Any other kind has a single frame.
    frameCount_ = (kind == 0 || kind == 1) ? framesDone : 1;
    state_->setFrames(frameCount_, currentFrame_);
    {
        const QSignalBlocker b(frameSpin_);
        // With no frames the range is 0..0. The signals are blocked so the range change does not
        // reach `frameScrolled`.
        frameSpin_->setRange(std::min(1, frameCount_), frameCount_);
    }
    if (serviceShown_ >= 0)
        return;
    setFrameEditEnabled(true);
    // Auto update shows the newest frame, only while the window is visible.
    if (settings_.autoUpdate && isVisible() && frameCount_ > 0)
        showFrameNumber(frameCount_, true);
}

void CPreviewDialog::pixCfgChanged()
{
    // The mask service frame's buffer is read as `uint16_t` entries, `bytes / 2` of them, and
    // unlocked right after `setMask`.
    if (settings_.ignoreMasked && mgr_ && mgr_->mgrGetLockedFrameBuff && mgr_->mgrUnlockFrame &&
        serviceFrames_[kServiceMask]) {
        const uint32_t mask = serviceFrames_[kServiceMask];
        void* buffer = nullptr;
        uint32_t bytes = 0;
        if (mgr_->mgrGetLockedFrameBuff(mask, &buffer, &bytes, 500) == 0) {
            model_.setMask(static_cast<const uint16_t*>(buffer), true, bytes / 2);
            mgr_->mgrUnlockFrame(mask);
        }
    }
    // A shown service frame is shown again because its content changed. Otherwise the view is
    // refreshed only when the mask is in use.
    if (serviceShown_ >= 0)
        showFrameId(serviceFrames_[size_t(serviceShown_)]);
    else if (settings_.ignoreMasked)
        refreshView();
}

void CPreviewDialog::refreshView()
{
    timeLabel_->setText(qs(view_.timeText()));
    // `view_` needs the selection state and which level edit has focus before it refreshes. The
    // `*Stale` results then choose which edits to rewrite.
    view_.setSelectionShown(picture_->selectionShown());
    view_.setEditFocus(minEdit_->hasFocus(), maxEdit_->hasFocus());
    view_.refresh();
    showStatistics();
    showLevels(view_.minEditStale(), view_.maxEditStale());
    showHistogram();
    // The axis labels are rebuilt only when the zoom differs from the one last labelled.
    if (!(picture_->zoom() == zoomShown_))
        showZoomLabels();
}

void CPreviewDialog::applyRangeToControls(bool keep)
{
    view_.setEditFocus(minEdit_->hasFocus(), maxEdit_->hasFocus());
    // `keep` is true from `update()` and false from the auto-range paths.
    view_.applyRange(keep);
    showLevels(view_.minEditStale(), view_.maxEditStale());
    showHistogram();
}

void CPreviewDialog::showLevels(bool min, bool max)
{
    // Set while the widgets are written, so the slider `valueChanged` signals end in
    // `levelSliderMoved`'s early return.
    updating_ = true;
    if (min)
        minEdit_->setDouble(settings_.min);
    if (max)
        maxEdit_->setDouble(settings_.max);
    minSlider_->setValue(view_.sliderMin());
    maxSlider_->setValue(view_.sliderMax());
    updating_ = false;
}

void CPreviewDialog::showHistogram()
{
    if (!settings_.showHistogram)
        return;
    const HistogramView& h = view_.histogram();
    // Redraw is held off while the series is rebuilt, then done once.
    histogram_->autoRedraw = false;
    histogram_->clearSeries();
    // With a start of 0 and 4 bins 2.5 wide, the closing point is at 10.
    if (h.valid) {
        histogram_->addValueSeries(h.bins, h.start, h.binWidth);
        // A bar runs to the next point: a closing point at the range end gives the last bin its bar.
        histogram_->addPoint(false, h.start + double(h.bins.size()) * h.binWidth, 0);
    }
    histogram_->setSeriesStyle(Plot2DSeries::AutoWidthHistogram);
    // An empty or reversed range leaves the plot's X range unchanged.
    if (h.xMax > h.xMin)
        histogram_->setXRange(h.xMin, h.xMax);
    histogram_->updateYRange();
    histogram_->autoRedraw = true;
    histogram_->redrawNow();
}

void CPreviewDialog::showStatistics()
{
    // Updates are off while the rows are rewritten, so the list repaints once.
    stats_->setUpdatesEnabled(false);
    const auto& s = view_.statistics();
    // Statistic i goes to row i + 2, below the cursor's two rows.
    for (int i = 0; i < PreviewView::kStatCount; ++i)
        stats_->topLevelItem(i + 2)->setText(1, qs(s[size_t(i)]));
    stats_->setUpdatesEnabled(true);
}

void CPreviewDialog::showCursor(int x, int y)
{
    // Any point outside the model's image (-1, -1 included) clears both cursor rows.
    if (x < 0 || y < 0 || x >= model_.width() || y >= model_.height()) {
        stats_->topLevelItem(0)->setText(1, QStringLiteral("-"));
        stats_->topLevelItem(1)->setText(1, QStringLiteral("-"));
        return;
    }
    // Row-major: with width 256, pixel (3, 2) is entry 2*256 + 3 = 515.
    const double v = model_.values()[size_t(y) * size_t(model_.width()) + size_t(x)];
    int fx = x, fy = y;
    model_.toFramePoint(fx, fy);
    // Shown 1-based in frame coordinates, so frame pixel (0, 0) reads [1, 1].
    stats_->topLevelItem(0)->setText(1, QStringLiteral("[%1, %2]").arg(fx + 1).arg(fy + 1));
    stats_->topLevelItem(1)->setText(1, qs(formatStat(v)));
}

void CPreviewDialog::showZoomLabels()
{
    zoomShown_ = picture_->zoom();
    const ZoomLabels l = zoomLabels(model_, zoomShown_);
    picture_->setLabels(qs(l.xStart), qs(l.xEnd), qs(l.yStart), qs(l.yEnd), qs(l.xName), qs(l.yName));
}

void CPreviewDialog::update()
{
    updateButton_->setEnabled(false);
    // Levels are applied only when both edits hold valid numbers.
    if (minEdit_->validate() && maxEdit_->validate())
        view_.setLevels(minEdit_->doubleValue(), maxEdit_->doubleValue());
    if (frameCount_ > 0 && frameEdit_->isEnabled() && frameEdit_->validate()) {
        // The typed number is clamped to the frames there are, and the edit is corrected if it
        // changed. A different frame returns early because `showFrameNumber` refreshes everything.
        const int n = clampFrameNumber(frameEdit_->intValue(), frameCount_);
        if (n != frameEdit_->intValue())
            frameEdit_->setInt(n);
        if (n != currentFrame_) {
            showFrameNumber(n, false);
            return;
        }
    }
    // `keep` true, unlike the auto-range paths.
    applyRangeToControls(true);
    view_.render();
}

void CPreviewDialog::chooseServiceFrame(int slot)
{
    // Service frames exist only for a bound device and a slot in range.
    if (slot < 0 || slot >= kServiceFrameCount || state_->devIndex() < 0)
        return;
    // Choosing the shown slot again leaves the service view and shows the device frame again: by
    // id, or else by number.
    if (slot == serviceShown_) {
        serviceShown_ = -1;
        state_->setPixCfgView(settings_.ignoreMasked, -1);
        if (shownById_)
            showFrameId(shownById_);
        else if (frameCount_ > 0 && currentFrame_ > 0)
            showFrameNumber(currentFrame_);
        return;
    }
    // A slot whose frame id is 0 is ignored.
    if (!serviceFrames_[size_t(slot)])
        return;
    serviceShown_ = slot;
    state_->setPixCfgView(settings_.ignoreMasked, slot);
    view_.serviceLevels(slot, devInfo_.chipType);
    {
        // Service frames get levels from `view_` for that slot and chip. The boxes are cleared
        // with signals blocked, so the `settings_` flags are not changed here.
        const QSignalBlocker b1(autoRange_), b2(minLock_), b3(maxLock_);
        autoRange_->setChecked(false);
        minLock_->setChecked(false);
        maxLock_->setChecked(false);
    }
    showLevels(true, true);
    showFrameId(serviceFrames_[size_t(slot)]);
}

void CPreviewDialog::setMaxAutoUpdateMode(int mode)
{
    settings_.maxAutoUpdateMode = mode;
    state_->setMaxAutoUpdateMode(mode);
    // The timer always stops first. It restarts only for a positive interval and a bound device.
    timer_->stop();
    if (const int ms = autoUpdateIntervalMs(mode); ms > 0 && state_->devIndex() >= 0)
        timer_->start(ms);
    // Clears any pending refresh, as each run of `refreshFromDevice` does.
    state_->takeRefresh();
}

// New size = current size + k times the zoom − the image area. For a 780x636 window, a 496x590
// area, a 256x256 zoom and k 2: width 780+512−496 = 796, height max(636+512−590 = 558, 636) = 636.
// The result is bounded by the screen's available size.
void CPreviewDialog::setSize(int k)
{
    const QRect area = picture_->imageArea();
    const PixelRect z = picture_->zoom();
    if (k < 1 || z.w <= 0 || z.h <= 0 || area.isEmpty())
        return;
    // Never below the height the control column needs (the picture then gets the extra room).
    QSize size(width() + k * z.w - area.width(), std::max(height() + k * z.h - area.height(), kInitialHeight));
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableGeometry().size());
    resize(size);
}

bool CPreviewDialog::loadPicture(const QString& path)
{
    // Shows a wait cursor while the file is read.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    uint32_t loaded = 0;
    const int rc = model_.loadFrameFile(path.toLocal8Bit().constData(), &loaded);
    QApplication::restoreOverrideCursor();
    // A failed load returns false and shows no message.
    if (rc != 0)
        return false;
    // The loaded frame's id is held in `loadedFrame_` until another id replaces it (`showFrameId`)
    // or a numbered frame is shown.
    loadedFrame_.reset(loaded);
    shownById_ = loaded;
    setFrameEditEnabled(false);
    frameEdit_->setInt(int(std::min<uint32_t>(loaded, INT32_MAX)));
    refreshView();
    return true;
}

void CPreviewDialog::savePicture()
{
    QString path;
    // A nonzero result from `getSaveImagePath` means no path was chosen.
    if (getSaveImagePath(this, path) != 0)
        return;
    model_.saveImage(path.toLocal8Bit().constData(), settings_.saveImageWidth, settings_.saveImageHeight,
                     settings_.saveImageSize, settings_.saveImageFlags);
}

void CPreviewDialog::preferences()
{
    CPrevSettingsDlg dlg(this);
    dlg.flags = settings_.saveImageFlags;
    dlg.width = settings_.saveImageWidth;
    dlg.height = settings_.saveImageHeight;
    dlg.sizeMode = settings_.saveImageSize;
    // The dialog's values are copied back only when it is accepted.
    if (dlg.exec() != QDialog::Accepted)
        return;
    settings_.saveImageFlags = dlg.flags;
    settings_.saveImageWidth = dlg.width;
    settings_.saveImageHeight = dlg.height;
    settings_.saveImageSize = dlg.sizeMode;
}

// Any drag carrying URLs is accepted; `dropEvent` checks for a local file.
void CPreviewDialog::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void CPreviewDialog::dropEvent(QDropEvent* e)
{
    const QList<QUrl> urls = e->mimeData()->urls();
    // Only the first URL is loaded, and only when it is a local file.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    e->acceptProposedAction();
    loadPicture(urls.first().toLocalFile());
}

// ---- the pixel menu ----

QMenu* CPreviewDialog::createPixelMenu(int frameX, int frameY)
{
    // Kept for `runPixelCommand`, which runs later when an item is triggered.
    menuPixelX_ = frameX;
    menuPixelY_ = frameY;
    const int chipType = devInfo_.chipType;
    const bool selection = picture_->selectionShown();
    int current[3] = {-1, -1, -1}; // THL, THH, mode of the clicked pixel
    // With a selection shown the pixel's settings are not read, so no value is checked in the
    // submenus.
    if (!selection) {
        const int dev = state_->devIndex();
        const int cfg = readPixelCfg(mgr_, dev, frameX, frameY);
        if (cfg >= 0)
            for (int f = 0; f < 3; ++f)
                current[f] = fieldValue(uint8_t(cfg), f == 0 ? PixField::Thl : f == 1 ? PixField::Thh : PixField::Mode,
                                        chipType);
    }
    auto* menu = new QMenu(this);
    // The two threshold commands first open the criteria dialog and run only if it is accepted.
    // Every other command runs at once with its value.
    auto add = [this, menu](QMenu* m, const QString& text, PixCommand c, int value = 0) {
        QAction* a = m->addAction(text);
        connect(a, &QAction::triggered, this, guardedSlot([this, c, value] {
            if (c == PixCommand::MaskAbove || c == PixCommand::ShiftThlAbove) {
                const std::unique_ptr<CPixCritDlg> dlg = criteriaDialog(c);
                if (dlg->exec() == QDialog::Accepted)
                    pixCfgResult(runPixelCommand(c, dlg->value));
                return;
            }
            pixCfgResult(runPixelCommand(c, value));
        }));
        (void)menu;
        return a;
    };
    const struct {
        const char* text;
        PixCommand command;
    } simple[] = {{"Mask Pixel", PixCommand::MaskPixel},       {"Unmask Pixel", PixCommand::UnmaskPixel},
                  {"Mask Column", PixCommand::MaskColumn},     {"Unmask Column", PixCommand::UnmaskColumn},
                  {"Mask Row", PixCommand::MaskRow},           {"Unmask Row", PixCommand::UnmaskRow},
                  {"Mask All", PixCommand::MaskAll},           {"Unmask All", PixCommand::UnmaskAll},
                  {"Mask Selected", PixCommand::MaskSelected}, {"Unmask Selected", PixCommand::UnmaskSelected}};
    for (const auto& s : simple) {
        QAction* a = add(menu, QString::fromUtf8(s.text), s.command);
        // The selection items are enabled only while a selection is shown.
        if (s.command == PixCommand::MaskSelected || s.command == PixCommand::UnmaskSelected)
            a->setEnabled(selection);
    }
    menu->addSeparator();
    const struct {
        const char* text;
        PixField field;
        PixCommand command;
        int count;
    } fields[] = {{"Set THL Adj. Bit", PixField::Thl, PixCommand::SetThl, 16},
                  {"Set THH Adj. Bit", PixField::Thh, PixCommand::SetThh, 8},
                  {"Set Mode", PixField::Mode, PixCommand::SetMode, 4}};
    for (int f = 0; f < 3; ++f) {
        QMenu* sub = menu->addMenu(QString::fromUtf8(fields[f].text));
        for (int v = 0; v < fields[f].count; ++v) {
            const QString text = fields[f].field == PixField::Mode ? QString::fromUtf8(kModeNames[v]) : QString::number(v);
            QAction* a = add(sub, text, fields[f].command, v);
            a->setCheckable(true);
            a->setChecked(v == current[f]);
            a->setEnabled(pixMenuValueEnabled(fields[f].field, v, chipType));
        }
    }
    menu->addSeparator();
    add(menu, QStringLiteral("Mask..."), PixCommand::MaskAbove);
    add(menu, QStringLiteral("Shift THL Adj..."), PixCommand::ShiftThlAbove);
    // The caller owns the menu; `pixelMenuAt` deletes it after `exec` returns.
    return menu;
}

std::unique_ptr<CPixCritDlg> CPreviewDialog::criteriaDialog(PixCommand c)
{
    // The caption chooses between masking and shifting.
    auto dlg = std::make_unique<CPixCritDlg>(this);
    dlg->caption = c == PixCommand::MaskAbove
                       ? QStringLiteral("Mask pixels which counts more than:")
                       : QStringLiteral("Shift THL adj. (or mask if shift is not possible) for pixels counting more than:");
    // Both open with the shift threshold; "Mask..." keeps its own value only as the mask threshold.
    dlg->value = settings_.thlShiftPixVal;
    // Anchored at the mouse position.
    dlg->anchorX = QCursor::pos().x();
    dlg->anchorY = QCursor::pos().y();
    return dlg;
}

void CPreviewDialog::pixelMenuAt(const QPoint& clientPoint, int x, int y)
{
    // Pixel configuration needs a bound device.
    if (state_->devIndex() < 0)
        return;
    model_.toFramePoint(x, y);
    // `exec` blocks until the menu closes, and the menu is then deleted.
    std::unique_ptr<QMenu> menu(createPixelMenu(x, y));
    menu->exec(picture_->mapToGlobal(clientPoint));
}

// Only a size mismatch gets a message here.
void CPreviewDialog::pixCfgResult(PixCfgResult r)
{
    if (r == PixCfgResult::SizeMismatch)
        messageBox(this, QString::fromUtf8(kPixCfgSizeText), QString(), MSGBOX_OK | MSGBOX_ICONERROR);
}

PixCfgResult CPreviewDialog::runPixelCommand(PixCommand c, double value)
{
    // At 90 or 270 degrees the shown width is the frame height: a 512x256 model gives `fw` 256 and
    // `fh` 512.
    const bool quarter = model_.rotation() == 90 || model_.rotation() == 270;
    const int fw = quarter ? model_.height() : model_.width(), fh = quarter ? model_.width() : model_.height();
    if (c == PixCommand::MaskAbove || c == PixCommand::ShiftThlAbove) {
        // The entered threshold is stored as the mask value, and also as the shift value for a
        // shift. `criteriaDialog` opens with the shift value.
        settings_.maskPixVal = value;
        if (c == PixCommand::ShiftThlAbove)
            settings_.thlShiftPixVal = value;
        // The thresholds compare against the model's current frame values, copied here.
        std::vector<double> values(size_t(model_.width()) * size_t(model_.height()));
        model_.getFrameData(values.data());
        int polarity = 0;
        const int dev = state_->devIndex();
        // The polarity is read only for a shift, and stays 0 without the call.
        if (c == PixCommand::ShiftThlAbove && mgr_ && mgr_->tvkCtrlGetPolarity && dev >= 0)
            mgr_->tvkCtrlGetPolarity(unsigned(dev), &polarity);
        const PixCfgResult r = editDevicePixCfg(
            mgr_, *state_, fw, fh, kThresholdLockMs, kPixCfgBusyThresholdText,
            [&](std::span<uint8_t> cfg, const _DevInfo& info) {
                return c == PixCommand::MaskAbove ? maskPixelsAbove(cfg, values, value)
                                                  : shiftThlAbove(cfg, values, value, info.chipType, polarity);
            });
        // After a change the current frame is shown again, except in a service view.
        if (r == PixCfgResult::Done && serviceShown_ < 0)
            showCurrentFrameAgain();
        return r;
    }
    // By default one pixel at the menu's frame point. The selection is converted to frame
    // coordinates.
    PixRect rect{menuPixelX_, menuPixelY_, 1, 1};
    PixField field = PixField::Mask;
    int v = 0;
    PixelRect sel = picture_->selection();
    const bool selection = picture_->selectionShown();
    model_.toFrameRect(sel.x, sel.y, sel.w, sel.h);
    switch (c) {
    case PixCommand::MaskPixel: case PixCommand::UnmaskPixel: break;
    case PixCommand::MaskColumn: case PixCommand::UnmaskColumn: rect = {menuPixelX_, 0, 1, fh}; break;
    case PixCommand::MaskRow: case PixCommand::UnmaskRow: rect = {0, menuPixelY_, fw, 1}; break;
    case PixCommand::MaskAll: case PixCommand::UnmaskAll: rect = {0, 0, fw, fh}; break;
    // Mask or Unmask Selected with no selection fails without calling the device.
    case PixCommand::MaskSelected: case PixCommand::UnmaskSelected:
        if (!selection)
            return PixCfgResult::Failed;
        rect = {sel.x, sel.y, sel.w, sel.h};
        break;
    default:
        field = c == PixCommand::SetThl ? PixField::Thl : c == PixCommand::SetThh ? PixField::Thh : PixField::Mode;
        v = int(value);
        // Setting a THL, THH or mode value covers the selection when one is shown, otherwise the
        // clicked pixel.
        if (selection)
            rect = {sel.x, sel.y, sel.w, sel.h};
        break;
    }
    // Unmask commands write 1 and Mask commands write 0.
    if (field == PixField::Mask)
        v = (c == PixCommand::UnmaskPixel || c == PixCommand::UnmaskColumn || c == PixCommand::UnmaskRow ||
             c == PixCommand::UnmaskAll || c == PixCommand::UnmaskSelected) ? 1 : 0;
    const PixCfgResult r = applyPixCfg(mgr_, *state_, fw, fh, rect, field, v);
    // After a masked or unmasked selection, the selection is cleared and repainted.
    if (r == PixCfgResult::Done && (c == PixCommand::MaskSelected || c == PixCommand::UnmaskSelected)) {
        picture_->clearSelection();
        picture_->repaintNow();
    }
    return r;
}

// ---- window events ----

void CPreviewDialog::reportUnhandled(std::exception_ptr fault)
{
    char text[kReportSize] = "";
    // Rethrown to recover the exception's type. `Win32Exception` is caught first so that its
    // module is named. `guarded` catches only `std::exception`, so the exception is always one of
    // these two handlers' kinds.
    try {
        std::rethrow_exception(fault);
    } catch (const plat::Win32Exception& ex) {
        // A long module path is cut at the report's size.
        plat::copyText(text, std::string("Unhandled exception occurred in Preview UI thread in module:\n") +
                                 ex.module() + "\n" + ex.what() + "\nConsider restarting program.");
    } catch (const std::exception& ex) {
        std::snprintf(text, sizeof text,
                      "Unhandled exception occurred in Preview UI thread:\n%s\nConsider restarting program.", ex.what());
    }
    // The log call, with `MGRLOG_MSGBOX`, is made while `state_` is marked as reporting.
    state_->setReporting(true);
    if (mgr_ && mgr_->mgrLogMsg)
        mgr_->mgrLogMsg("tvkctrlui", "%s", MGRLOG_MSGBOX, text);
    state_->setReporting(false);
}

void CPreviewDialog::keyPressEvent(QKeyEvent* e)
{
    // Enter that reaches the window (a frame or level edit has checked its text first) is "Update"; the
    // window has no default button (resizeable_dlg.h) and Enter on a focused button presses that button.
    const int key = e->key();
    // Enter with Shift, Ctrl or Alt goes on to the base class; only the keypad flag is allowed.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier)) {
        guarded([this] { update(); });
        return;
    }
    CResizeableDlg::keyPressEvent(e);
}

bool CPreviewDialog::eventFilter(QObject* watched, QEvent* e)
{
    // Typing a level takes it out of the automatic range and off its slider.
    if (e->type() == QEvent::FocusIn && (watched == minEdit_ || watched == maxEdit_)) {
        const bool isMin = watched == minEdit_;
        // `settings_` is changed directly. The boxes' signals are blocked so their handlers do not
        // run, and the focus event still reaches the base filter.
        settings_.autoRange = 0;
        (isMin ? settings_.minSliderLocked : settings_.maxSliderLocked) = 0;
        const QSignalBlocker b1(autoRange_), b2(isMin ? minLock_ : maxLock_);
        autoRange_->setChecked(false);
        (isMin ? minLock_ : maxLock_)->setChecked(false);
    }
    return CResizeableDlg::eventFilter(watched, e);
}

bool CPreviewDialog::event(QEvent* e)
{
    bool handled = true;
    // Every event passes through `guarded`. If the base throws, `handled` stays true and the event
    // counts as handled.
    guarded([&] { handled = CResizeableDlg::event(e); });
    return handled;
}

void CPreviewDialog::closeEvent(QCloseEvent* e)
{
    // Ignored so that Qt does not close the window itself; hiding and destroying are done below.
    e->ignore();
    // First the callback, the preview still shown and registered, so that it can ask about it or destroy it
    // itself. It may also run events that free this window: only the state, kept alive here, is sure to last.
    const std::shared_ptr<PreviewState> state = state_;
    const uint32_t id = state->id();
    // Turns null if the callback deletes this window.
    const QPointer<CPreviewDialog> self(this);
    if (CallbackFuncType cb = state->closeCb())
        cb(id);
    if (!self)
        return; // destroyed by the callback
    hide();
    state->setVisible(false);
    // Without destroy-on-close the window is only hidden and stays in the registry.
    if (!state->destroyOnClose())
        return;
    // Unless the callback destroyed it already (ids are never given again), out of the registry now and
    // freed once this handler has returned.
    if (auto entry = prevWndService().registry().take(id))
        entry->host->destroy();
}

void CPreviewDialog::showEvent(QShowEvent* e)
{
    state_->setVisible(true);
    // Recorded as visible, so the next start shows the window.
    settings_.visible = 1;
    CResizeableDlg::showEvent(e);
}

void CPreviewDialog::hideEvent(QHideEvent* e)
{
    state_->setVisible(false);
    // A spontaneous hide, such as one made by the system, and a hide during destruction keep the
    // saved flag. A window closed while shown is therefore saved as shown.
    if (!e->spontaneous() && !destroying_)
        settings_.visible = 0;
    CResizeableDlg::hideEvent(e);
}

void CPreviewDialog::aboutToDestroy()
{
    // Set before the host's `hide()`, so `hideEvent` keeps `settings_.visible`. The timer stops so
    // no refresh runs during deletion.
    destroying_ = true;
    timer_->stop();
    // The outer rectangle of the normal state, as placeWindow takes it back.
    const WindowPlacement p = currentPlacement(this);
    // Saved to the ini file by the destructor and read back by `initView`.
    settings_.left = p.left;
    settings_.top = p.top;
    settings_.right = p.right;
    settings_.bottom = p.bottom;
    settings_.showCmd = p.showCmd;
}

// ---- PrevWindowHost ----

void PrevWindowHost::queue(std::function<void(CPreviewDialog*)> work)
{
    // May be called from any thread. The work runs queued on the application's thread, and only if
    // the window still exists, inside `guarded`.
    QPointer<CPreviewDialog> w = window_;
    QMetaObject::invokeMethod(
        qApp,
        [w, work = std::move(work)] {
            if (w)
                w->guarded([&] { work(w.data()); });
        },
        Qt::QueuedConnection);
}

void PrevWindowHost::show(bool visible)
{
    queue([visible](CPreviewDialog* w) {
        if (!visible) {
            w->hide();
            return;
        }
        w->show();
        // Showing the window shows the current frame again, or frame 1 when the current number is
        // out of range.
        if (w->state()->devIndex() >= 0 && w->frameCount() > 0)
            w->showFrameNumber(w->currentFrame() > w->frameCount() || w->currentFrame() < 1 ? 1 : w->currentFrame());
    });
}

void PrevWindowHost::setCaption(const std::string& caption)
{
    queue([c = QString::fromStdString(caption)](CPreviewDialog* w) { w->setWindowTitle(c); });
}

int PrevWindowHost::showFrame(uint32_t frameId)
{
    uint32_t width = 0, height = 0;
    // The frame size is checked on the caller's thread, so a bad id is reported before anything is
    // queued. A later failure in `showFrameId` is not returned.
    if (!mgr_ || !mgr_->mgrGetFrameSize || mgr_->mgrGetFrameSize(frameId, &width, &height) != 0) {
        state_->reportError(formatted("Preview: cannot get frame with id: %llu (zero-based)", frameId));
        return -1;
    }
    queue([frameId](CPreviewDialog* w) { w->showFrameId(frameId); });
    return 0;
}

void PrevWindowHost::destroy()
{
    // Set first, so that a `holdLatestFrame` running at the same time drops what it takes.
    destroyed_ = true;
    dropHeldFrame();
    // `aboutToDestroy` precedes `hide()` so that the hide does not clear the saved visibility.
    // `deleteLater` frees the window once control returns to the event loop.
    queue([](CPreviewDialog* w) {
        w->aboutToDestroy();
        w->hide();
        w->deleteLater();
    });
}

void PrevWindowHost::refresh()
{
    queue([](CPreviewDialog* w) { w->refreshFromDevice(); });
}

void PrevWindowHost::holdLatestFrame()
{
    const int dev = state_->devIndex();
    int frameIndex = 0, frameCount = 0, kind = 0, done = 0;
    // Needs a bound device and all four calls. A failing acquisition query holds nothing.
    if (dev < 0 || !mgr_ || !mgr_->tvkCtrlGetAcqInfo || !mgr_->tvkCtrlGetFrameID || !mgr_->mgrOpenFrame ||
        !mgr_->mgrCloseFrame || mgr_->tvkCtrlGetAcqInfo(unsigned(dev), &frameIndex, &frameCount, &kind, &done) != 0)
        return;
    // A series saved to files keeps no frame in memory: the refresh reads its last frame back from its file.
    if (kind == 1)
        return;
    // Kind 0 holds the newest frame: with 5 done it is number 5, index 4. Other kinds hold their
    // single frame.
    const int number = kind == 0 ? done : 1;
    uint32_t id = 0;
    // Frame id 0 is not held. The reference is opened here and kept by `state_` until
    // `showFrameNumber` or `dropHeldFrame` takes it.
    if (number < 1 || mgr_->tvkCtrlGetFrameID(unsigned(dev), number - 1, &id) != 0 || !id ||
        mgr_->mgrOpenFrame(id, nullptr) != 0)
        return;
    state_->holdLatestFrame(OwnedFrame(mgr_, id), number); // the reference it replaces is closed here
    if (destroyed_)
        dropHeldFrame(); // the window went meanwhile: no refresh will take it
}

void PrevWindowHost::dropHeldFrame()
{
    // Taking the frame out and resetting it releases the held reference.
    state_->takeLatestFrame().first.reset();
}

void PrevWindowHost::rebind()
{
    // A frame held for the old binding is dropped. The window then binds again, on its own thread,
    // to the index `state_` now holds.
    dropHeldFrame();
    queue([](CPreviewDialog* w) {
        if (!w->bindDevice(w->state()->devIndex()))
            messageBox(w, QStringLiteral("Preview initialization error."), QString(), MSGBOX_OK | MSGBOX_ICONERROR);
    });
}

void PrevWindowHost::pixCfgChanged()
{
    queue([](CPreviewDialog* w) { w->pixCfgChanged(); });
}

void installPreviewWindows(const _MgrFuncTable* mgr)
{
    // The factory builds windows with this `mgr`. The dispatch pair tells whether the calling
    // thread is the application's thread and posts work to that thread; without an application
    // object, nothing is posted.
    prevWndService().setFactory([mgr](const PrevCreateRequest& r) { return CPreviewDialog::create(mgr, r); },
                                GuiDispatch{[] { return qApp && QThread::currentThread() == qApp->thread(); },
                                            [](std::function<void()> f) {
                                                if (qApp)
                                                    QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
                                            }});
}
