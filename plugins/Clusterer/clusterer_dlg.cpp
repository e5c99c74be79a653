/*
 * Builds and drives the cluster-analysis window of one device: filter chain, settings table,
 * rendered frame, per-class counts, spectrum switches and plot, cluster properties and a folder
 * job. Most handlers look the data object up again through devId_ and return when it is gone.
 * refresh copies the analysis view into view_, then updates counts, the cluster range, properties,
 * frame and spectrum in that order. A settings change goes through setSettings, then saveSettings,
 * then refresh. The folder job runs on its own thread, and its progress comes back as queued
 * calls; the final report ends the job.
 */
#include "clusterer_dlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "clust_folder.h"
#include "clusterer_data.h"
#include "pluginfw/plugin_table.h"
#include "pluginfw/plugin_window.h"
#include "platform/ini.h"
#include "uikit/chain_combo.h"
#include "uikit/message_box.h"
#include "uikit/picture.h"
#include "uikit/plot2d.h"

namespace {

// Colours (blue, green, red) of the rendered frame: nothing, each class, a cluster the filter left out,
// the highlighted cluster.
constexpr uint8_t kClassBgr[kClassCount][3] = {
    {0, 0, 0}, {80, 220, 80}, {230, 200, 40}, {40, 220, 230}, {60, 60, 235}, {220, 80, 220}, {235, 120, 40},
};
// Drawn for a labelled pixel whose class is zero or out of range.
constexpr uint8_t kFilteredOutBgr[3] = {90, 90, 90};
constexpr uint8_t kHighlightBgr[3] = {255, 255, 255};

// The spectra, each with the check box that switches its setting (text, the setting's meaning): the first
// four are also those the plot can show, in the order of its chooser.
struct SpectrumSwitch {
    const char* shownName; // in the chooser; null: written to files only
    const char* checkText;
    const char* key;
    const char* meaning;
    // Member pointer to the ClustSettings flag that this entry's check box sets, read and written
    // as s.*flag.
    bool ClustSettings::*flag;
};
// refreshSpectrum indexes this table with spectrum_ and picks size versus volume by comparing it
// with SizeValid, so the first four entries must keep this order.
const SpectrumSwitch kSpectra[] = {
    {"Size spectrum, all clusters", "Size spectrum, all", "GlobalSizeSpectAll", "size spectrum of all clusters",
     &ClustSettings::GlobalSizeSpectAll},
    {"Size spectrum, filtered clusters", "Size spectrum, filtered", "GlobalSizeSpectValid",
     "size spectrum of filtered clusters", &ClustSettings::GlobalSizeSpectValid},
    {"Volume spectrum, all clusters", "Volume spectrum, all", "GlobalVolSpectAll", "volume spectrum of all clusters",
     &ClustSettings::GlobalVolSpectAll},
    {"Volume spectrum, filtered clusters", "Volume spectrum, filtered", "GlobalVolSpectValid",
     "volume spectrum of filtered clusters", &ClustSettings::GlobalVolSpectValid},
    {nullptr, "Volume spectra by size", "GlobalVolSpectCustSize",
     "volume spectra of filtered clusters by cluster size (1 to 10), written to files",
     &ClustSettings::GlobalVolSpectCustSize},
    {nullptr, "Per-pixel volume spectrum", "PerPixVolSpectValid",
     "per-pixel volume spectrum of filtered clusters, written to files", &ClustSettings::PerPixVolSpectValid},
};
// Only these entries have a shownName; the loops over the chooser stop here so the null names are
// never read.
constexpr int kShownSpectra = 4;

// True when at least one spectrum flag is set; chooseSpectraFile refuses to write when none is.
bool anySpectrumOn(const ClustSettings& s)
{
    return std::any_of(std::begin(kSpectra), std::end(kSpectra), [&](const SpectrumSwitch& k) { return s.*k.flag; });
}

// The bins of a spectrum the plot shows: from the first to the last counted one, widened by a margin of a
// twentieth of that span (at least one bin) on each side where the spectrum has bins. Empty when nothing
// is counted.
std::pair<size_t, size_t> shownBins(const std::vector<int32_t>& bins)
{
    // Example: bins {0,0,5,0,3,0,0,0} give lo 2 and hi 5, a margin of max(1, 3/20) = 1, and the
    // range {1, 6}.
    const auto counted = [](int32_t n) { return n != 0; };
    const auto first = std::find_if(bins.begin(), bins.end(), counted);
    if (first == bins.end())
        return {0, 0};
    const size_t lo = static_cast<size_t>(first - bins.begin());
    // base() of the reverse iterator points one past the last counted bin, so hi is exclusive.
    const size_t hi = static_cast<size_t>(std::find_if(bins.rbegin(), bins.rend(), counted).base() - bins.begin());
    const size_t margin = std::max<size_t>(1, (hi - lo) / 20);
    // The margin is clipped at bin 0 and at the vector's end.
    return {lo > margin ? lo - margin : 0, std::min(bins.size(), hi + margin)};
}

// General format with six significant digits, used for the floating-point cluster properties.
QString number(double v) { return QString::number(v, 'g', 6); }

} // namespace

CClusterDlg::CClusterDlg(int devId) : devId_(devId) { setObjectName(QStringLiteral("ClusterDlg")); }

CClusterDlg::~CClusterDlg()
{
    // A running folder job is asked to abort and waited for before the window goes.
    if (folderJob_) {
        folderJob_->requestAbort();
        waitForThread(*folderJob_);
    }
    // The same display flag that hideEvent clears.
    if (ClusterData* d = data())
        d->analysis->setDisplay(false);
}

ClusterData* CClusterDlg::data() const { return findClusterData(devId_); }

bool CClusterDlg::Create()
{
    ClusterData* d = data();
    if (!d)
        return false;
    // Every widget below is placed in absolute pixels; the anchors added near the end decide how
    // each one follows a resize.
    ClustAnalData& a = *d->analysis;
    // The columns end at kBottom, the rows under them follow; the right column starts at kRight.
    constexpr int kBottom = 504, kRight = 780, kRightWidth = 392;

    auto* chainLabel = new QLabel(QStringLiteral("Filter chain:"), this);
    chainLabel->setGeometry(8, 10, 80, 20);
    chains_ = new CComboBoxFilterChains(pluginTable(), this);
    chains_->setObjectName(QStringLiteral("chain"));
    chains_->setGeometry(90, 8, 210, 24);
    chains_->fillChains();
    // Selects the entry whose item data equals the analysis' current chain; if none matches, the
    // combo keeps its default index.
    for (int i = 0; i < chains_->count(); ++i)
        if (chains_->itemData(i).toInt() == a.chain())
            chains_->setCurrentIndex(i);
    auto takeChain = [this] {
        if (ClusterData* dd = data()) {
            const int id = chains_->selectedChainId();
            // A selection of zero or less is stored as -1.
            dd->analysis->setChain(id > 0 ? id : -1);
        }
    };
    // Both an index change and the chooser's own chainChanged lead to the same handler.
    connect(chains_, &QComboBox::currentIndexChanged, this, takeChain);
    connect(chains_, &CComboBoxFilterChains::chainChanged, this, takeChain);

    // One row per setting key in the order of clustSettingKeys(); fillSettings, showSetting and
    // applySettings all take row i to be key i.
    settings_ = new QTableWidget(static_cast<int>(clustSettingKeys().size()), 2, this);
    settings_->setObjectName(QStringLiteral("settings"));
    settings_->setHorizontalHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Value")});
    settings_->verticalHeader()->hide();
    settings_->horizontalHeader()->setStretchLastSection(true);
    settings_->setColumnWidth(0, 190);
    settings_->verticalHeader()->setDefaultSectionSize(20);
    settings_->setGeometry(8, 40, 292, kBottom - 40);
    fillSettings(a.settings());
    apply_ = new QPushButton(QStringLiteral("Apply settings"), this);
    apply_->setObjectName(QStringLiteral("apply"));
    apply_->setGeometry(8, kBottom + 6, 140, 26);
    connect(apply_, &QPushButton::clicked, this, &CClusterDlg::applySettings);

    auto* listLabel = new QLabel(QStringLiteral("Cluster list file:"), this);
    listLabel->setGeometry(8, kBottom + 40, 200, 20);
    listFile_ = new QLineEdit(QString::fromStdString(a.listBase()), this);
    listFile_->setObjectName(QStringLiteral("listFile"));
    listFile_->setGeometry(8, kBottom + 62, 256, 24);
    // The typed base reaches the analysis only when editing finishes; OnClose also copies it from
    // the field.
    connect(listFile_, &QLineEdit::editingFinished, this, [this] {
        if (ClusterData* dd = data())
            dd->analysis->setListBase(listFile_->text().toStdString());
    });
    auto* browseList = new QPushButton(QStringLiteral("..."), this);
    browseList->setGeometry(268, kBottom + 62, 32, 24);
    connect(browseList, &QPushButton::clicked, this, &CClusterDlg::chooseListBase);

    struct Command {
        const char* text;
        const char* name;
        void (CClusterDlg::*slot)();
    };
    const Command commands[] = {
        {"Write spectra...", "writeSpectra", &CClusterDlg::chooseSpectraFile},
        {"Write cluster list...", "writeList", &CClusterDlg::chooseListFile},
        {"Clear", "clear", &CClusterDlg::clearAll},
        {"Process folder...", "processFolder", &CClusterDlg::chooseFolder},
    };
    // Two columns 148 pixels apart: i = 3 lands at x 156, y kBottom + 128.
    for (size_t i = 0; i < std::size(commands); ++i) {
        const Command& c = commands[i];
        auto* b = new QPushButton(QString::fromLatin1(c.text), this);
        b->setObjectName(QString::fromLatin1(c.name));
        b->setGeometry(8 + static_cast<int>(i % 2) * 148, kBottom + 96 + static_cast<int>(i / 2) * 32, 144, 26);
        connect(b, &QPushButton::clicked, this, c.slot);
        // Kept so its text can switch between starting and aborting a folder job.
        if (c.slot == &CClusterDlg::chooseFolder)
            folderButton_ = b;
    }
    folderState_ = new QLabel(this);
    folderState_->setObjectName(QStringLiteral("folderState"));
    folderState_->setGeometry(8, kBottom + 160, 292, 20);

    picture_ = new CPicture(this);
    picture_->setObjectName(QStringLiteral("picture"));
    picture_->setGeometry(310, 8, kRight - 10 - 310, kBottom - 8);
    picture_->setDrawBorder(true);
    // Clicks outside the frame are dropped before view_.labels is indexed as row times width plus
    // column; a negative label means no cluster and selects nothing.
    connect(picture_, &CPicture::contextMenuRequested, this, [this](const QPoint&, int x, int yy) {
        if (x < 0 || yy < 0 || x >= view_.width || yy >= view_.height)
            return;
        const int label = view_.labels[static_cast<size_t>(yy) * static_cast<size_t>(view_.width) +
                                       static_cast<size_t>(x)];
        if (label >= 0)
            selectCluster(label);
    });

    // Class 0 means no cluster and gets no row: row c - 1 holds class c, with columns for this
    // frame, total of all clusters and total of filtered clusters.
    counts_ = new QTableWidget(kClassCount - 1, 3, this);
    counts_->setObjectName(QStringLiteral("counts"));
    counts_->setHorizontalHeaderLabels(
        {QStringLiteral("This frame"), QStringLiteral("Total, all"), QStringLiteral("Total, filtered")});
    for (int c = 1; c < kClassCount; ++c) {
        counts_->setVerticalHeaderItem(c - 1, new QTableWidgetItem(QString::fromLatin1(clusterClassLabel(c))));
        for (int col = 0; col < 3; ++col) {
            auto* item = new QTableWidgetItem(QStringLiteral("0"));
            // Only enabled, so the count cells can be neither selected nor edited.
            item->setFlags(Qt::ItemIsEnabled);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            counts_->setItem(c - 1, col, item);
        }
    }
    counts_->verticalHeader()->setDefaultSectionSize(20);
    counts_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    counts_->setGeometry(kRight, 8, kRightWidth, 170);

    // The spectra are off by default: a check box per spectrum switches its setting, in two columns.
    auto* switches = new QWidget(this);
    auto* grid = new QGridLayout(switches);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(0);
    for (int i = 0; i < static_cast<int>(std::size(kSpectra)); ++i) {
        const SpectrumSwitch& k = kSpectra[i];
        auto* box = new QCheckBox(QString::fromLatin1(k.checkText), switches);
        box->setObjectName(QString::fromLatin1(k.key));
        box->setToolTip(QStringLiteral("%1: the %2.").arg(QString::fromLatin1(k.key), QString::fromLatin1(k.meaning)));
        // The index i is captured, and switchSpectrum looks the entry up again from it.
        connect(box, &QCheckBox::clicked, this, [this, i](bool on) { switchSpectrum(i, on); });
        grid->addWidget(box, i / 2, i % 2);
        spectrumSwitches_.push_back(box);
    }
    // The grid's natural height decides where the chooser, the state line and the plot start below
    // it.
    const int switchesHeight = switches->sizeHint().height();
    switches->setGeometry(kRight, 184, kRightWidth, switchesHeight);
    const int choiceTop = 184 + switchesHeight + 4;
    spectrumChoice_ = new QComboBox(this);
    spectrumChoice_->setObjectName(QStringLiteral("spectrum"));
    for (int i = 0; i < kShownSpectra; ++i)
        spectrumChoice_->addItem(QString::fromLatin1(kSpectra[i].shownName));
    spectrumChoice_->setGeometry(kRight, choiceTop, kRightWidth, 24);
    connect(spectrumChoice_, &QComboBox::currentIndexChanged, this, &CClusterDlg::showSpectrum);
    // The hint that a spectrum is off is longer than the column is wide: it wraps onto a second line.
    spectrumState_ = new QLabel(this);
    spectrumState_->setObjectName(QStringLiteral("spectrumState"));
    spectrumState_->setWordWrap(true);
    spectrumState_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for exactly two lines, matching the wrapped hint.
    const int stateHeight = 2 * fontMetrics().lineSpacing() + 2;
    spectrumState_->setGeometry(kRight, choiceTop + 26, kRightWidth, stateHeight);
    plot_ = new Plot2D(this);
    plot_->setObjectName(QStringLiteral("plot"));
    const int plotTop = choiceTop + 26 + stateHeight + 2;
    // The plot takes the height left down to kBottom.
    plot_->setGeometry(kRight, plotTop, kRightWidth, kBottom - plotTop);

    auto* clusterLabel = new QLabel(QStringLiteral("Cluster:"), this);
    clusterLabel->setGeometry(310, kBottom + 10, 60, 20);
    clusterIndex_ = new QSpinBox(this);
    clusterIndex_->setObjectName(QStringLiteral("cluster"));
    // The range -1 to -1 shows "none", the special text of the minimum, until refresh sets the
    // upper bound from the frame's labels.
    clusterIndex_->setRange(-1, -1);
    clusterIndex_->setSpecialValueText(QStringLiteral("none"));
    clusterIndex_->setGeometry(372, kBottom + 8, 90, 24);
    // refresh blocks this signal while it adjusts the range, so this handler runs for user changes
    // and selectCluster.
    connect(clusterIndex_, &QSpinBox::valueChanged, this, [this](int) {
        refreshProperties();
        renderFrame();
    });
    auto* hint = new QLabel(QStringLiteral("(right-click a cluster in the frame)"), this);
    hint->setGeometry(470, kBottom + 10, 240, 20);
    properties_ = new QLabel(this);
    properties_->setObjectName(QStringLiteral("properties"));
    properties_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    properties_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    properties_->setGeometry(310, kBottom + 38, kRight + kRightWidth - 310, 150);

    // Left-column widgets move down or stretch vertically, the right column moves right, and the
    // picture takes the growth in both directions.
    addDlgItem(settings_, ANCHOR_STRETCH_H);
    for (QWidget* w : {static_cast<QWidget*>(apply_), static_cast<QWidget*>(listLabel),
                       static_cast<QWidget*>(listFile_), static_cast<QWidget*>(browseList),
                       static_cast<QWidget*>(folderState_)})
        addDlgItem(w, ANCHOR_MOVE_Y);
    // The command buttons move down with the rows; apply_ and browseList are skipped because they
    // were anchored just above.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != apply_ && b != browseList)
            addDlgItem(b, ANCHOR_MOVE_Y);
    addDlgItem(picture_, ANCHOR_STRETCH_W | ANCHOR_STRETCH_H);
    addDlgItem(counts_, ANCHOR_MOVE_X);
    addDlgItem(switches, ANCHOR_MOVE_X);
    addDlgItem(spectrumChoice_, ANCHOR_MOVE_X);
    addDlgItem(spectrumState_, ANCHOR_MOVE_X);
    addDlgItem(plot_, ANCHOR_MOVE_X | ANCHOR_STRETCH_H);
    for (QWidget* w : {static_cast<QWidget*>(clusterLabel), static_cast<QWidget*>(clusterIndex_),
                       static_cast<QWidget*>(hint)})
        addDlgItem(w, ANCHOR_MOVE_Y);
    addDlgItem(properties_, ANCHOR_MOVE_Y | ANCHOR_STRETCH_W);
    setMinimumSize(900, 620);
    resize(kRight + kRightWidth + 8, kBottom + 196);
    // Runs once every widget is anchored; then the saved placement is applied and refresh fills
    // the window from the analysis.
    OnInitDialog();
    owner()->loadWindowPos(PlacementForm::MoveAndSize);
    refresh();
    return true;
}

void CClusterDlg::showEvent(QShowEvent* event)
{
    CPluginDlg::showEvent(event);
    // The analysis is told the window is shown; hideEvent and the destructor clear this again.
    if (ClusterData* d = data())
        d->analysis->setDisplay(true);
}

void CClusterDlg::hideEvent(QHideEvent* event)
{
    // Cleared before the base class hides the window.
    if (ClusterData* d = data())
        d->analysis->setDisplay(false);
    CPluginDlg::hideEvent(event);
}

void CClusterDlg::OnClose()
{
    if (ClusterData* d = data()) {
        // The field's text is taken even if editing never finished, then both settings and base
        // are written to the file.
        d->analysis->setListBase(listFile_->text().toStdString());
        d->saveToIni();
    }
    CPluginDlg::OnClose();
}

void CClusterDlg::fillSettings(const ClustSettings& s)
{
    const auto& keys = clustSettingKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        // Name cells are only enabled, so only the value column can be edited.
        auto* name = new QTableWidgetItem(QString::fromLatin1(keys[i].name));
        name->setFlags(Qt::ItemIsEnabled);
        settings_->setItem(static_cast<int>(i), 0, name);
        settings_->setItem(static_cast<int>(i), 1, new QTableWidgetItem(QString::fromStdString(keys[i].get(s))));
    }
}

// Updates only the value cell of the row named key, so unapplied edits in other rows stay in the
// table.
void CClusterDlg::showSetting(const char* key, const ClustSettings& s)
{
    const auto& keys = clustSettingKeys();
    for (size_t i = 0; i < keys.size(); ++i)
        if (std::string_view(keys[i].name) == key)
            if (QTableWidgetItem* item = settings_->item(static_cast<int>(i), 1))
                item->setText(QString::fromStdString(keys[i].get(s)));
}

void CClusterDlg::saveSettings()
{
    ClusterData* d = data();
    if (!d)
        return;
    // An empty text means the write succeeded or no file is set.
    const std::string error = d->saveToIni();
    if (!error.empty())
        messageBox(this,
                   QStringLiteral("The settings are in use but were not saved: %1").arg(QString::fromStdString(error)),
                   QString::fromLatin1(kToolName), MSGBOX_ICONWARNING);
}

void CClusterDlg::applySettings()
{
    ClusterData* d = data();
    if (!d)
        return;
    ClustAnalData& a = *d->analysis;
    // Starts from the current settings, so a key whose text fails to parse keeps its old value.
    ClustSettings wanted = a.settings();
    std::vector<std::string> refused;
    const auto& keys = clustSettingKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        const QTableWidgetItem* item = settings_->item(static_cast<int>(i), 1);
        // A missing cell counts as empty text, which set() may refuse.
        const std::string text = item ? item->text().trimmed().toStdString() : std::string();
        if (!keys[i].set(wanted, text))
            refused.push_back(std::string(keys[i].name) + ": \"" + text + "\" is no value of this setting.");
    }
    // setSettings may refuse more values; its texts join the parse failures in one warning.
    for (const std::string& r : a.setSettings(wanted))
        refused.push_back(r);
    // Refilled from what the analysis kept, so refused cells show their old values again.
    fillSettings(a.settings());
    // Saved and refreshed before the warning, so the window already shows the outcome while the
    // box is open.
    saveSettings();
    refresh();
    if (!refused.empty()) {
        QString text = QStringLiteral("These settings were not taken and keep their values:");
        for (const std::string& r : refused)
            text += QStringLiteral("\n") + QString::fromStdString(r);
        messageBox(this, text, QString::fromLatin1(kToolName), MSGBOX_ICONWARNING);
    }
}

void CClusterDlg::refresh()
{
    assertGuiThread("CClusterDlg::refresh");
    ClusterData* d = data();
    if (!d)
        return;
    ClustAnalData& a = *d->analysis;
    // view_ is the window's own copy; renderFrame and the click handler read only it.
    view_ = a.view();
    const ClustTotals totals = a.totals();
    for (int c = 1; c < kClassCount; ++c) {
        counts_->item(c - 1, 0)->setText(QString::number(view_.counts[c]));
        counts_->item(c - 1, 1)->setText(QString::number(totals.all[c]));
        counts_->item(c - 1, 2)->setText(QString::number(totals.valid[c]));
    }
    // Labels are taken as 0-based cluster indices: labels {-1, 0, 2} give 3 clusters and a range
    // of -1 to 2.
    int clusters = 0;
    for (int32_t l : view_.labels)
        clusters = std::max(clusters, l + 1);
    // The selection survives while its index still exists: with 2 clusters a kept 5 drops to -1.
    const int keep = clusterIndex_->value();
    {
        // Blocked so that properties and frame are drawn once, just below, and not also by
        // valueChanged.
        const QSignalBlocker block(clusterIndex_);
        clusterIndex_->setRange(-1, clusters - 1);
        clusterIndex_->setValue(keep < clusters ? keep : -1);
    }
    refreshProperties();
    renderFrame();
    refreshSpectrum();
}

void CClusterDlg::renderFrame()
{
    // An empty view clears the picture.
    if (view_.width <= 0 || view_.height <= 0) {
        picture_->setImage(0, 0, nullptr, 0, false);
        return;
    }
    const int w = view_.width, h = view_.height;
    // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, padded to 16.
    const int stride = (3 * w + 3) / 4 * 4;
    // Tells setImage whether the size differs from the last image.
    const bool sizeChanged = picture_->imageWidth() != w || picture_->imageHeight() != h;
    // The () zero-fills the buffer, padding included; it is then handed to the picture.
    std::shared_ptr<uint8_t[]> bits(new uint8_t[static_cast<size_t>(stride) * static_cast<size_t>(h)]());
    const int highlight = clusterIndex_->value();
    // Row 0 of the frame is shown at the bottom; the rows of the bitmap run from the top.
    for (int y = 0; y < h; ++y) {
        // Frame row y goes to bitmap row h - 1 - y: with h = 4, row 0 is written to bitmap row 3.
        uint8_t* row = bits.get() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(stride);
        for (int x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            const int label = view_.labels[p];
            const int cls = view_.classes[p];
            // No cluster is black, the highlighted cluster white whatever its class, then the
            // class colour, and otherwise grey; a highlight of -1 never matches a label.
            const uint8_t* bgr = label < 0                  ? kClassBgr[0]
                                 : label == highlight        ? kHighlightBgr
                                 : cls > 0 && cls < kClassCount ? kClassBgr[cls]
                                                             : kFilteredOutBgr;
            std::copy(bgr, bgr + 3, row + 3 * x);
        }
    }
    picture_->setImage(w, h, std::move(bits), stride, sizeChanged);
}

// valueChanged then repaints the properties and the frame; an index outside the range is clamped
// by the spin box.
void CClusterDlg::selectCluster(int index) { clusterIndex_->setValue(index); }

void CClusterDlg::refreshProperties()
{
    ClusterData* d = data();
    ClusterProps p;
    const int index = clusterIndex_->value();
    // Shows the frame summary when nothing is selected or clusterProperties returns non-zero.
    if (!d || index < 0 || d->analysis->clusterProperties(-1, index, &p) != 0) {
        properties_->setText(QStringLiteral("Frame: %1 clusters passed the filter, %2 did not.")
                                 .arg(view_.passed)
                                 .arg(view_.failed));
        return;
    }
    // A class outside 1 to kClassCount - 1 is shown as "none".
    const QString cls = p.clusterClass > 0 && p.clusterClass < kClassCount
                            ? QString::fromLatin1(clusterClassLabel(p.clusterClass))
                            : QStringLiteral("none");
    // The multi-argument arg fills %4 to %10 in one pass, so no formatted number is searched again
    // for placeholders.
    properties_->setText(
        QStringLiteral("Cluster %1: %2\n"
                       "Size %3 pixels, volume %4, lowest %5, highest %6\n"
                       "Centroid (%7, %8), centre (%9, %10), extent %11 x %12, diameter %13\n"
                       "Perimeter %14, inner pixels %15\n"
                       "Hough peak: height %16, angle %17 degrees, distance %18")
            .arg(index)
            .arg(cls)
            .arg(p.size)
            .arg(number(p.volume), number(p.lowest), number(p.highest), number(p.centroidX), number(p.centroidY),
                 number(p.meanX), number(p.meanY))
            .arg(p.xExtent)
            .arg(p.yExtent)
            .arg(number(p.diameter))
            .arg(p.perimeter)
            .arg(p.innerCount)
            .arg(p.houghHeight)
            .arg(number(p.houghAngleDeg), number(p.houghDistance)));
}

void CClusterDlg::showSpectrum(int choice)
{
    // Clamped to the four shown spectra; the combo index is set only when it differs, which ends
    // the round trip through currentIndexChanged.
    spectrum_ = std::clamp(choice, 0, static_cast<int>(VolumeValid));
    if (spectrumChoice_->currentIndex() != spectrum_)
        spectrumChoice_->setCurrentIndex(spectrum_);
    refreshSpectrum();
}

void CClusterDlg::switchSpectrum(int spectrum, bool on)
{
    ClusterData* d = data();
    if (!d || spectrum < 0 || spectrum >= static_cast<int>(std::size(kSpectra)))
        return;
    const SpectrumSwitch& k = kSpectra[spectrum];
    ClustAnalData& a = *d->analysis;
    ClustSettings wanted = a.settings();
    wanted.*k.flag = on;
    const std::vector<std::string> refused = a.setSettings(wanted);
    showSetting(k.key, a.settings());
    saveSettings();
    refresh();
    // refresh has already set every check box from the settings, so a refused switch appears
    // unticked again.
    if (!refused.empty()) {
        QString text = QStringLiteral("\"%1\" stays off:").arg(QString::fromLatin1(k.checkText));
        for (const std::string& r : refused)
            text += QStringLiteral("\n") + QString::fromStdString(r);
        messageBox(this, text, QString::fromLatin1(kToolName), MSGBOX_ICONWARNING);
    }
}

void CClusterDlg::refreshSpectrum()
{
    ClusterData* d = data();
    if (!d)
        return;
    // A spectrum is only gathered while its setting is on, and all are off by default: the check boxes show
    // which are on, each one that is off says so in the chooser, and the line under it says how to turn the
    // shown one on.
    const ClustSettings settings = d->analysis->settings();
    // Every check box follows its flag, so the boxes also reflect settings applied through the
    // table.
    for (int i = 0; i < static_cast<int>(std::size(kSpectra)); ++i)
        spectrumSwitches_[static_cast<size_t>(i)]->setChecked(settings.*kSpectra[i].flag);
    for (int i = 0; i < kShownSpectra; ++i) {
        const QString name = QString::fromLatin1(kSpectra[i].shownName);
        spectrumChoice_->setItemText(i, settings.*kSpectra[i].flag ? name : name + QStringLiteral(" (off)"));
    }
    const SpectrumSwitch& chosen = kSpectra[spectrum_];
    const bool valid = spectrum_ == SizeValid || spectrum_ == VolumeValid;
    // spectrum_ up to SizeValid picks the size spectrum and higher values pick the volume
    // spectrum; the filtered variant is chosen for SizeValid or VolumeValid.
    const Spectrum s = spectrum_ <= SizeValid ? d->analysis->sizeSpectrum(valid) : d->analysis->volumeSpectrum(valid);
    // The x axis spans the counted bins: a few small sizes would otherwise sit in the first pixels of an
    // axis made for thousands.
    const auto [lo, hi] = shownBins(s.bins);
    QString state;
    // The off hint takes precedence; the empty-spectrum note shows only for a spectrum that is on.
    if (!(settings.*chosen.flag))
        state = QStringLiteral("This spectrum is off: tick \"%1\" above to gather it from the next frame on.")
                    .arg(QString::fromLatin1(chosen.checkText));
    else if (lo == hi)
        state = QStringLiteral("Nothing is counted in this spectrum yet.");
    spectrumState_->setText(state);
    plot_->clearSeries();
    // lo < hi only when a bin is counted; the series starts at from + step * lo, so from 0, step 2
    // and lo 3 start it at 6.
    if (lo < hi) {
        const std::vector<double> values(s.bins.begin() + static_cast<std::ptrdiff_t>(lo),
                                         s.bins.begin() + static_cast<std::ptrdiff_t>(hi));
        plot_->addValueSeries(values, s.from + s.step * static_cast<double>(lo), s.step);
    }
    plot_->redrawNow();
}

int CClusterDlg::writeSpectra(const QString& base)
{
    ClusterData* d = data();
    // Returns -1 when there is no data object or no base; otherwise the analysis' code, with an
    // error box when it is non-zero.
    if (!d || base.isEmpty())
        return -1;
    const int rc = d->analysis->writeSpectra(base.toStdString());
    if (rc != 0)
        messageBox(this, QStringLiteral("Not every spectrum file could be written; the log says which."),
                   QString::fromLatin1(kToolName), MSGBOX_ICONERROR);
    return rc;
}

int CClusterDlg::writeClusterList(const QString& path)
{
    ClusterData* d = data();
    if (!d || path.isEmpty())
        return -1;
    // The analysis' return code goes back to the caller without a message box.
    return d->analysis->writeClusterList(path.toStdString(), -1, false);
}

void CClusterDlg::clearAll()
{
    if (ClusterData* d = data())
        d->analysis->clear();
    refresh();
}

bool CClusterDlg::processFolder(const QString& folder)
{
    ClusterData* d = data();
    // Only one job at a time; a second request returns false.
    if (!d || folderRunning())
        return false;
    // The callback runs on the worker thread: each report is queued to the GUI thread, and the
    // QPointer drops reports that arrive after the window is gone.
    QPointer<CClusterDlg> self(this);
    folderJob_ = std::make_unique<ClustFolderJob>(*d->analysis, folder.toStdString(), [self](int done, int total) {
        QMetaObject::invokeMethod(
            self.data(), [self, done, total] { if (self) self->folderProgress(done, total); }, Qt::QueuedConnection);
    });
    // A job that fails to start is dropped, and the button and state line stay unchanged.
    if (!folderJob_->start()) {
        folderJob_.reset();
        return false;
    }
    folderButton_->setText(QStringLiteral("Abort"));
    folderState_->setText(QStringLiteral("Reading the folder..."));
    return true;
}

bool CClusterDlg::folderRunning() const { return folderJob_ && folderJob_->isRunning(); }

void CClusterDlg::folderProgress(int done, int total)
{
    // Reports arriving after folderFinished has reset the job are ignored.
    if (!folderJob_)
        return;
    folderState_->setText(QStringLiteral("%1 of %2 files").arg(done).arg(total));
    refresh();
    if (done >= total) // the last report of the worker, also after an abort
        folderFinished();
}

void CClusterDlg::folderFinished()
{
    // Waits for the thread before reading its exit code; a negative code is shown as an unreadable
    // folder.
    waitForThread(*folderJob_);
    const int analysed = folderJob_->thread().exitCode();
    const int failed = folderJob_->failed();
    folderJob_.reset();
    folderButton_->setText(QStringLiteral("Process folder..."));
    folderState_->setText(analysed < 0 ? QStringLiteral("The folder could not be read.")
                                       : QStringLiteral("%1 files analysed, %2 skipped.").arg(analysed).arg(failed));
    refresh();
}

void CClusterDlg::chooseSpectraFile()
{
    ClusterData* d = data();
    if (!d)
        return;
    // Refuses with a hint when no spectrum flag is on, since nothing would be written.
    if (!anySpectrumOn(d->analysis->settings())) {
        messageBox(this,
                   QStringLiteral("No spectrum is on, so there is nothing to write. Tick the spectra you want "
                                  "above the spectrum chooser; each gathers the frames analysed from then on."),
                   QString::fromLatin1(kToolName), MSGBOX_ICONINFORMATION);
        return;
    }
    // The dialog starts at the list base path shown in the field.
    const QString base = QFileDialog::getSaveFileName(this, QStringLiteral("Write spectra"), listFile_->text());
    if (!base.isEmpty())
        writeSpectra(base);
}

void CClusterDlg::chooseListFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Write cluster list"), QString(),
                                                      QStringLiteral("Text files (*.txt);;All files (*)"));
    if (!path.isEmpty())
        writeClusterList(path);
}

void CClusterDlg::chooseListBase()
{
    // The chosen path goes into the field and the analysis at once, without waiting for
    // editingFinished.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Cluster list file"), listFile_->text());
    if (path.isEmpty())
        return;
    listFile_->setText(path);
    if (ClusterData* d = data())
        d->analysis->setListBase(path.toStdString());
}

void CClusterDlg::chooseFolder()
{
    // While a job runs, the same button aborts it; the job ends through the worker's last progress
    // report, which calls folderFinished.
    if (folderRunning()) {
        folderJob_->requestAbort();
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Process folder"));
    if (!folder.isEmpty())
        processFolder(folder);
}
