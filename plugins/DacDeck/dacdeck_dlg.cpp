/*
 * Implements the panel window for one device's DACs and the dialog that picks which columns it
 * shows. Create reads the device info and the settings, then builds one column of label, slider,
 * edit and spin box per DAC, plus a last column for the external DAC. Only once every step
 * succeeded does it mark the data object's window ready. Moves update the window's own copy of the
 * values, and Locked propagation is applied to that copy. The copy is then passed to DacState,
 * once per event-loop turn. onNotice copies a snapshot back when a handler reports a read-back, an
 * external-DAC read or an error. updating_ keeps the window's own setValue calls from being taken
 * as user moves.
 */
#include "dacdeck_dlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include "dacdeck_data.h"
#include "pluginfw/plugin_window.h"
#include "pluginfw/plugin_table.h"
#include "uikit/message_box.h"
#include "uikit/smart_edit.h"

namespace {

// Column geometry in dialog units: the first column at x 107, each further one 50 to the right.
constexpr int kFirstX = 107;
constexpr int kStepX = 50;
// The widest the window opens (pixels): with its frame it fits a 1280 x 800 screen. Wider columns scroll.
constexpr int kWidestWindow = 1260;

// Index dacCount names the external-DAC column; any lower index must have an entry in names.
QString dacName(const char** names, int i, int dacCount)
{
    return i == dacCount ? QStringLiteral("Ext DAC") : QString::fromLatin1(names[i]);
}

} // namespace

CDacDeckDlg::CDacDeckDlg(int devId) : devId_(devId) { setObjectName(QStringLiteral("DacDeckDlg")); }

CDacDeckDlg::~CDacDeckDlg() = default;

// Nothing is written for a window whose columns were never built, so a device without DACs keeps
// its file unchanged.
void CDacDeckDlg::saveSettings()
{
    DacDeckData* d = data();
    if (!d || !built_)
        return;
    // The window is going: no box here, the manager's log tells that the settings were not kept.
    std::string error;
    if (dacdeck::writeSettings(d->saveIniFile,
                               {static_cast<int>(activeDacs_), static_cast<int>(lockedDacs_), senseCount_},
                               &error) != 0) {
        if (const _MgrFuncTable* t = pluginTable(); t && t->mgrLogMsg)
            t->mgrLogMsg("dacdeck", "Device %d: the settings were not saved to %s: %s", 0, devId_,
                         d->saveIniFile.c_str(), error.c_str());
    }
}

DacDeckData* CDacDeckDlg::data() const { return findDacDeckData(devId_); }

// Converts dialog units using the font. Example: an average character width of 8 px gives dluX(50)
// = 100 px, and a height of 16 px gives dluY(130) = 260 px.
int CDacDeckDlg::dluX(int x) const { return x * QFontMetrics(font()).averageCharWidth() / 4; }
int CDacDeckDlg::dluY(int y) const { return y * QFontMetrics(font()).height() / 8; }

// form must take exactly one %s. If the data object is gone, the title part is empty.
QString CDacDeckDlg::caption(const char* form) const
{
    DacDeckData* d = data();
    return QString::asprintf(form, d ? d->title().c_str() : "");
}

void CDacDeckDlg::setCaption(const char* form) { setWindowTitle(caption(form)); }

bool CDacDeckDlg::Create()
{
    DacDeckData* d = data();
    if (!d)
        return false;
    const _MgrFuncTable* t = pluginTable();
    _DevInfo info{};
    // The result is not checked. info starts zeroed, so a failed call leaves no chips and a range
    // of 0.
    t->tvkCtrlGetDevInfo(static_cast<unsigned>(devId_), &info);
    chipCount_ = std::max(info.chipCount, 0);
    chipType_ = info.chipType;
    extMin_ = info.reserved;
    extMax_ = info.extDacMax;
    extStep_ = info.extDacStep;

    // The default file is the module's ini in the per-device file's folder. Example:
    // "/cfg/dev1.ini" with module "dacdeck" gives "/cfg/dacdeck.ini"; a path without '/' gives
    // just "dacdeck.ini".
    const dacdeck::Settings s = dacdeck::readSettings(d->loadIniFile, d->moduleName.empty() ? std::string()
        : d->loadIniFile.substr(0, d->loadIniFile.find_last_of('/') + 1) + d->moduleName + ".ini");
    // The default of -1 converts to all 32 bits set, so every column starts shown.
    activeDacs_ = static_cast<uint32_t>(s.activeDacs);
    lockedDacs_ = static_cast<uint32_t>(s.lockedDacs);
    senseCount_ = s.senseCount;
    // DacState reads its own sense count, which must match the window's before the first
    // read-back.
    d->state.setSenseCount(senseCount_);

    chipCombo_ = new QComboBox(this);
    chipCombo_->setObjectName(QStringLiteral("chip"));
    chipCombo_->setGeometry(dluX(7), dluY(9), dluX(40), dluY(12));
    for (int c = 0; c < chipCount_; ++c)
        chipCombo_->addItem(QString::number(c));
    chipCombo_->setCurrentIndex(selectedChip_);
    extCombo_ = new QComboBox(this);
    extCombo_->setObjectName(QStringLiteral("extDac"));
    extCombo_->setGeometry(dluX(7), dluY(36), dluX(90), dluY(12));
    // Each combo's label stands above it and is its buddy (the mnemonic focuses the combo).
    auto* chipLabel = new QLabel(QStringLiteral("&Chip:"), this);
    chipLabel->setBuddy(chipCombo_);
    chipLabel->setGeometry(dluX(7), dluY(0), dluX(40), dluY(9));
    auto* extLabel = new QLabel(QStringLiteral("E&xt DAC to:"), this);
    extLabel->setBuddy(extCombo_);
    extLabel->setGeometry(dluX(7), dluY(26), dluX(90), dluY(10));
    thlText_ = new QLabel(QStringLiteral("-"), this);
    thlText_->setObjectName(QStringLiteral("thlFbk"));
    thlText_->setGeometry(dluX(7), dluY(60), dluX(95), dluY(10));
    thhText_ = new QLabel(QStringLiteral("-"), this);
    thhText_->setObjectName(QStringLiteral("thhFbk"));
    thhText_->setGeometry(dluX(7), dluY(84), dluX(95), dluY(10));
    auto* thlLabel = new QLabel(QStringLiteral("THL-FBK:"), this);
    thlLabel->setGeometry(dluX(7), dluY(50), dluX(90), dluY(10));
    auto* thhLabel = new QLabel(QStringLiteral("THH-FBK:"), this);
    thhLabel->setGeometry(dluX(7), dluY(74), dluX(90), dluY(10));
    settingsButton_ = new QPushButton(QStringLiteral("Settings"), this);
    settingsButton_->setObjectName(QStringLiteral("settings"));
    settingsButton_->setGeometry(dluX(7), dluY(100), dluX(50), dluY(14));
    connect(settingsButton_, &QPushButton::clicked, this, &CDacDeckDlg::openSettings);
    connect(chipCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is negative while the combo is empty or cleared. Both that case and a repeat
        // of the chosen chip are ignored.
        if (updating_ || index < 0 || index == selectedChip_)
            return;
        selectedChip_ = index;
        refresh();
    });
    // Until the columns exist, the window is as wide as the selector column only.
    setMinimumSize(dluX(kFirstX), dluY(130));
    resize(dluX(kFirstX), dluY(130));

    // A failed name query or zero DACs leaves a window without columns. built_ and windowReady
    // stay false, so onNotice and the handlers leave it alone.
    if (t->tvkCtrlGetDACsNames(static_cast<unsigned>(devId_), &names_, &widths_, &dacCount_) != 0 || dacCount_ <= 0) {
        dacCount_ = 0;
        OnInitDialog();
        owner()->loadWindowPos();
        return true; // a window without columns, not ready
    }
    extCombo_->addItem(QStringLiteral("None"));
    for (int i = 0; i < dacCount_; ++i)
        extCombo_->addItem(QString::fromLatin1(names_[i]));
    // Combo index 0 is "None", so it maps to extDacIndex_ -1 and index i + 1 maps to DAC i.
    connect(extCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (updating_)
            return;
        extDacIndex_ = index - 1;
        applyExtDacNow();
    });

    // The loop runs from the last DAC down, so a repeated name ends on its lowest index.
    for (int i = dacCount_ - 1; i >= 0; --i) {
        const QString n = QString::fromLatin1(names_[i]);
        if (n == QLatin1String("THL"))
            thl_ = i;
        if (n == QLatin1String("THH"))
            thh_ = i;
        if (n == QLatin1String("FBK"))
            fbk_ = i;
    }
    // The indices are passed on before the check, so DacState skips any sense whose index is -1.
    d->state.setIndices(thl_, thh_, fbk_);
    // THL and FBK are required; THH is required unless the chip type is 3. Without them no columns
    // are built.
    if (thl_ < 0 || fbk_ < 0 || (thh_ < 0 && chipType_ != 3)) {
        OnInitDialog();
        owner()->loadWindowPos();
        return true;
    }
    // The values are stored chip after chip, and the sense arrays hold means and then deviations,
    // matching DacState's layout.
    values_.assign(static_cast<size_t>(dacCount_) * static_cast<size_t>(chipCount_), 0);
    thlSense_.assign(2 * static_cast<size_t>(chipCount_), 0.0);
    thhSense_ = fbkSense_ = thlSense_;
    buildColumns();
    layoutColumns();
    OnInitDialog();
    owner()->loadWindowPos();
    // built_ is set before the reads below, because onNotice ignores notices until it is true.
    built_ = true;

    // The external DAC and the read-back: one try each; a busy device brings them with its next
    // "AcqCompleted" (the waiting caption until then).
    if (d->state.readExtDac() == dacdeck::Applied::Sent)
        onNotice(dacdeck::Notice::ExtDacRead, 0);
    else
        refreshExtDac();
    // A busy device leaves the sense pending. The values shown stay zero until a later
    // ReadBackDone.
    const bool waiting = d->state.sense() == dacdeck::Applied::Pending;
    if (!waiting)
        onNotice(dacdeck::Notice::ReadBackDone, 0);
    // The skeleton sets the bare title once Create has returned: the caption follows in the next event-loop
    // turn, before any notice that a handler queues once the window lock is free.
    QMetaObject::invokeMethod(
        this, [this, waiting] { setCaption(waiting ? "%s - waiting for update" : "%s - ready"); },
        Qt::QueuedConnection);
    // Set last. Handlers run on this window only once it is complete.
    d->windowReady = true;
    return true;
}

void CDacDeckDlg::buildColumns()
{
    // The columns stand in an area right of the selectors, which scrolls sideways when they are wider than
    // the window may be (a chip with many DACs, a large font).
    columnsArea_ = new QScrollArea(this);
    columnsArea_->setObjectName(QStringLiteral("columns"));
    columnsArea_->setFrameShape(QFrame::NoFrame);
    columnsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    columnsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QWidget* host = new QWidget;
    columnsArea_->setWidget(host);
    // One column per DAC, plus one for the external DAC at index dacCount_.
    columns_.resize(static_cast<size_t>(dacCount_) + 1);
    for (int i = 0; i <= dacCount_; ++i) {
        Column& c = columns_[static_cast<size_t>(i)];
        // A DAC's maximum comes from its bit width, clamped to 16 bits so it fits a uint16_t.
        // Example: width 10 gives 1023. The external column gets its number of steps instead.
        c.max = i < dacCount_ ? (1 << std::clamp(widths_[i], 0, 16)) - 1 : dacdeck::extDacRange(extMin_, extMax_, extStep_);
        c.label = new QLabel(dacName(names_, i, dacCount_), host);
        c.slider = new QSlider(Qt::Vertical, host);
        c.slider->setObjectName(QStringLiteral("slider%1").arg(i));
        c.slider->setRange(0, c.max);
        c.slider->setTickPosition(QSlider::TicksBothSides);
        c.edit = new CSmartEdit(host);
        c.edit->setObjectName(QStringLiteral("edit%1").arg(i));
        c.spin = new QSpinBox(host);
        c.spin->setObjectName(QStringLiteral("spin%1").arg(i));
        c.spin->setRange(0, c.max);
        c.spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        if (i < dacCount_) {
            c.edit->setMode(SmartEditValue::MODE_INT);
            c.edit->setDoubleLimits(0, c.max);
        } else {
            c.edit->setMode(SmartEditValue::MODE_DOUBLE);
            c.edit->setDoubleLimits(extMin_, extMax_);
        }
        // Locked boxes exist only with more than one chip. Their initial state comes from the
        // locked bits, and DACs from 32 up start unchecked.
        if (i < dacCount_ && chipCount_ > 1) {
            c.locked = new QCheckBox(QStringLiteral("Locked"), host);
            c.locked->setObjectName(QStringLiteral("locked%1").arg(i));
            c.locked->setChecked(i < 32 && (lockedDacs_ & (1u << i)));
        }
        // The slider and the spin box take the same path. valueMoved or extPositionMoved then sets
        // the other widgets under updating_.
        connect(c.slider, &QSlider::valueChanged, this, [this, i](int v) {
            if (updating_)
                return;
            if (i < dacCount_)
                valueMoved(i, v);
            else
                extPositionMoved(v);
        });
        connect(c.spin, &QSpinBox::valueChanged, this, [this, i](int v) {
            if (updating_)
                return;
            if (i < dacCount_)
                valueMoved(i, v);
            else
                extPositionMoved(v);
        });
        // The edit is applied only when editing finishes, not on each keystroke.
        connect(c.edit, &QLineEdit::editingFinished, this, [this, i] { applyEdit(i); });
    }
}

void CDacDeckDlg::layoutColumns()
{
    // Counts only the active columns. Each one is placed one step right of the previous shown
    // column, so hidden columns leave no gaps.
    int shown = 0;
    for (int i = 0; i <= dacCount_; ++i) {
        Column& c = columns_[static_cast<size_t>(i)];
        const bool on = i < 32 && (activeDacs_ & (1u << i));
        // Example: the third shown column starts at dluX(100) inside the columns area.
        const int x = dluX(kStepX * shown); // in the columns' area
        if (on) {
            // Names and "Locked" may use the whole step: longer names are not cut at the slider's width.
            c.label->setGeometry(x, dluY(9), dluX(kStepX - 2), dluY(8));
            c.slider->setGeometry(x, dluY(18), dluX(37), dluY(80));
            // The external column's edit is 8 pixels wider, and its spin box moves right by the
            // same amount.
            const int wide = i == dacCount_ ? 8 : 0;
            c.edit->setGeometry(x, dluY(100), dluX(37) - dluX(10) + wide, dluY(12));
            c.spin->setGeometry(x + dluX(37) - dluX(10) + wide, dluY(100), dluX(10), dluY(12));
            if (c.locked)
                c.locked->setGeometry(x, dluY(114), dluX(kStepX - 2), dluY(12));
            ++shown;
        }
        // Hidden columns hide every widget. c.locked is null for the external column and with one
        // chip.
        for (QWidget* w : {static_cast<QWidget*>(c.label), static_cast<QWidget*>(c.slider),
                           static_cast<QWidget*>(c.edit), static_cast<QWidget*>(c.spin),
                           static_cast<QWidget*>(c.locked)})
            if (w)
                w->setVisible(on);
    }
    // The extra 14 units make room for the Locked row.
    const int height = dluY(chipCount_ > 1 ? 132 : 118);
    const int columnsWidth = dluX(kStepX * shown);
    columnsArea_->widget()->resize(columnsWidth, height);
    // room is the width, in pixels, that the columns may take before they scroll. Example: if
    // dluX(kFirstX) is 214, room is 1046. Then 25 columns of 100 px, 2500 px in all, scroll inside
    // a window 1260 px wide.
    const int room = std::max(kWidestWindow - dluX(kFirstX), 0);
    const bool scrolled = columnsWidth > room;
    const int width = dluX(kFirstX) + std::min(columnsWidth, room);
    // A scrolling area grows by the scroll bar's height, so the bar does not cover the edits.
    const int fullHeight = height + (scrolled ? columnsArea_->horizontalScrollBar()->sizeHint().height() : 0);
    setMinimumSize(width, fullHeight);
    resize(width, fullHeight);
    placeColumnsArea();
}

void CDacDeckDlg::placeColumnsArea()
{
    // Does nothing before buildColumns has run. Otherwise the area fills everything right of the
    // selector column.
    if (columnsArea_)
        columnsArea_->setGeometry(dluX(kFirstX), 0, std::max(width() - dluX(kFirstX), 0), height());
}

void CDacDeckDlg::resizeEvent(QResizeEvent* event)
{
    CPluginDlg::resizeEvent(event);
    placeColumnsArea(); // a window made wider shows more of the columns
}

void CDacDeckDlg::refresh()
{
    // The value fields are set under updating_, so their change signals do not apply the values
    // again.
    updating_ = true;
    for (int i = 0; i < dacCount_; ++i) {
        Column& c = columns_[static_cast<size_t>(i)];
        const int v = values_[static_cast<size_t>(selectedChip_ * dacCount_ + i)];
        c.edit->setUInt(static_cast<unsigned>(v));
        c.slider->setValue(v);
        c.spin->setValue(v);
    }
    updating_ = false;
    thlText_->setText(QString::fromStdString(
        dacdeck::senseText(thlSense_, fbkSense_, selectedChip_, chipCount_, senseCount_)));
    // Chip type 3 has no THH sense, so its text keeps the "-" it was built with.
    if (chipType_ != 3)
        thhText_->setText(QString::fromStdString(
            dacdeck::senseText(thhSense_, fbkSense_, selectedChip_, chipCount_, senseCount_)));
}

void CDacDeckDlg::refreshExtDac()
{
    if (columns_.empty())
        return;
    updating_ = true;
    // The combo index is extDacIndex_ + 1, so -1 selects "None".
    extCombo_->setCurrentIndex(extDacIndex_ + 1);
    Column& c = columns_.back();
    c.edit->setDouble(extDacValue_);
    const int position = dacdeck::extDacPosition(extDacValue_, extMin_, extStep_);
    c.slider->setValue(position);
    c.spin->setValue(position);
    updating_ = false;
}

// Runs only on the GUI thread; handlers post their notices to it.
void CDacDeckDlg::onNotice(dacdeck::Notice notice, int code)
{
    assertGuiThread("CDacDeckDlg::onNotice");
    DacDeckData* d = data();
    if (!d || !built_)
        return;
    const dacdeck::DacState::Snapshot s = d->state.snapshot();
    switch (notice) {
    case dacdeck::Notice::ReadBackDone:
        // Values of another length, from a reset, are not taken. The senses are taken in every
        // case.
        if (s.values.size() == values_.size())
            values_ = s.values;
        thlSense_ = s.thl;
        thhSense_ = s.thh;
        fbkSense_ = s.fbk;
        setCaption("%s - ready");
        refresh();
        break;
    case dacdeck::Notice::ExtDacRead:
        extDacIndex_ = s.extDacIndex;
        extDacValue_ = s.extDacValue;
        refreshExtDac();
        setCaption("%s - ready");
        break;
    case dacdeck::Notice::Error:
        showError(code);
        break;
    }
}

void CDacDeckDlg::showError(int code)
{
    DacDeckData* d = data();
    setWindowTitle(QString::asprintf("%s - error %d", d ? d->title().c_str() : "", code));
}

// Called both for user moves and for edits. Here column is always a DAC, never the external
// column.
void CDacDeckDlg::valueMoved(int column, int value)
{
    Column& c = columns_[static_cast<size_t>(column)];
    updating_ = true;
    c.slider->setValue(value);
    c.spin->setValue(value);
    c.edit->setUInt(static_cast<unsigned>(value));
    updating_ = false;
    // The value is written into the selected chip's slot of the chip-major buffer.
    values_[static_cast<size_t>(selectedChip_ * dacCount_ + column)] = static_cast<uint16_t>(value);
    // Only this column's bit is passed, and only when its box is checked. Reference flags pile up
    // in refFlags_ until the next apply.
    dacdeck::lockPropagate(values_, dacCount_, chipCount_, selectedChip_, column,
                           c.locked && c.locked->isChecked() ? (1u << column) : 0u, thl_, thh_, refFlags_);
    // The apply waits for the next event-loop turn, so a burst of moves leads to a single device
    // call.
    scheduleApply();
}

void CDacDeckDlg::extPositionMoved(int position)
{
    Column& c = columns_.back();
    // The value is capped at the maximum. Example: min 0, step 0.1, position 25 gives 2.5.
    extDacValue_ = std::min(position * extStep_ + extMin_, extMax_);
    updating_ = true;
    c.slider->setValue(position);
    c.spin->setValue(position);
    c.edit->setDouble(extDacValue_);
    updating_ = false;
    applyExtDacNow();
}

void CDacDeckDlg::applyEdit(int column)
{
    Column& c = columns_[static_cast<size_t>(column)];
    // An entry the edit rejects is ignored, and the widgets keep their old values.
    if (!c.edit->isValid())
        return;
    if (column < dacCount_) {
        // The edit's integer is clamped to the column's 0 .. max before it is used.
        valueMoved(column, static_cast<int>(std::clamp<int64_t>(c.edit->intValue(), 0, c.max)));
        return;
    }
    // The typed value is kept as given, and the slider position is derived from it.
    extDacValue_ = c.edit->doubleValue();
    const int position = dacdeck::extDacPosition(extDacValue_, extMin_, extStep_);
    updating_ = true;
    c.slider->setValue(position);
    c.spin->setValue(position);
    updating_ = false;
    applyExtDacNow();
}

// Slider drags come as many moves per event-loop turn: one apply with the latest values per turn.
void CDacDeckDlg::scheduleApply()
{
    if (applyQueued_)
        return;
    applyQueued_ = true;
    // Runs in a later event-loop turn with values_ as they stand at that time.
    QTimer::singleShot(0, this, [this] {
        applyQueued_ = false;
        applyDacsNow();
    });
}

void CDacDeckDlg::applyDacsNow()
{
    DacDeckData* d = data();
    if (!d)
        return;
    // A busy device changes the caption. The next ReadBackDone or ExtDacRead puts "ready" back.
    if (d->state.applyDacs(values_, selectedChip_, refFlags_) == dacdeck::Applied::Pending)
        setCaption("%s - waiting for opportunity to set DACs");
    // The flags are cleared after any result. They have either been sent or been ORed into the
    // pending flags.
    refFlags_ = 0;
}

void CDacDeckDlg::applyExtDacNow()
{
    DacDeckData* d = data();
    if (d && d->state.applyExtDac(extDacIndex_, extDacValue_) == dacdeck::Applied::Pending)
        setCaption("%s - waiting for opportunity to set DACs");
}

void CDacDeckDlg::saveAsDefault(uint32_t activeMask)
{
    DacDeckData* d = data();
    if (!d)
        return;
    // The same path Create reads as the default file.
    const std::string file =
        d->loadIniFile.substr(0, d->loadIniFile.find_last_of('/') + 1) + d->moduleName + ".ini";
    std::string error;
    // Unlike saveSettings, this one reports a write error in a box, because the window stays open.
    if (dacdeck::writeSettings(file, {static_cast<int>(activeMask), static_cast<int>(lockedDacs_), senseCount_},
                               &error) != 0)
        messageBox(this, QString::fromStdString(error), QString(), MSGBOX_OK | MSGBOX_ICONERROR);
}

void CDacDeckDlg::takeSettings(uint32_t activeMask, int senseCount)
{
    activeDacs_ = activeMask;
    senseCount_ = senseCount;
    if (DacDeckData* d = data())
        d->state.setSenseCount(senseCount);
    // The columns are laid out again before refresh, so newly shown columns hold the current
    // chip's values.
    layoutColumns();
    refresh();
}

void CDacDeckDlg::openSettings()
{
    std::vector<QString> names;
    // Includes "Ext DAC", so the dialog's mask covers the external column as bit dacCount_.
    for (int i = 0; i <= dacCount_; ++i)
        names.push_back(dacName(names_, i, dacCount_));
    CSettingsDlg dlg(this, names, activeDacs_, senseCount_);
    if (dlg.exec() == QDialog::Accepted)
        takeSettings(dlg.mask(), dlg.senseCount());
}

// Enter applies the focused edit (the edit has already checked it) and never closes the window.
void CDacDeckDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    CPluginDlg::keyPressEvent(event);
}

CSettingsDlg::CSettingsDlg(CDacDeckDlg* panel, const std::vector<QString>& names, uint32_t activeDacs,
                           int senseCount)
    : QDialog(panel)
{
    setObjectName(QStringLiteral("DacSelection"));
    setWindowTitle(QStringLiteral("DAC selection"));
    const int count = static_cast<int>(names.size());
    const QFontMetrics fm(font());
    auto dx = [&](int x) { return x * fm.averageCharWidth() / 4; };
    auto dy = [&](int y) { return y * fm.height() / 8; };
    // The boxes split into two columns, with the first holding the larger half. Example: 9 boxes
    // give 5 on the left (0 to 4) and 4 on the right.
    const int firstColumn = (count + 2) / 2;
    const int rows = std::max(firstColumn, 1);
    auto* group = new QGroupBox(QStringLiteral("DACs"), this);
    group->setGeometry(dx(7), dy(7), dx(160), dy(21 + 14 * rows));
    for (int i = 0; i < count; ++i) {
        auto* box = new QCheckBox(names[static_cast<size_t>(i)], this);
        box->setObjectName(QStringLiteral("dac%1").arg(i));
        const int col = i < firstColumn ? 0 : 1;
        const int row = col ? i - firstColumn : i;
        box->setGeometry(dx(col ? 95 : 15), dy(21 + 14 * row), dx(60), dy(10));
        // Bits reach only 32 boxes, so a box from 32 up starts unchecked.
        box->setChecked(i < 32 && (activeDacs & (1u << i)));
        boxes_.push_back(box);
    }
    const int y = dy(35 + 14 * rows);
    auto* label = new QLabel(QStringLiteral("Sense count:"), this);
    label->setGeometry(dx(7), y, dx(50), dy(12));
    edit_ = new CSmartEdit(this);
    edit_->setObjectName(QStringLiteral("senseCount"));
    edit_->setMode(SmartEditValue::MODE_INT);
    edit_->setDoubleLimits(1, dacdeck::kMaxSenseCount);
    edit_->setGeometry(dx(60), y, dx(40), dy(12));
    edit_->setInt(senseCount);
    spin_ = new QSpinBox(this);
    spin_->setRange(1, dacdeck::kMaxSenseCount);
    spin_->setValue(senseCount);
    spin_->setGeometry(dx(100), y, dx(12), dy(12));
    // The link runs one way only: a typed count does not move the spin box, and senseCount reads
    // the edit.
    connect(spin_, &QSpinBox::valueChanged, edit_, [this](int v) { edit_->setInt(v); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* save = buttons->addButton(QStringLiteral("Save as default"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("saveAsDefault"));
    buttons->setGeometry(dx(7), y + dy(18), dx(200), dy(16));
    // OK closes the dialog only when the edit's count is valid.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (edit_->validate())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The boxes as they stand now; the sense count is the panel's own (the dialog's takes effect with OK).
    connect(save, &QPushButton::clicked, this, [this, panel] { panel->saveAsDefault(mask()); });
    resize(dx(215), y + dy(40));
}

uint32_t CSettingsDlg::mask() const
{
    uint32_t m = 0;
    // Boxes from 32 up add no bit, so those columns can never be shown.
    for (size_t i = 0; i < boxes_.size() && i < 32; ++i)
        if (boxes_[i]->isChecked())
            m |= 1u << i;
    return m;
}

int CSettingsDlg::senseCount() const
{
    // An invalid edit gives 1. A valid one is clamped to 1 .. kMaxSenseCount.
    if (!edit_->isValid())
        return 1;
    return static_cast<int>(std::clamp<int64_t>(edit_->intValue(), 1, dacdeck::kMaxSenseCount));
}
