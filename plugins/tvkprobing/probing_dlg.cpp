/*
 * Builds the probing window and ties it to the device's ProbeData, which is looked up by device id
 * on each use, and a missing one is tolerated. The window reads the settings file into two forms
 * of line edits, writes them back before a run, and starts or aborts the run with one button.
 * During a run, ProbeData forwards reports to showResult, showProgress and runEnded. WaferMapView
 * paints the map text it receives as one coloured square per character.
 */
#include "probing_dlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QApplication>

#include "probe_data.h"
#include "uikit/message_box.h"

namespace {

constexpr int kDieSide = 14; // pixels of a die in the window's map

// Letters A to E and X each get their own colour; any other character paints white.
QColor colourOf(char state)
{
    switch (state) {
    case 'A': return QColor(0x4c, 0xaf, 0x50);
    case 'B': return QColor(0xa5, 0xd6, 0xa7);
    case 'C': return QColor(0xff, 0xeb, 0x3b);
    case 'D': return QColor(0xff, 0x98, 0x00);
    case 'E': return QColor(0xf4, 0x43, 0x36);
    case 'X': return QColor(0x9e, 0x9e, 0x9e);
    default: return QColor(Qt::white);
    }
}

// A form of "key: edit" rows from the settings' entries.
void fillForm(QFormLayout* form, const std::vector<std::pair<std::string, std::string>>& entries,
              std::map<std::string, QLineEdit*>& edits, QWidget* parent)
{
    // edits keeps one edit per key. The first call adds the rows in entries order; later calls
    // only replace the texts, so a reload does not duplicate rows.
    for (const auto& [key, value] : entries) {
        QLineEdit*& edit = edits[key];
        if (!edit) {
            edit = new QLineEdit(parent);
            edit->setObjectName(QString::fromStdString(key));
            form->addRow(QString::fromStdString(key), edit);
        }
        edit->setText(QString::fromStdString(value));
    }
}

// A form in a scroll area at the end of box.
QFormLayout* addScrolledForm(QVBoxLayout* box, QWidget* parent)
{
    // The scroll area takes ownership of host through setWidget. The form gets stretch 2 against
    // the 1 given to the map or the results list.
    auto* scroll = new QScrollArea(parent);
    auto* host = new QWidget;
    auto* form = new QFormLayout(host);
    scroll->setWidget(host);
    scroll->setWidgetResizable(true);
    box->addWidget(scroll, 2);
    return form;
}

// The edits' texts into settings; the first key whose text is refused, or empty.
template <class Settings>
std::string takeForm(Settings& settings, const std::map<std::string, QLineEdit*>& edits)
{
    // Walks the map in key order, not form order, and stops at the first refusal. Keys before it
    // are already set in settings, which the caller then throws away.
    for (const auto& [key, edit] : edits)
        if (!settings.set(key, edit->text().trimmed().toStdString()))
            return key;
    return {};
}

} // namespace

WaferMapView::WaferMapView(QWidget* parent) : QWidget(parent) { setMinimumSize(60, 60); }

// Only text ending in '\n' becomes a row, and each row's length is its column count.
void WaferMapView::setMap(const std::string& text, int)
{
    rows_.clear();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        rows_.push_back(text.substr(start, end - start));
    updateGeometry();
    update();
}

// One kDieSide square per character plus 2 pixels for the outline: a 10 by 10 map asks for 142 by
// 142, and an empty map asks for one square.
QSize WaferMapView::sizeHint() const
{
    const int columns = rows_.empty() ? 1 : static_cast<int>(rows_[0].size());
    return QSize(columns * kDieSide + 2, std::max<int>(1, static_cast<int>(rows_.size())) * kDieSide + 2);
}

void WaferMapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(Qt::black);
    for (size_t r = 0; r < rows_.size(); ++r)
        for (size_t c = 0; c < rows_[r].size(); ++c) {
            const QRect die(static_cast<int>(c) * kDieSide, static_cast<int>(r) * kDieSide, kDieSide, kDieSide);
            p.fillRect(die, colourOf(rows_[r][c]));
            p.drawRect(die);
        }
}

CProbingDlg::CProbingDlg(int devId) : devId_(devId) {}

CProbingDlg::~CProbingDlg() = default;

// Looked up afresh on each call; null when the device has no data, and every caller here checks
// for that.
ProbeData* CProbingDlg::data() const { return findProbeData(devId_); }

bool CProbingDlg::Create()
{
    auto* top = new QHBoxLayout(this);
    top->setSizeConstraint(QLayout::SetNoConstraint); // the window keeps the size it is given

    auto* station = new QGroupBox("ProbingStation", this);
    auto* stationBox = new QVBoxLayout(station);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Wafer name:", station));
    wafer_ = new QLineEdit(station);
    wafer_->setObjectName("WaferName");
    nameRow->addWidget(wafer_);
    start_ = new QPushButton("Start Probing", station);
    nameRow->addWidget(start_);
    stationBox->addLayout(nameRow);
    progress_ = new QLabel("0/0", station);
    progress_->setObjectName("Progress");
    counts_ = new QLabel(station);
    counts_->setObjectName("ClassCounts");
    stationBox->addWidget(progress_);
    stationBox->addWidget(counts_);
    map_ = new WaferMapView(station);
    stationBox->addWidget(map_, 1);
    stationForm_ = addScrolledForm(stationBox, station);
    top->addWidget(station, 1);

    auto* chip = new QGroupBox("Settings", this);
    auto* chipBox = new QVBoxLayout(chip);
    chipForm_ = addScrolledForm(chipBox, chip);
    results_ = new QTreeWidget(chip);
    results_->setColumnCount(2);
    results_->setHeaderLabels({"Result name", "Result value"});
    results_->setRootIsDecorated(false);
    // A failure's reason is long: the values keep their whole text and the list scrolls sideways.
    results_->setTextElideMode(Qt::ElideNone);
    results_->header()->setStretchLastSection(false);
    results_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    chipBox->addWidget(results_, 1);
    top->addWidget(chip, 1);

    // Settings load only after both forms and results_ exist, because loadSettings fills the forms
    // and may show refusals as results.
    loadSettings();
    showProgress(probing::RunProgress{});
    connect(start_, &QPushButton::clicked, this, [this] { startOrAbort(); });
    resize(900, 640);
    // The stored placement is applied after the default size, so it takes precedence over it.
    owner()->loadWindowPos(PlacementForm::MoveAndSize);
    // A window opened while a run is going shows the Abort button and locked edits.
    if (ProbeData* d = data())
        setRunning(d->running());
    return true;
}

void CProbingDlg::loadSettings()
{
    ProbeData* d = data();
    // Without device data the file name is empty, and the defaults fill the forms.
    const std::string file = d ? d->loadIniFile : std::string();
    probing::StationSettings station;
    probing::ChipTestSettings chip;
    station.load(file);
    // A stored test-pulse value the device does not offer keeps its default; the window says so.
    probing::PulseLimits limits;
    // When the device's limits cannot be read, the chip settings load unchecked.
    if (d && d->pulseLimits(&limits)) {
        for (const probing::SettingRefusal& r : chip.loadWithin(file, limits)) {
            d->log(r.text);
            showResult(r.key, r.text);
        }
    } else {
        chip.load(file);
    }
    fillForm(stationForm_, station.entries(), stationEdits_, stationForm_->parentWidget());
    fillForm(chipForm_, chip.entries(), chipEdits_, chipForm_->parentWidget());
}

QLineEdit* CProbingDlg::settingEdit(const std::string& key) const
{
    // Station keys are searched before chip keys.
    for (const auto* edits : {&stationEdits_, &chipEdits_}) {
        const auto it = edits->find(key);
        if (it != edits->end())
            return it->second;
    }
    return nullptr;
}

bool CProbingDlg::saveSettings()
{
    ProbeData* d = data();
    if (!d)
        return false;
    probing::StationSettings station;
    probing::ChipTestSettings chip;
    // The forms are laid over the values read from loadIniFile and written to saveIniFile. The
    // station form is taken before the chip form, and the first key without a number stops the
    // save before anything is written.
    station.load(d->loadIniFile);
    chip.load(d->loadIniFile);
    std::string bad = takeForm(station, stationEdits_);
    if (bad.empty())
        bad = takeForm(chip, chipEdits_);
    if (!bad.empty()) {
        ::messageBox(this, QString::fromStdString("Please enter a number for \"" + bad + "\"."), QString(),
                     MSGBOX_OK | MSGBOX_ICONWARNING);
        return false;
    }
    // Test pulses the device does not offer are not stored: the file keeps its values.
    probing::PulseLimits limits;
    // When the limits cannot be read, the pulse values are saved unchecked.
    if (d->pulseLimits(&limits))
        if (const auto refused = chip.pulseRefusals(limits); !refused.empty()) {
            std::string text;
            for (const probing::SettingRefusal& r : refused)
                text += r.text + ".\n";
            text += "The settings are not saved.";
            d->log(text);
            // Focus goes to the first refused key in kPulseKeys order.
            if (QLineEdit* edit = settingEdit(refused.front().key))
                edit->setFocus();
            ::messageBox(this, QString::fromStdString(text), QString(), MSGBOX_OK | MSGBOX_ICONWARNING);
            return false;
        }
    std::string error;
    // The station section is written first; if it fails, the chip section is not written, and
    // error holds the message of whichever write failed.
    if (station.save(d->saveIniFile, &error) != 0 || chip.save(d->saveIniFile, &error) != 0) {
        d->log("The settings cannot be saved: " + error);
        ::messageBox(this, QString::fromStdString("The settings cannot be saved: " + error), QString(),
                     MSGBOX_OK | MSGBOX_ICONERROR);
        return false;
    }
    return true;
}

void CProbingDlg::startOrAbort()
{
    // Runs only on the GUI thread, where ProbeData's queued calls also arrive.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    ProbeData* d = data();
    if (!d)
        return;
    // The same button aborts a running run, and nothing is saved then.
    if (d->running()) {
        d->abortRun();
        return;
    }
    if (!saveSettings())
        return;
    probing::RunConfig cfg;
    // The run reads its settings back from the file just written, so it uses exactly what was
    // saved; the wafer name is taken untrimmed.
    cfg.station.load(d->saveIniFile);
    cfg.chip.load(d->saveIniFile);
    cfg.waferName = wafer_->text().toStdString();
    cfg.daqIniPath = ProbeData::daqIniPath();
    const std::string refusal = probing::refusalOf(cfg);
    if (!refusal.empty()) {
        ::messageBox(this, QString::fromStdString(refusal), QString(), MSGBOX_OK | MSGBOX_ICONWARNING);
        return;
    }
    // Current search reads only the analog supply, so without one the user either drops feedback,
    // which means touch-down contact, or does not start.
    if (cfg.station.feedback && cfg.station.maxOvdSteps > 0 && cfg.station.gpibVDDA <= 0) {
        if (::messageBox(this, "The power supply is not configured (\"GpibVDDA\"). Probe without current feedback?",
                         QString(), MSGBOX_YESNO | MSGBOX_ICONQUESTION) != MSGBOX_IDYES)
            return;
        cfg.station.feedback = 0;
    }
    // Results are cleared before startRun, so a refused start also leaves the list empty.
    clearResults();
    if (d->startRun(cfg))
        setRunning(true);
}

void CProbingDlg::setRunning(bool running)
{
    start_->setText(running ? "Abort Probing" : "Start Probing");
    wafer_->setEnabled(!running);
    // The wafer name and every settings edit are locked while a run is going and unlocked when it
    // ends.
    for (auto* edits : {&stationEdits_, &chipEdits_})
        for (auto& [key, edit] : *edits)
            edit->setEnabled(!running);
}

void CProbingDlg::runEnded() { setRunning(false); }

// One row per name: a later result with the same name replaces the value in place, and the row is
// found by a linear search.
void CProbingDlg::showResult(const std::string& name, const std::string& value)
{
    const QString key = QString::fromStdString(name);
    const QString text = QString::fromStdString(value);
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < results_->topLevelItemCount() && !item; ++i)
        if (results_->topLevelItem(i)->text(0) == key)
            item = results_->topLevelItem(i);
    if (!item) {
        item = new QTreeWidgetItem({key});
        results_->addTopLevelItem(item);
    }
    item->setText(1, text);
    item->setToolTip(1, text); // the whole text where the list is too narrow for it
}

void CProbingDlg::clearResults() { results_->clear(); }

// Indices 0 to 4 are labelled A to E, and any further index X. Counts {3, 1, 0, 0, 2, 1} read "A:
// 3  B: 1  C: 0  D: 0  E: 2  X: 1".
void CProbingDlg::showProgress(const probing::RunProgress& p)
{
    progress_->setText(QString::asprintf("%d/%d", p.tested, p.total));
    QString counts;
    for (size_t i = 0; i < p.classCounts.size(); ++i)
        counts += QString("%1: %2  ").arg(i < 5 ? QChar('A' + static_cast<int>(i)) : QChar('X')).arg(p.classCounts[i]);
    counts_->setText(counts.trimmed());
    map_->setMap(p.mapText, p.mapColumns);
}
