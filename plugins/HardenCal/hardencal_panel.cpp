// The beam-hardening window's contents.
#include "hardencal_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "chart/bitmap_view.h"
#include "chart/chart_2d.h"
#include "pluginfw/file_dialogs.h"
#include "uikit/file_mode.h"
#include "uikit/file_mode_combo.h"
#include "uikit/message_box.h"
#include "uikit/smart_edit.h"

namespace {

// The fitted curve as the chart draws it: rate against thickness, from a table of (thickness, rate)
// sampled through the context once, so that painting never waits for the context.
class FitCurve : public ChartDataFunction {
public:
    // The table must be sorted by thickness with no thickness twice; refreshChart builds it that
    // way, and evaluate's interpolation relies on both.
    explicit FitCurve(std::vector<std::pair<double, double>> table) : table_(std::move(table)) {}

    // snprintf cuts the name to len - 1 characters and always ends it.
    bool getName(char* buf, int len) override
    {
        std::snprintf(buf, static_cast<size_t>(len), "%s", "Fit");
        return true;
    }
    bool getXRange(double* min, double* max) override
    {
        // With fewer than two rows there is no range, and evaluate refuses every x as well.
        if (table_.size() < 2)
            return false;
        *min = table_.front().first;
        *max = table_.back().first;
        return true;
    }
    bool evaluate(double x, double* y, double* yErr) override
    {
        if (yErr)
            *yErr = 0.0;
        // The negated comparisons also refuse a NaN x, which fails both tests.
        if (table_.size() < 2 || !(x >= table_.front().first) || !(x <= table_.back().first))
            return false;
        // lower_bound gives the first row whose thickness is not below x. The range check above
        // keeps it inside the table, and x equal to the first thickness returns that row's rate as
        // is.
        auto at = std::lower_bound(table_.begin(), table_.end(), x,
                                   [](const std::pair<double, double>& p, double v) { return p.first < v; });
        if (at == table_.begin()) {
            *y = at->second;
            return true;
        }
        const auto& [t1, r1] = *at;
        const auto& [t0, r0] = *(at - 1);
        *y = r0 + (r1 - r0) * (x - t0) / (t1 - t0);
        return true;
    }

private:
    std::vector<std::pair<double, double>> table_; // thickness ascending
};

QString number(double v)
{
    // Six significant digits; 'g' switches to exponent form for very large or very small values.
    return QString::number(v, 'g', 6);
}

// Indexed by method number, in the order the method combo box is filled and refreshMethodNeeds
// reads it.
const char* const kMethodNames[hcal::kMethodCount] = {"Linear", "Quadratic", "Exponential"};

// The smallest and largest of the values that are not kNoValue; false when there is none.
bool valueRange(const std::vector<double>& values, double& min, double& max)
{
    // The first kept value seeds both min and max, so whatever the caller put in them beforehand
    // never counts. For {kNoValue, 3, 1} the range is 1 .. 3.
    bool any = false;
    for (const double v : values) {
        if (v == hcal::kNoValue || !std::isfinite(v))
            continue;
        min = any ? std::min(min, v) : v;
        max = any ? std::max(max, v) : v;
        any = true;
    }
    return any;
}

constexpr char kFrameFilter[] = "Frame files (*.txt *.bin *.dsc);;All files (*)";

} // namespace

// build must come first, because refresh reads and sets every widget it creates.
HardenCalPanel::HardenCalPanel(hcal::CalibHost& host, hcal::CalibContext& ctx, QWidget* parent)
    : QWidget(parent), host_(host), ctx_(ctx), unit_(QStringLiteral("mm"))
{
    build();
    refresh();
}

HardenCalPanel::~HardenCalPanel() = default;

void HardenCalPanel::build()
{
    auto* left = new QVBoxLayout;
    buildPoints(left);
    buildFit(left);
    buildCorrection(left);
    buildProfile(left);

    auto* right = new QVBoxLayout;
    buildViews(right);

    auto* top = new QHBoxLayout(this);
    top->addLayout(left, 0);
    // The view column takes all extra width (stretch 1), while the control column keeps its
    // preferred width.
    top->addLayout(right, 1);
    // Connected before the constructor's refresh. The handlers check refreshing_, so the controls
    // refresh sets do not call back into the context.
    connectControls();
}

void HardenCalPanel::buildPoints(QVBoxLayout* column)
{
    auto* box = new QGroupBox(tr("Calibration points"), this);
    auto* layout = new QVBoxLayout(box);
    list_ = new QTreeWidget(box);
    list_->setObjectName("points");
    // Name, thickness and time; relabel sets the header texts.
    list_->setColumnCount(3);
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The list takes the height the column leaves, so that the window fits a small screen.
    list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    list_->setMinimumHeight(140);
    layout->addWidget(list_, 1);

    auto* grid = new QGridLayout;
    thicknessLabel_ = new QLabel(box);
    grid->addWidget(thicknessLabel_, 0, 0);
    thickness_ = new CSmartEdit(box);
    thickness_->setObjectName("thickness");
    thickness_->setMode(SmartEditValue::MODE_DOUBLE);
    thickness_->setDouble(0.0);
    // The value goes unchanged to addPoint and setupFromFrames, which apply the meaning of 0.
    thickness_->setToolTip(tr("0: one step beyond the last point"));
    grid->addWidget(thickness_, 0, 1);
    grid->addWidget(new QLabel(tr("Unit"), box), 0, 2);
    unitEdit_ = new QLineEdit(unit_, box);
    unitEdit_->setObjectName("unit");
    // The unit is part of the captions and labels, so its length is bounded.
    unitEdit_->setMaxLength(16);
    unitEdit_->setMaximumWidth(60);
    unitEdit_->setToolTip(tr("The unit in which the thicknesses are given"));
    grid->addWidget(unitEdit_, 0, 3);
    grid->addWidget(new QLabel(tr("Time [s] (files)"), box), 1, 0);
    time_ = new CSmartEdit(box);
    time_->setObjectName("time");
    time_->setMode(SmartEditValue::MODE_DOUBLE);
    time_->setDouble(0.0);
    time_->setToolTip(tr("Exposure time of a point added from files (0: the last point's time), and of a frame "
                         "file that holds no \"Acq time\""));
    grid->addWidget(time_, 1, 1);
    layout->addLayout(grid);

    auto* buttons = new QGridLayout;
    addFiles_ = new QPushButton(tr("Add from files..."), box);
    addFiles_->setObjectName("addFiles");
    addAcquisition_ = new QPushButton(tr("Add last acquisition"), box);
    addAcquisition_->setObjectName("addAcquisition");
    remove_ = new QPushButton(tr("Remove"), box);
    remove_->setObjectName("remove");
    buttons->addWidget(addFiles_, 0, 0);
    buttons->addWidget(addAcquisition_, 0, 1);
    buttons->addWidget(remove_, 1, 0);
    layout->addLayout(buttons);
    auto* note = new QLabel(tr("\"Add last acquisition\" takes the time of its frames (their \"Acq time\" summed)."), box);
    note->setObjectName("acquisitionTimeNote");
    note->setWordWrap(true);
    layout->addWidget(note);
    column->addWidget(box, 1);
}

void HardenCalPanel::buildFit(QVBoxLayout* column)
{
    auto* box = new QGroupBox(tr("Fit"), this);
    auto* layout = new QGridLayout(box);
    layout->addWidget(new QLabel(tr("Method"), box), 0, 0);
    method_ = new QComboBox(box);
    method_->setObjectName("method");
    // Each method with the points it needs, so that the user knows before asking for a correction.
    for (int m = 0; m < hcal::kMethodCount; ++m)
        method_->addItem(tr("%1 (%2 points)").arg(tr(kMethodNames[m])).arg(hcal::methodParamCount(m)));
    layout->addWidget(method_, 0, 1);
    methodNeeds_ = new QLabel(box);
    methodNeeds_->setObjectName("methodNeeds");
    methodNeeds_->setWordWrap(true);
    layout->addWidget(methodNeeds_, 1, 0, 1, 2);
    extrapolate_ = new QCheckBox(tr("Extrapolate"), box);
    derivative_ = new QCheckBox(tr("Error by derivative"), box);
    fill_ = new QCheckBox(tr("Fill bad pixels"), box);
    layout->addWidget(extrapolate_, 2, 0);
    layout->addWidget(fill_, 2, 1);
    layout->addWidget(derivative_, 3, 0, 1, 2);
    column->addWidget(box);
}

void HardenCalPanel::buildCorrection(QVBoxLayout* column)
{
    auto* box = new QGroupBox(tr("Correction"), this);
    auto* layout = new QGridLayout(box);
    correctAcquisition_ = new QPushButton(tr("Correct last acquisition"), box);
    correctAcquisition_->setObjectName("correctAcquisition");
    correctFile_ = new QPushButton(tr("Correct frame file..."), box);
    correctFile_->setObjectName("correctFile");
    frameFormat_ = new CComboBoxFileMode(box);
    frameFormat_->setObjectName("frameFormat");
    frameFormat_->fillModes();
    frameFormat_->removeItem(kFileModeCount - 1); // "No file": the button is there to write one
    frameFormat_->setToolTip(tr("Format of the corrected frame's file"));
    saveFrame_ = new QPushButton(tr("Save corrected frame..."), box);
    saveFrame_->setObjectName("saveFrame");
    correctedLabel_ = new QLabel(box);
    correctedLabel_->setObjectName("corrected");
    correctedLabel_->setWordWrap(true);
    correctedLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(correctAcquisition_, 0, 0);
    layout->addWidget(correctFile_, 0, 1);
    layout->addWidget(frameFormat_, 1, 0);
    layout->addWidget(saveFrame_, 1, 1);
    layout->addWidget(correctedLabel_, 2, 0, 1, 2);
    column->addWidget(box);
}

void HardenCalPanel::buildProfile(QVBoxLayout* column)
{
    auto* box = new QGroupBox(tr("Profile"), this);
    auto* layout = new QGridLayout(box);
    load_ = new QPushButton(tr("Load..."), box);
    load_->setObjectName("load");
    save_ = new QPushButton(tr("Save..."), box);
    save_->setObjectName("save");
    profile_ = new QLabel(box);
    profile_->setWordWrap(true);
    profile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(load_, 0, 0);
    layout->addWidget(save_, 0, 1);
    layout->addWidget(profile_, 1, 0, 1, 2);
    column->addWidget(box);
}

void HardenCalPanel::buildViews(QVBoxLayout* column)
{
    auto* pixelRow = new QHBoxLayout;
    pixelRow->addWidget(new QLabel(tr("Pixel x"), this));
    pixelX_ = new QSpinBox(this);
    // The ranges are fixed here from the context's size. std::max keeps a valid range of 0 .. 0
    // when the width or height is 0.
    pixelX_->setRange(0, std::max(ctx_.width() - 1, 0));
    pixelRow->addWidget(pixelX_);
    pixelRow->addWidget(new QLabel(tr("y"), this));
    pixelY_ = new QSpinBox(this);
    pixelY_->setRange(0, std::max(ctx_.height() - 1, 0));
    pixelRow->addWidget(pixelY_);
    pixelRow->addStretch(1);
    refreshButton_ = new QPushButton(tr("Refresh"), this);
    pixelRow->addWidget(refreshButton_);
    column->addLayout(pixelRow);
    chart_ = new CChart2d(this);
    chart_->setObjectName("chart");
    chart_->pointStyle = ChartModel::Squares;
    chart_->markerSize = 4;
    chart_->setMinimumSize(420, 240);
    column->addWidget(chart_, 3);

    auto* pictures = new QHBoxLayout;
    QLabel* maskCaption = new QLabel(tr("Mask"), this);
    thicknessCaption_ = new QLabel(this);
    thicknessCaption_->setObjectName("thicknessCaption");
    errorCaption_ = new QLabel(this);
    errorCaption_->setObjectName("errorCaption");
    QLabel* captions[] = {maskCaption, thicknessCaption_, errorCaption_};
    // Addresses of the members, so that each view made in the loop lands in maskView_,
    // thicknessView_ or errorView_.
    CBitmapView** views[] = {&maskView_, &thicknessView_, &errorView_};
    const char* names[] = {"mask", "thickness", "error"};
    for (int k = 0; k < 3; ++k) {
        auto* picture = new QVBoxLayout;
        // Two lines each (name, then range), so that the three pictures stay level.
        captions[k]->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        captions[k]->setMinimumHeight(2 * captions[k]->fontMetrics().lineSpacing());
        picture->addWidget(captions[k], 0, Qt::AlignHCenter);
        *views[k] = new CBitmapView(this);
        (*views[k])->setObjectName(names[k]);
        (*views[k])->setMinimumSize(200, 200);
        picture->addWidget(*views[k], 1);
        pictures->addLayout(picture);
    }
    column->addLayout(pictures, 2);
    stats_ = new QLabel(this);
    stats_->setObjectName("statistics");
    column->addWidget(stats_);
}

void HardenCalPanel::connectControls()
{
    connect(addFiles_, &QPushButton::clicked, this, [this] { addFromFiles(); });
    connect(addAcquisition_, &QPushButton::clicked, this, [this] { addFromLastAcquisition(); });
    connect(remove_, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(correctAcquisition_, &QPushButton::clicked, this, [this] { correctLastAcquisition(); });
    connect(correctFile_, &QPushButton::clicked, this, [this] { correctFrameFile(); });
    connect(saveFrame_, &QPushButton::clicked, this, [this] { saveCorrectedFrame(); });
    connect(load_, &QPushButton::clicked, this, [this] { loadProfile(); });
    connect(save_, &QPushButton::clicked, this, [this] { saveProfile(); });
    connect(refreshButton_, &QPushButton::clicked, this, &HardenCalPanel::refresh);
    connect(list_, &QTreeWidget::currentItemChanged, this, &HardenCalPanel::pointChosen);
    connect(method_, &QComboBox::currentIndexChanged, this, &HardenCalPanel::methodChosen);
    connect(unitEdit_, &QLineEdit::editingFinished, this, &HardenCalPanel::unitEdited);
    // One handler per checkbox: it calls the context setter through the member pointer and then
    // redraws. It is ignored while refresh itself sets the box.
    auto onSwitch = [this](QCheckBox* box, void (hcal::CalibContext::*set)(bool)) {
        connect(box, &QCheckBox::toggled, this, [this, set](bool on) {
            if (refreshing_)
                return;
            (ctx_.*set)(on);
            refresh();
        });
    };
    onSwitch(extrapolate_, &hcal::CalibContext::setExtrapolate);
    onSwitch(derivative_, &hcal::CalibContext::setErrorByDerivative);
    onSwitch(fill_, &hcal::CalibContext::setFillBadPixels);
    // Either spin box sends both current values, so x and y always go to setPixel together.
    auto onPixel = [this] { setPixel(pixelX_->value(), pixelY_->value()); };
    connect(pixelX_, &QSpinBox::valueChanged, this, onPixel);
    connect(pixelY_, &QSpinBox::valueChanged, this, onPixel);
}

void HardenCalPanel::pointChosen()
{
    if (refreshing_)
        return;
    // The row index is the point's index in ctx_.points(), since refreshList adds rows in that
    // order; -1 when no row is current.
    ctx_.selectPoint(list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1);
}

void HardenCalPanel::methodChosen(int index)
{
    // Nothing is redrawn when the context refuses the index.
    if (!refreshing_ && ctx_.setMethod(index))
        refresh();
}

QString HardenCalPanel::unit() const
{
    return unit_;
}

void HardenCalPanel::setUnit(const QString& unit)
{
    // Stored trimmed. setText does not emit editingFinished, so loading a unit writes nothing back
    // to the settings.
    unit_ = unit.trimmed();
    unitEdit_->setText(unit_);
    refresh();
}

void HardenCalPanel::unitEdited()
{
    const QString unit = unitEdit_->text().trimmed();
    // An unchanged unit causes no redraw, no signal and no settings write.
    if (unit == unit_)
        return;
    setUnit(unit);
    // The dialog's saveUnit writes this trimmed text to the settings file.
    emit unitChanged(unit_);
}

void HardenCalPanel::showFailure(const QString& fallback)
{
    // The host's last message is preferred; the fallback is used only when that message is empty.
    const std::string last = host_.lastMessage();
    messageBox(this, last.empty() ? fallback : QString::fromStdString(last), tr("Error"), MSGBOX_ICONERROR);
}

bool HardenCalPanel::addFromFiles()
{
    // Both edits are checked before any file dialog opens, so a bad number costs the user no file
    // choice.
    if (!thickness_->validate() || !time_->validate())
        return false;
    const QString dataFile = pickOpenFile(this, "Choose data array", QString(), "*.txt");
    if (dataFile.isEmpty())
        return false;
    const int pixels = ctx_.pixelCount();
    std::vector<double> data, sigma;
    std::string why;
    // The file must hold exactly pixelCount finite numbers. The reason in why is not shown; a
    // fixed text is used instead.
    if (!hcal::readMatrixFile(dataFile.toStdString(), pixels, data, &why)) {
        messageBox(this, "Incompatible file format", "Error", MSGBOX_ICONERROR);
        return false;
    }
    // The second dialog starts in the data file's folder. Cancel leaves sigma empty, and addPoint
    // gets it empty.
    const QString sigmaFile =
        pickOpenFile(this, "Choose sigma array (Cancel if poissonian noise)", QFileInfo(dataFile).path(), "*.txt");
    if (!sigmaFile.isEmpty() && !hcal::readMatrixFile(sigmaFile.toStdString(), pixels, sigma, &why)) {
        messageBox(this, "Incompatible file format", "Error", MSGBOX_ICONERROR);
        return false;
    }
    const hcal::Status s = ctx_.addPoint(thickness_->doubleValue(), time_->doubleValue(), std::move(data),
                                         std::move(sigma));
    // Redrawn before any message, so the list shows the context's state even after a refusal.
    refresh();
    if (s != hcal::Status::ok) {
        showFailure(tr("The point was not added."));
        return false;
    }
    return true;
}

bool HardenCalPanel::addFromLastAcquisition()
{
    if (!thickness_->validate())
        return false;
    // setupFromFrames gives 0 on success. The time edit is not used here, because the acquisition
    // brings its own time.
    const bool ok = host_.setupFromFrames(ctx_, ctx_.devId(), thickness_->doubleValue()) == 0;
    refresh();
    if (!ok)
        showFailure(tr("The point was not added."));
    return ok;
}

bool HardenCalPanel::removeSelected()
{
    QTreeWidgetItem* item = list_->currentItem();
    if (!item)
        return false;
    const bool ok = ctx_.removePoint(list_->indexOfTopLevelItem(item)) == hcal::Status::ok;
    refresh();
    return ok;
}

void HardenCalPanel::corrected(const QString& what)
{
    // The serial is recorded at the moment of the correction. refreshPictures compares it with the
    // current one to tell whether the shown frame is still this panel's.
    correctedWhat_ = what;
    correctedSerial_ = ctx_.inputSerial();
}

bool HardenCalPanel::correctLastAcquisition()
{
    const int devId = ctx_.devId();
    const bool ok = host_.correctLastAcquisition(ctx_, devId) == 0;
    // Recorded only on success and before refresh, so the "Shown:" label names this correction at
    // once.
    if (ok)
        corrected(tr("the last acquisition of device %1").arg(devId));
    refresh();
    if (!ok)
        showFailure(tr("The last acquisition was not corrected."));
    return ok;
}

bool HardenCalPanel::correctFrameFile()
{
    if (!time_->validate())
        return false;
    const QString path = pickOpenFile(this, tr("Choose frame file"), QString(), kFrameFilter);
    if (path.isEmpty())
        return false;
    // The call runs on the GUI thread. The cursor is restored before any message box opens.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The time edit serves frame files that hold no "Acq time".
    const bool ok = host_.correctFrameFile(ctx_, path.toStdString(), time_->doubleValue()) == 0;
    QApplication::restoreOverrideCursor();
    if (ok)
        corrected(path);
    refresh();
    if (!ok)
        showFailure(tr("The frame file was not corrected."));
    return ok;
}

bool HardenCalPanel::saveCorrectedFrame()
{
    const QString path = pickSaveFile(this, tr("Save corrected frame"), QString(), kFrameFilter);
    if (path.isEmpty())
        return false;
    // The flags of the format chosen in frameFormat_ decide the file's format.
    const bool ok = host_.saveCorrectedFrame(ctx_, path.toStdString(), frameFormat_->selectedFlags()) == 0;
    if (!ok)
        showFailure(tr("The corrected frame was not saved."));
    return ok;
}

bool HardenCalPanel::loadProfile()
{
    // Starts at the profile last loaded or saved, else at the host's default profile for this
    // context.
    QString start = QString::fromStdString(ctx_.profilePath());
    if (start.isEmpty())
        start = QString::fromStdString(host_.defaultProfilePath(ctx_));
    const QString path = pickOpenFile(this, tr("Load calibration profile"), start, "*.txt");
    if (path.isEmpty())
        return false;
    // A failed load leaves the context's points as they were: loadProfile takes the new list only
    // after the whole file has been read.
    const bool ok = ctx_.loadProfile(path.toStdString());
    refresh();
    if (!ok)
        showFailure(tr("The profile was not loaded."));
    return ok;
}

bool HardenCalPanel::saveProfile()
{
    QString start = QString::fromStdString(ctx_.profilePath());
    if (start.isEmpty())
        start = QString::fromStdString(host_.defaultProfilePath(ctx_));
    const QString path = pickSaveFile(this, tr("Save calibration profile"), start, "*.txt");
    if (path.isEmpty())
        return false;
    // A successful save clears the modified flag and records the path, so refresh drops "
    // (modified)".
    const bool ok = ctx_.saveProfile(path.toStdString());
    refresh();
    if (!ok)
        showFailure(tr("The profile was not saved."));
    return ok;
}

void HardenCalPanel::setPixel(int x, int y)
{
    // The width is at least 1, so the index stays in range on an empty context. For width 4, x = 5
    // and y = 1, x clamps to 3 and pixel_ becomes 1 * 4 + 3 = 7.
    const int w = std::max(ctx_.width(), 1);
    pixel_ = std::clamp(y, 0, std::max(ctx_.height() - 1, 0)) * w + std::clamp(x, 0, w - 1);
    refreshChart();
}

void HardenCalPanel::refresh()
{
    // The flag stays set while the controls are set, so their signals leave the context alone. It
    // is cleared before the chart and the pictures, which set no controls.
    refreshing_ = true;
    relabel();
    method_->setCurrentIndex(ctx_.method());
    extrapolate_->setChecked(ctx_.extrapolate());
    derivative_->setChecked(ctx_.errorByDerivative());
    fill_->setChecked(ctx_.fillBadPixels());
    const QString path = QString::fromStdString(ctx_.profilePath());
    profile_->setText(path.isEmpty() ? tr("(no profile)") : path + (ctx_.modified() ? tr(" (modified)") : QString()));
    refreshList();
    refreshMethodNeeds();
    refreshing_ = false;
    refreshChart();
    refreshPictures();
}

// Everything that names the thickness, in the user's unit.
void HardenCalPanel::relabel()
{
    // Without a unit the brackets are left out.
    const QString thickness = unit_.isEmpty() ? tr("Thickness") : tr("Thickness [%1]").arg(unit_);
    thicknessLabel_->setText(thickness);
    list_->setHeaderLabels({tr("Name"), thickness, tr("Time [s]")});
    chart_->setLabels(nullptr, thickness.toUtf8().constData(), "Rate [1/s]");
}

void HardenCalPanel::refreshList()
{
    // A copy is taken once. The list is rebuilt completely, and the context's selection is
    // restored by index when it is in range.
    const std::vector<hcal::PointInfo> points = ctx_.points();
    const int selected = ctx_.selectedPoint();
    list_->clear();
    for (const hcal::PointInfo& p : points) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(p.name.empty() ? "Noname" : p.name));
        item->setText(1, number(p.thickness));
        item->setText(2, number(p.time));
    }
    if (selected >= 0 && selected < list_->topLevelItemCount())
        list_->setCurrentItem(list_->topLevelItem(selected));
}

void HardenCalPanel::refreshMethodNeeds()
{
    const int method = ctx_.method();
    const int needed = hcal::methodParamCount(method);
    const int taken = list_->topLevelItemCount();
    // The clamp only guards the name lookup; needed comes from the unclamped method.
    const QString name = tr(kMethodNames[std::clamp(method, 0, hcal::kMethodCount - 1)]);
    // For example, with needed = 3 and one listed point, the text reads "add 2 more".
    methodNeeds_->setText(taken >= needed ? tr("%1 needs at least %2 points; %3 taken.").arg(name).arg(needed).arg(taken)
                                          : tr("%1 needs at least %2 points; add %3 more.").arg(name).arg(needed).arg(needed - taken));
}

void HardenCalPanel::refreshChart()
{
    chart_->clearSeries();
    const int count = static_cast<int>(ctx_.points().size());
    // One slot per point. A point whose data cannot be read keeps its slot as addEmptySeries left
    // it.
    ChartSeries* series = chart_->addEmptySeries(0.0, 1.0, static_cast<unsigned>(count));
    if (!series)
        return;
    series->name = "Points";
    double rMin = INFINITY, rMax = -INFINITY;
    for (int k = 0; k < count; ++k) {
        hcal::PointData d;
        if (!ctx_.pointData(k, d))
            continue;
        // setPixel keeps pixel_ inside width * height.
        const size_t i = static_cast<size_t>(pixel_);
        _ChartPoint& p = series->points[static_cast<size_t>(k)];
        p.x = d.info.thickness;
        // Counts become a rate through the point's exposure time, and its sigma becomes the error
        // bar in the same way.
        p.y = d.data[i] / d.info.time;
        p.yErr = d.sigma[i] / d.info.time;
        rMin = std::min(rMin, p.y);
        rMax = std::max(rMax, p.y);
    }
    // The fit sampled over the points' rates and a little beyond.
    if (count >= 2 && rMax > rMin && rMin > 0.0) {
        std::vector<std::pair<double, double>> table;
        const int samples = 200;
        // The curve is built backwards: 201 rates from 10% below the lowest to 10% above the
        // highest are each turned into a thickness by the context. With rates 10 and 20 the
        // samples run from 9 to 22 in steps of 0.065.
        const double lo = rMin * 0.9, hi = rMax * 1.1;
        for (int s = 0; s <= samples; ++s) {
            const double r = lo + (hi - lo) * s / samples;
            const double t = ctx_.thicknessAt(pixel_, r);
            if (t != hcal::kNoValue && std::isfinite(t))
                table.emplace_back(t, r);
        }
        // Sorted by thickness and then by rate. unique keeps the first pair of each thickness, the
        // one with the lowest rate, which gives FitCurve the distinct, ascending thicknesses it
        // needs.
        std::sort(table.begin(), table.end());
        table.erase(std::unique(table.begin(), table.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    table.end());
        if (table.size() >= 2)
            series->functions.push_back(std::make_unique<FitCurve>(std::move(table)));
    }
    chart_->autoScale();
    chart_->update();
}

void HardenCalPanel::refreshPictures()
{
    const int pixels = ctx_.pixelCount();
    // Negative sizes become 0 for the bitmap views.
    const unsigned w = static_cast<unsigned>(std::max(ctx_.width(), 0));
    const unsigned h = static_cast<unsigned>(std::max(ctx_.height(), 0));
    // The same suffix goes into both captions and the statistics line.
    const QString unit = unit_.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(unit_);
    thicknessCaption_->setText(tr("Thickness") + unit);
    errorCaption_->setText(tr("Error") + unit);
    // With no pixels only the captions are set; the pictures and labels keep what they showed.
    if (pixels <= 0)
        return;
    std::vector<double> mask(static_cast<size_t>(pixels));
    ctx_.mask(mask.data(), pixels);
    // The mask is drawn on a fixed 0 .. 1 scale.
    maskView_->setImage(mask.data(), w, h, 0.0, 1.0, false);
    const QString bad = tr("Bad pixels: %1").arg(ctx_.badPixelCount());

    const uint64_t serial = ctx_.inputSerial();
    // Serial 0: no frame has been corrected yet. The thickness and error pictures keep what they
    // showed.
    if (serial == 0) {
        correctedLabel_->setText(tr("No frame corrected yet."));
        stats_->setText(tr("Error: no corrected frame yet") + "    " + bad);
        return;
    }
    // A different serial means a later correction, not made by this panel, is the one being shown.
    correctedLabel_->setText(serial == correctedSerial_ ? tr("Shown: %1").arg(correctedWhat_)
                                                        : tr("Shown: the frame another tool corrected last"));
    std::vector<double> thickness(static_cast<size_t>(pixels)), error(static_cast<size_t>(pixels));
    // The pictures are drawn whatever the status; only the statistics line depends on it.
    const hcal::Status s = ctx_.currentResult(thickness.data(), error.data(), pixels);
    double tMin = 0.0, tMax = 0.0, eMin = 0.0, eMax = 0.0;
    // Each picture's range on a second line of its caption.
    if (valueRange(thickness, tMin, tMax))
        thicknessCaption_->setText(thicknessCaption_->text() + "\n" + tr("%1 .. %2").arg(number(tMin), number(tMax)));
    if (valueRange(error, eMin, eMax))
        errorCaption_->setText(errorCaption_->text() + "\n" + tr("%1 .. %2").arg(number(eMin), number(eMax)));
    // Pixels without a value show as 0.
    for (size_t i = 0; i < thickness.size(); ++i) {
        // The replacement happens after the ranges were taken, so those ranges leave out the
        // pixels without a value.
        if (thickness[i] == hcal::kNoValue)
            thickness[i] = 0.0;
        if (error[i] == hcal::kNoValue)
            error[i] = 0.0;
    }
    thicknessView_->setImage(thickness.data(), w, h);
    errorView_->setImage(error.data(), w, h);
    if (s != hcal::Status::ok) {
        stats_->setText(tr("Error: no result, the fit needs more points") + "    " + bad);
        return;
    }
    // Read only once the result is ok, with the count of good pixels beside min, max and mean.
    const hcal::ErrorStats st = ctx_.errorStats();
    stats_->setText(tr("Error%1  min: %2  max: %3  mean: %4 (%5 good pixels)")
                        .arg(unit, number(st.min), number(st.max), number(st.mean))
                        .arg(st.pixels) +
                    "    " + bad);
}

QString HardenCalPanel::statisticsText() const
{
    // The statistics text as refreshPictures last set it; it is empty while the context has no
    // pixels.
    return stats_->text();
}
