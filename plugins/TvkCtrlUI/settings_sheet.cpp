/*
 * Implements the modal device settings sheet with three tabs. The first shows device info, the
 * acquisition options and the digital test. The second holds per-chip DAC edits with their sensed
 * analog values, and the third lists the device's hardware info items. Device access goes through
 * the manager table, mostly via the settings_model helpers. The DAC page keeps all chips' values
 * and sensed values in flat arrays indexed by chip * dacCount_ + i, and the edits show the current
 * chip's slice. Apply sends the first page's choices and the current chip's DAC edits, and the
 * Apply button is enabled only while there are unapplied changes. CDacSpin is a free-text spin box
 * whose arrows step within 0..maximum.
 */
#include "settings_sheet.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/numbers.h"
#include "settings_model.h"
#include "uikit/message_box.h"

namespace {
QString text(const std::string& s) { return QString::fromStdString(s); }

// The number an edit's text begins with (0 when none); a number beyond any DAC's range stays beyond it.
int64_t leadingNumber(const QString& t)
{
    // Digits are read until the first non-digit, so "12ab" gives 12 and "abc" gives 0.
    int64_t v = 0;
    for (const QChar c : t) {
        if (c < u'0' || c > u'9')
            break;
        // The cap at 2^40 keeps long digit strings from overflowing int64_t while staying above
        // any 16-bit DAC maximum.
        v = std::min<int64_t>(v * 10 + (c.unicode() - u'0'), int64_t{1} << 40);
    }
    return v;
}

// A report list's cells with grid lines: each cell drawn as usual, then its right and bottom edges.
class GridLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Qt draws the cell first, so the lines are painted on top of its background and selection.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // The painter's pen is saved and restored so the grid colour does not carry into later
        // painting.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        const QRect r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
};

// A list whose columns keep the widths given to them, with grid lines and whole rows selected.
void makeReportList(QTreeWidget* list)
{
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(false);
    // Parented to the list, so Qt deletes the delegate with it.
    list->setItemDelegate(new GridLinesDelegate(list));
}

// The interface page's value cells of items the user may edit: light yellow, the rest of their row white,
// dark text on both whatever the palette. Other rows take the palette's colours.
const QColor editableValueBackground(255, 242, 193);
} // namespace

CDacSpin::CDacSpin(uint32_t maximum, QWidget* parent) : QAbstractSpinBox(parent), maximum_(maximum)
{
    setKeyboardTracking(false); // typing leaves the text alone: it is read on Apply
    // The arrows' states follow the text.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { update(); });
}

void CDacSpin::stepBy(int steps)
{
    // Steps from the number the text begins with and clamps to 0..maximum_, then replaces the text
    // with the plain number. For example, "250" stepped by +10 with maximum 255 gives 255, and
    // "7x" stepped by -1 gives 6.
    const int64_t v = std::clamp<int64_t>(leadingNumber(lineEdit()->text()) + steps, 0, maximum_);
    lineEdit()->setText(QString::number(v));
}

QAbstractSpinBox::StepEnabled CDacSpin::stepEnabled() const
{
    // A read-only box enables neither arrow.
    if (isReadOnly())
        return StepNone;
    const int64_t v = leadingNumber(lineEdit()->text());
    StepEnabled on = StepNone;
    // Down is enabled only above 0 and up only below maximum_, so an arrow at a limit is greyed
    // out.
    if (v > 0)
        on |= StepDownEnabled;
    if (v < int64_t{maximum_})
        on |= StepUpEnabled;
    return on;
}

// Only digits are allowed while typing, the empty text included. The range is not checked here but
// by parseDacText on Apply, so a value above the maximum can be typed and is refused then.
QValidator::State CDacSpin::validate(QString& input, int&) const
{
    for (const QChar c : input)
        if (c < u'0' || c > u'9')
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

QSize CDacSpin::sizeHint() const
{
    // Room for the widest value and the arrows, as a spin box of numbers sizes itself.
    ensurePolished();
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    // The maximum's digits plus one space, with 4 pixels added, set the width of the text area.
    const QString widest = QString::number(maximum_) + u' ';
    const QSize text(fontMetrics().horizontalAdvance(widest) + 4, lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text, this);
}

// The minimum equals the preferred size, so the edit never shrinks below its widest value.
QSize CDacSpin::minimumSizeHint() const { return sizeHint(); }

CSettingsSheet::CSettingsSheet(const _MgrFuncTable* mgr, int devIndex, QWidget* parent)
    : QDialog(parent), mgr_(mgr), dev_(devIndex)
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setUsesScrollButtons(false); // the sheet is as wide as its three captions
    tabs->addTab(buildInfoPage(), QStringLiteral("Device Settings/Info"));
    tabs->addTab(buildDacPage(), QStringLiteral("Tarvik DACs"));
    tabs->addTab(buildInterfacePage(), QStringLiteral("Interface Specific Info"));
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(buttons);
    // OK closes the sheet only when apply succeeds; a refused DAC value keeps it open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Kept so setModified can enable or disable it; the setModified(false) below starts it
    // disabled.
    applyButton_ = buttons->button(QDialogButtonBox::Apply);
    connect(applyButton_, &QPushButton::clicked, this, [this] { apply(); });
    setModified(false);
    layout->activate(); // the minimum size is set before the sheet exists on the screen
}

void CSettingsSheet::setModified(bool modified)
{
    // The pages are built, and may report changes, before the button exists; a call then does
    // nothing.
    if (applyButton_)
        applyButton_->setEnabled(modified);
}

QWidget* CSettingsSheet::buildInfoPage()
{
    auto* page = new QWidget(this);
    auto* g = new QGridLayout(page);
    infoList_ = new QTreeWidget(page);
    infoList_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    makeReportList(infoList_);
    infoList_->setColumnWidth(0, 150);
    infoList_->setColumnWidth(1, 200); // made to fit the list's width once the sheet is laid out
    modeCombo_ = new QComboBox(page);
    timerCombo_ = new QComboBox(page);
    timerCombo_->addItems({QStringLiteral("HW"), QStringLiteral("PC"), QStringLiteral("Auto")});
    timerCombo_->setCurrentIndex(2); // "Auto" until the device tells its own
    polarityCombo_ = new QComboBox(page);
    polarityCombo_->addItems({QStringLiteral("Positive"), QStringLiteral("Negative")});
    cstCheck_ = new QCheckBox(QStringLiteral("CST"), page);
    showCheck_ = new QCheckBox(QStringLiteral("Show in preview"), page);
    maskCheck_ = new QCheckBox(QStringLiteral("Mask bad pixels"), page);
    goodLabel_ = new QLabel(page);
    badLabel_ = new QLabel(page);
    // The pixel counts take the room of the largest device's from the start: a test's result never widens
    // the sheet.
    for (QLabel* label : {goodLabel_, badLabel_}) {
        // Measured with the text for 4194304 of 4194304 pixels, then cleared, so the minimum width
        // is fixed while the label starts empty.
        label->setText(text(goodPixelsText(64u * 65536u, 64u * 65536u)));
        label->setMinimumWidth(label->sizeHint().width());
        label->clear();
    }
    auto* test = new QPushButton(QStringLiteral("Test now"), page);
    g->addWidget(new QLabel(QStringLiteral("Device info:"), page), 0, 0, 1, 2);
    g->addWidget(infoList_, 1, 0, 1, 4);
    g->addWidget(new QLabel(QStringLiteral("Acq. mode:"), page), 2, 0);
    g->addWidget(modeCombo_, 2, 1, 1, 3);
    g->addWidget(new QLabel(QStringLiteral("Timer:"), page), 3, 0);
    g->addWidget(timerCombo_, 3, 1);
    g->addWidget(new QLabel(QStringLiteral("Polarity:"), page), 3, 2);
    g->addWidget(polarityCombo_, 3, 3);
    g->addWidget(cstCheck_, 4, 0);
    g->addWidget(new QLabel(QStringLiteral("Good pixels:"), page), 5, 0);
    g->addWidget(goodLabel_, 5, 1);
    g->addWidget(new QLabel(QStringLiteral("Bad pixels:"), page), 6, 0);
    g->addWidget(badLabel_, 6, 1);
    g->addWidget(showCheck_, 5, 2);
    g->addWidget(maskCheck_, 6, 2);
    g->addWidget(test, 5, 3);
    connect(test, &QPushButton::clicked, this, &CSettingsSheet::runDigitalTest);
    // The user's choices that Apply sends.
    for (QComboBox* combo : {modeCombo_, timerCombo_, polarityCombo_})
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this] { setModified(true); });
    connect(cstCheck_, &QCheckBox::clicked, this, [this] { setModified(true); });

    _DevInfo info{};
    // If the device info cannot be read, the page keeps its empty list, empty mode combo and
    // default selections.
    if (mgr_->tvkCtrlGetDevInfo(unsigned(dev_), &info) != 0)
        return page;
    // At least one chip; the DAC page later sets chipCount_ again from the Tarvik info.
    chipCount_ = std::max(info.chipCount, 1);
    // Only modes whose bit is set in the device's mask are offered. modeValues_ maps each combo
    // index back to its bit, e.g. mask 5 offers 1 and 4 at indices 0 and 1.
    for (int bit : {1, 2, 4, 8, 16})
        if (info.acqModeMask & uint32_t(bit)) {
            modeCombo_->addItem(QString::fromLatin1(acqModeName(bit)));
            modeValues_.push_back(bit);
        }
    // Rows is at least 1 so the division below is defined; 4 chips in 2 rows show as "2x2".
    const int rows = std::max(info.chipRows, 1);
    // chipboardId is read up to its first zero or the array's end, so an id filling the whole
    // array is not read past.
    const std::pair<const char*, std::string> entries[] = {
        {"Interface:", info.interfaceName ? info.interfaceName : ""},
        {"Device ID:", std::string(info.chipboardId, strnlen(info.chipboardId, sizeof info.chipboardId))},
        {"Tarvik type:", chipTypeName(info.chipType)},
        {"Number of chips:", std::to_string(info.chipCount / rows) + "x" + std::to_string(rows)},
        {"HW timer range [s]:", "0 - " + plat::formatGeneral(info.hwTimerMax, 6)},
        {"HW timer granularity [s]:", plat::formatGeneral(info.hwTimerStep, 6)},
        {"Tvk clock [MHz]:", plat::formatGeneral(info.clockMHz, 6)},
    };
    for (const auto& [name, value] : entries)
        new QTreeWidgetItem(infoList_, {QString::fromLatin1(name), text(value)});
    // "Name" is 150 pixels wide, or wider when a name would be cut in the font in use.
    infoList_->resizeColumnToContents(0);
    infoList_->setColumnWidth(0, std::max(infoList_->columnWidth(0), 150));
    // Used when a getter fails: positive polarity, "Auto" timer, CST off, mode 1.
    int polarity = 1, timer = 2, cst = 0, mode = 1;
    mgr_->tvkCtrlGetPolarity(unsigned(dev_), &polarity);
    polarityCombo_->setCurrentIndex(polarity == 1 ? 0 : 1);
    // Only indices of the three timer entries are taken; anything else leaves "Auto" selected.
    if (mgr_->tvkCtrlGetHwTimer(unsigned(dev_), &timer) == 0 && timer >= 0 && timer <= 2)
        timerCombo_->setCurrentIndex(timer);
    mgr_->tvkCtrlGetCST(unsigned(dev_), &cst);
    cstCheck_->setChecked(cst != 0);
    mgr_->tvkCtrlGetAcqMode(unsigned(dev_), &mode);
    const auto it = std::find(modeValues_.begin(), modeValues_.end(), mode);
    // A mode not among the offered bits leaves the combo with no selection (-1), and applyPages
    // then sends no mode.
    modeCombo_->setCurrentIndex(it == modeValues_.end() ? -1 : int(it - modeValues_.begin()));
    return page;
}

void CSettingsSheet::runDigitalTest()
{
    int good = 0;
    bool lockFailed = false;
    // The :: calls the settings_model function, not this member. A nonzero test code leaves both
    // labels as they were.
    if (::runDigitalTest(mgr_, dev_, maskCheck_->isChecked(), showCheck_->isChecked(), &good, &lockFailed) != 0)
        return;
    // 65536 pixels per chip, using chipCount_ as left by the DAC page; 4 chips give a total of
    // 262144.
    const uint32_t total = uint32_t(chipCount_) * 65536u;
    goodLabel_->setText(text(goodPixelsText(uint32_t(good), total)));
    badLabel_->setText(text(badPixelsText(uint32_t(good), total)));
    if (lockFailed)
        messageBox(this, QStringLiteral("Cannot mask bad pixels, frame lock failed"));
}

QWidget* CSettingsSheet::buildDacPage()
{
    auto* page = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(page);
    auto* box = new QGroupBox(QStringLiteral("Tarvik DACs"), page);
    pageLayout->addWidget(box);
    pageLayout->addStretch(1); // the grid keeps its rows' spacing however tall the sheet is
    auto* boxLayout = new QVBoxLayout(box);
    auto* top = new QHBoxLayout;
    chipCombo_ = new QComboBox(box);
    auto* sense = new QPushButton(QStringLiteral("Refresh Sense"), box);
    auto* defaults = new QPushButton(QStringLiteral("Defaul Values"), box);
    top->addWidget(new QLabel(QStringLiteral("Chip number:"), box));
    top->addWidget(chipCombo_);
    top->addStretch(1);
    top->addWidget(sense);
    top->addWidget(defaults);
    boxLayout->addLayout(top);
    // Two columns of name, edit and sensed value, a gap between them; spare width goes right.
    auto* g = new QGridLayout;
    boxLayout->addLayout(g);
    // Column 3 is the 16-pixel gap between the two groups of name, edit and sensed value (columns
    // 0-2 and 4-6), and column 7 takes the spare width.
    g->setColumnMinimumWidth(3, 16);
    g->setColumnStretch(7, 1);
    connect(sense, &QPushButton::clicked, this, &CSettingsSheet::refreshSense);
    connect(defaults, &QPushButton::clicked, this, &CSettingsSheet::defaultDacs);
    int chips = 1;
    mgr_->tvkCtrlGetTarvikInfo(unsigned(dev_), &chips, nullptr, nullptr, nullptr);
    // Overwrites the count set on the info page. This page is built second, so every later use of
    // chipCount_ sees this value, at least 1.
    chipCount_ = std::max(chips, 1);
    for (int c = 0; c < chipCount_; ++c)
        chipCombo_->addItem(QString::number(c));
    const char** names = nullptr;
    const int* bits = nullptr;
    // With no names or no DACs, the page keeps only the chip selector and buttons. dacCount_ is 0
    // then, so Apply skips the DAC step and readDacs sizes its arrays to nothing.
    if (mgr_->tvkCtrlGetDACsNames(unsigned(dev_), &names, &bits, &dacCount_) != 0 || dacCount_ <= 0) {
        dacCount_ = 0;
        return page;
    }
    for (int i = 0; i < dacCount_; ++i) {
        // The maximum comes from the DAC's bit width clamped to 0..16: 10 bits give 1023 and 16
        // bits give 65535, which still fits the uint16_t sent to the device.
        maxValues_.push_back((1u << std::clamp(bits[i], 0, 16)) - 1);
        const DacPlace at = dacPlace(i, dacCount_);
        auto* spin = new CDacSpin(maxValues_.back(), box);
        auto* senseLabel = new QLabel(QStringLiteral("0"), box);
        // Four grid columns per DAC group (name, edit, sense, gap), so the second group starts at
        // column 4.
        const int column = at.column * 4;
        g->addWidget(new QLabel(QString::fromLatin1(names[i]) + ":", box), at.row, column);
        g->addWidget(spin, at.row, column + 1);
        g->addWidget(senseLabel, at.row, column + 2);
        dacSpins_.push_back(spin);
        dacEdits_.push_back(spin->edit());
        senseLabels_.push_back(senseLabel);
        // Typing, pasting and stepping change the page; showing a chip's values does not.
        connect(spin->edit(), &QLineEdit::textChanged, this, [this] {
            if (!showingDacs_)
                setModified(true);
        });
    }
    // activated fires only on the user's choice, not on setCurrentIndex.
    connect(chipCombo_, qOverload<int>(&QComboBox::activated), this, &CSettingsSheet::chooseChip);
    readDacs();
    showDacs();
    showSense();
    return page;
}

void CSettingsSheet::readDacs()
{
    // Both arrays hold every chip's values. Sensed values start at -1, shown as "NA", and all go
    // back to -1 if the analog read fails. The digital read's result is not checked, so values it
    // does not fill stay 0.
    const int total = dacCount_ * chipCount_;
    dacValues_.assign(size_t(total), 0);
    senseValues_.assign(size_t(total), -1);
    mgr_->tvkCtrlGetDACs(unsigned(dev_), dacValues_.data(), total, -1);
    if (mgr_->tvkCtrlGetDACsAnalog(unsigned(dev_), senseValues_.data(), total, -1) != 0)
        senseValues_.assign(size_t(total), -1);
}

void CSettingsSheet::showDacs()
{
    // While set, the textChanged handler ignores these programmatic changes, so showing a chip's
    // values does not enable Apply.
    showingDacs_ = true;
    for (int i = 0; i < dacCount_; ++i)
        dacEdits_[size_t(i)]->setText(QString::number(dacValues_[size_t(currentChip_ * dacCount_ + i)]));
    showingDacs_ = false;
}

void CSettingsSheet::showSense()
{
    for (int i = 0; i < dacCount_; ++i) {
        const double v = senseValues_[size_t(currentChip_ * dacCount_ + i)];
        // Exactly -1 marks no reading and shows "NA"; any other value shows with four decimals.
        senseLabels_[size_t(i)]->setText(v == -1 ? QStringLiteral("NA") : text(plat::formatFixed(v, 4)));
    }
}

void CSettingsSheet::chooseChip(int chip)
{
    // Choosing the chip already shown changes nothing. Choosing another replaces the edits with
    // that chip's stored values, so text typed for the previous chip and not applied is no longer
    // shown.
    if (chip == currentChip_ || chip < 0 || chip >= chipCount_)
        return;
    currentChip_ = chip;
    // Keeps the combo in step when the call does not come from the combo itself.
    chipCombo_->setCurrentIndex(chip);
    showDacs();
    showSense();
}

void CSettingsSheet::refreshSense()
{
    const int total = dacCount_ * chipCount_;
    // Only the sensed values are read again; the edits keep any unapplied text.
    if (mgr_->tvkCtrlGetDACsAnalog(unsigned(dev_), senseValues_.data(), total, -1) != 0)
        senseValues_.assign(size_t(total), -1);
    showSense();
}

void CSettingsSheet::defaultDacs()
{
    // The device takes its defaults at once, without Apply. Reading back shows them in the edits,
    // and showDacs keeps that from enabling Apply.
    mgr_->tvkCtrlSetDACsDefault(unsigned(dev_));
    readDacs();
    showDacs();
    showSense();
}

bool CSettingsSheet::apply()
{
    const bool applied = applyPages();
    // A refused value leaves Apply enabled; success disables it.
    setModified(!applied);
    return applied;
}

bool CSettingsSheet::applyPages()
{
    const unsigned dev = unsigned(dev_);
    // Polarity, CST, timer and mode are sent on every apply, changed or not, and before any DAC
    // text is checked. They stay applied even when a DAC value is refused below.
    mgr_->tvkCtrlSetPolarity(dev, polarityCombo_->currentIndex() == 0 ? 1 : 0);
    mgr_->tvkCtrlSetCST(dev, cstCheck_->isChecked() ? 1 : 0);
    mgr_->tvkCtrlSetHwTimer(dev, timerCombo_->currentIndex());
    const int mode = modeCombo_->currentIndex();
    if (mode >= 0 && size_t(mode) < modeValues_.size())
        mgr_->tvkCtrlSetAcqMode(dev, modeValues_[size_t(mode)]);
    if (dacCount_ == 0)
        return true;
    std::vector<uint16_t> chip(static_cast<size_t>(dacCount_));
    for (int i = 0; i < dacCount_; ++i) {
        // Each edit is checked against its own DAC's maximum. The first refused value stops the
        // apply, with focus and selection on its box.
        const int64_t v = parseDacText(dacEdits_[size_t(i)]->text().toStdString(), maxValues_[size_t(i)]);
        if (v < 0) {
            messageBox(this, QStringLiteral("Value has to be in range 0..%1").arg(maxValues_[size_t(i)]));
            dacSpins_[size_t(i)]->setFocus();
            dacSpins_[size_t(i)]->selectAll();
            return false;
        }
        chip[size_t(i)] = uint16_t(v);
    }
    // Only the current chip is written. The read that follows replaces the stored values of all
    // chips and shows the new sensed values, while the edits keep their text.
    applyChipDacs(mgr_, dev_, currentChip_, chip);
    readDacs();
    showSense();
    return true;
}

QWidget* CSettingsSheet::buildInterfacePage()
{
    auto* page = new QWidget(this);
    auto* l = new QVBoxLayout(page);
    itemList_ = new QTreeWidget(page);
    itemList_->setHeaderLabels({QStringLiteral("Value"), QStringLiteral("Description"), QStringLiteral("Type"),
                                QStringLiteral("Count")});
    makeReportList(itemList_);
    // Starting widths of the value, description, type and count columns, also summed for the
    // list's minimum width.
    const int widths[] = {100, 200, 60, 50};
    for (int c = 0; c < 4; ++c)
        itemList_->setColumnWidth(c, widths[c]);
    for (int c : {0, 3}) // the value and the count are right-aligned, their titles too
        itemList_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    // The four columns are seen whole, beside the vertical scroll bar, without scrolling sideways.
    itemList_->setMinimumWidth(widths[0] + widths[1] + widths[2] + widths[3] + 2 * itemList_->frameWidth() +
                               itemList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, itemList_));
    // Editing starts on double click or the platform's edit key; Space is added by the event
    // filter.
    itemList_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    itemList_->installEventFilter(this); // Space starts an edit too
    auto* autoRefresh = new QCheckBox(QStringLiteral("Auto refresh"), page);
    l->addWidget(itemList_);
    l->addWidget(autoRefresh);
    // Parented to the page, so it lives as long as the sheet. The Auto refresh box starts and
    // stops it, and it rereads the items every second.
    auto* timer = new QTimer(page);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &CSettingsSheet::refreshItems);
    connect(autoRefresh, &QCheckBox::toggled, timer, [timer](bool on) { on ? timer->start() : timer->stop(); });
    // Only the value column triggers a write. refreshItems blocks the list's signals, so its own
    // updates never arrive here as edits.
    connect(itemList_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0)
            editItem(itemList_->indexOfTopLevelItem(item), item->text(0));
    });
    refreshItems();
    return page;
}

void CSettingsSheet::refreshItems()
{
    // Blocked for the whole refresh, including the colour and flag changes below.
    const QSignalBlocker block(itemList_);
    const std::vector<HwItemRow> rows = hwItemRows(mgr_, dev_);
    itemFlags_.clear();
    itemIndices_.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        const HwItemRow& r = rows[i];
        // Existing items are reused row by row and new ones appended, so a timer tick does not
        // rebuild the list.
        QTreeWidgetItem* item = int(i) < itemList_->topLevelItemCount() ? itemList_->topLevelItem(int(i))
                                                                         : new QTreeWidgetItem(itemList_);
        const QStringList cells = {text(r.value), text(r.description), text(r.type), text(r.count)};
        for (int c = 0; c < 4; ++c)
            if (item->text(c) != cells[c]) // unchanged rows are left alone
                item->setText(c, cells[c]);
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        // Bit 0x2 of the item's flags marks it editable, the same test editItem applies.
        const bool editable = r.flags & 0x2;
        item->setFlags(editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
        for (int c = 0; c < 4; ++c) {
            // No role at all on a fixed row: a brush of no colour would paint the cell black.
            item->setData(c, Qt::BackgroundRole,
                          editable ? QVariant(QBrush(c == 0 ? editableValueBackground : QColor(Qt::white))) : QVariant());
            item->setData(c, Qt::ForegroundRole, editable ? QVariant(QBrush(Qt::black)) : QVariant());
        }
        // Kept parallel to the rows shown. Items hwItemRows could not read are absent, so a list
        // row can differ from the library index, and itemIndices_ maps one to the other.
        itemFlags_.push_back(r.flags);
        itemIndices_.push_back(r.index);
    }
    while (itemList_->topLevelItemCount() > int(rows.size())) // items that can no longer be read
        delete itemList_->takeTopLevelItem(itemList_->topLevelItemCount() - 1);
}

bool CSettingsSheet::editItem(int row, const QString& value)
{
    // Rows out of range or not marked editable are refused without touching the device.
    if (row < 0 || size_t(row) >= itemFlags_.size() || !(itemFlags_[size_t(row)] & 0x2))
        return false;
    const int rc = setHwItemText(mgr_, dev_, itemIndices_[size_t(row)], value.toStdString());
    refreshItems(); // the row shows what the library reports, never the edited text
    return rc == 0;
}

// Opens the editor on the selected row with the lowest index. Returns false when nothing is
// selected or that row is not editable.
bool CSettingsSheet::editFirstSelected()
{
    QTreeWidgetItem* first = nullptr;
    int firstRow = 0;
    for (QTreeWidgetItem* item : itemList_->selectedItems()) {
        const int row = itemList_->indexOfTopLevelItem(item);
        // firstRow starting at 0 does not matter, since !first takes the first selected item
        // whatever its row.
        if (!first || row < firstRow) {
            first = item;
            firstRow = row;
        }
    }
    if (!first || !(first->flags() & Qt::ItemIsEditable))
        return false;
    itemList_->editItem(first, 0);
    return true;
}

void CSettingsSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fitted once, on the first show, when the viewport's width is known.
    if (infoColumnsFitted_)
        return;
    // Laid out now: "Value" takes the list's width but for the names and a margin of 20, at least 200.
    infoColumnsFitted_ = true;
    // With a 420-pixel viewport and names 150 wide, "Value" gets 250; any result of 200 or less
    // becomes 200.
    const int value = infoList_->viewport()->width() - infoList_->columnWidth(0) - 20;
    infoList_->setColumnWidth(1, value <= 200 ? 200 : value);
}

bool CSettingsSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The list's own Space (select the current row) gives way to the edit; with an editor open the keys go
    // to the editor, not here.
    if (watched == itemList_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a plain Space counts, with the keypad modifier ignored; Space with Shift or Ctrl
        // keeps the list's own handling.
        if (key->key() == Qt::Key_Space && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            editFirstSelected();
            // Consumed even when no edit starts, so the list's own Space handling never runs.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void openDeviceSettings(QWidget* parent, const _MgrFuncTable* mgr, int devIndex)
{
    // The sheet lives on the stack and exec blocks until it closes; it is destroyed when this
    // function returns.
    CSettingsSheet sheet(mgr, devIndex, parent);
    sheet.exec();
}
