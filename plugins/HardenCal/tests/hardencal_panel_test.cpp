// The window's contents, headless with every Qt warning fatal: points added from files (a bad file gives
// the "Incompatible file format" box) and from the device's last acquisition, removed and selected; the
// settings reach the context; profiles saved and loaded; the chart and the pictures show the context's
// copies; the last acquisition corrected, shown with its ranges and error statistics, and saved as a frame
// file; what each method needs and the thickness's unit said where the user looks.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "calib_fixture.h"
#include "chart/bitmap_view.h"
#include "chart/chart_2d.h"
#include "fake_manager.h"
#include "hardencal_panel.h"
#include "ombrel_test_support.h"
#include "pluginfw/file_dialogs.h"
#include "uikit/message_box.h"
#include "uikit/smart_edit.h"

namespace {

using hcaltest::fake;
using hcaltest::kPixels;

// Per-pixel curve A e^(-Bt) + C with A = 5000 + 10·(i % 13), B = 0.3 + 0.01·(i % 11) and C = 100 +
// i % 7; for pixel 515 (column 3, row 2) that gives A = 5080, B = 0.39, C = 104. Because it has
// the form the exponential method fits, a corrected frame between inner points comes back at its
// exact thickness.
double exponential(double t, int i)
{
    return (5000.0 + 10.0 * (i % 13)) * std::exp(-(0.3 + 0.01 * (i % 11)) * t) + 100.0 + i % 7;
}

// What the message-box hook received for one box, recorded in order in boxes.
struct Box {
    std::string text;
    std::string caption;
};

class PanelTest : public testing::Test {
protected:
    // Device 0 is registered before createContexts, and every test then relies on host.context(0).
    // The log is cleared only after creation, so tests see only lines their own steps wrote.
    void SetUp() override
    {
        fake().reset();
        dir = ombrel_test::scratchDir("hardencal-panel");
        fake().configs = dir + "/";
        hcaltest::addDevice(0, "H7-W0042");
        host.createContexts();
        fake().log.clear();
        // Every box is recorded and answered OK, so no test ever blocks on a modal dialog.
        oldHandler = setMessageBoxHandler([this](QWidget*, const QString& text, const QString& caption, unsigned) {
            boxes.push_back({text.toStdString(), caption.toStdString()});
            return int(MSGBOX_IDOK);
        });
        // Each file dialog records its caption and takes the next queued answer; with the queue
        // empty it returns an empty string, which the panel treats as Cancel (how the sigma dialog
        // is skipped).
        oldPicker = setFilePicker([this](QWidget*, const QString& caption, const QString&, const QString&, bool) {
            asked.push_back(caption.toStdString());
            if (answers.empty())
                return QString();
            const QString a = QString::fromStdString(answers.front());
            answers.erase(answers.begin());
            return a;
        });
        // Built last, after both hooks are installed, so anything the panel shows while it is
        // being built already reaches them.
        panel = std::make_unique<HardenCalPanel>(host, *host.context(0));
    }
    void TearDown() override
    {
        // The panel goes before the hooks are restored, so a dialog raised while it is destroyed
        // still lands in this fixture's handlers.
        panel.reset();
        setFilePicker(oldPicker);
        setMessageBoxHandler(oldHandler);
        std::filesystem::remove_all(dir);
    }

    // Writes a text matrix of twice exponential(t, i) per pixel, with a newline after every 256th
    // value. std::to_string keeps six decimals, hence the 1e-3 tolerance where such files are
    // compared.
    std::string matrixFile(const std::string& name, double t)
    {
        std::string text;
        for (int i = 0; i < kPixels; ++i)
            text += std::to_string(exponential(t, i) * 2.0) + (i % 256 == 255 ? "\n" : " ");
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(ombrel_test::writeFile(path, text));
        return path;
    }

    // A click on the panel's button of that object name.
    void click(const char* name)
    {
        auto* button = panel->findChild<QPushButton*>(name);
        // An ASSERT in a void helper ends only this helper, not the test; gtest still marks the
        // test failed.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString text(const char* label) const
    {
        auto* l = panel->findChild<QLabel*>(label);
        // A missing label gives text naming it, so the failing comparison shows which label was
        // not found.
        return l ? l->text() : QString("(no label %1)").arg(label);
    }

    std::string dir;
    // Declared before host, so it is built first; host keeps a pointer to it, and the member order
    // must not change.
    const _MgrFuncTable table = hcaltest::fakeTable();
    hcal::CalibHost host{&table};
    std::unique_ptr<HardenCalPanel> panel;
    MessageBoxHandler oldHandler;
    FilePicker oldPicker;
    std::vector<Box> boxes;
    std::vector<std::string> asked;
    std::vector<std::string> answers;
};

TEST_F(PanelTest, PointsFromFilesAndFromTheLastAcquisition)
{
    hcal::CalibContext& ctx = *host.context(0);
    // Data and no sigma file (Cancel): sigma from the counts.
    answers = {matrixFile("d0.txt", 0.0)};
    panel->timeEdit()->setText("2");
    ASSERT_TRUE(panel->addFromFiles());
    // Adding from files always asks two dialogs: first the data, then the sigma.
    EXPECT_EQ(asked, (std::vector<std::string>{"Choose data array", "Choose sigma array (Cancel if poissonian noise)"}));
    ASSERT_EQ(panel->pointList()->topLevelItemCount(), 1);
    // Column 2 holds the point's time, taken here from the time field.
    EXPECT_EQ(panel->pointList()->topLevelItem(0)->text(2).toStdString(), "2");

    // A file that is no matrix of the device's size: the box, nothing added.
    ASSERT_TRUE(ombrel_test::writeFile(dir + "/bad.txt", "1 2 3\n"));
    // Three numbers on one line are no 256-wide matrix: addFromFiles fails with one box and the
    // context keeps its single point.
    answers = {dir + "/bad.txt"};
    EXPECT_FALSE(panel->addFromFiles());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Incompatible file format");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(ctx.points().size(), 1u);

    // Two more from files (with a sigma file), one from the device's frames.
    answers = {matrixFile("d1.txt", 1.0), matrixFile("s1.txt", 3.0), matrixFile("d2.txt", 2.0)};
    panel->thicknessEdit()->setText("1");
    ASSERT_TRUE(panel->addFromFiles());
    panel->thicknessEdit()->setText("2");
    ASSERT_TRUE(panel->addFromFiles());
    // Two frames of 0.5 s and 1.5 s: the point's time becomes their sum, 2.0, as checked below.
    fake().devices[0].frames = {{hcaltest::countsAt(exponential, 4.0, 0.5), 0.5},
                                {hcaltest::countsAt(exponential, 4.0, 1.5), 1.5}};
    panel->thicknessEdit()->setText("4");
    ASSERT_TRUE(panel->addFromLastAcquisition());
    const auto points = ctx.points();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[3].thickness, 4.0);
    EXPECT_EQ(points[3].time, 2.0);
    hcal::PointData d;
    ASSERT_TRUE(ctx.pointData(1, d));
    // Point 1 was added with s1.txt, so its sigma is that file's value as written (twice
    // exponential at t = 3).
    EXPECT_NEAR(d.sigma[5], exponential(3.0, 5) * 2.0, 1e-3);

    // Select, then remove.
    panel->pointList()->setCurrentItem(panel->pointList()->topLevelItem(2));
    EXPECT_EQ(ctx.selectedPoint(), 2);
    ASSERT_TRUE(panel->removeSelected());
    EXPECT_EQ(ctx.points().size(), 3u);
    EXPECT_EQ(panel->pointList()->topLevelItemCount(), 3);
    // With no frames left, adding from the last acquisition fails with a box naming the step.
    fake().devices[0].frames.clear();
    EXPECT_FALSE(panel->addFromLastAcquisition());
    EXPECT_EQ(boxes.back().text, "SetupFromFrames: Error getting frames");
}

TEST_F(PanelTest, SettingsReachTheContextAndTheChartShowsThePixel)
{
    hcal::CalibContext& ctx = *host.context(0);
    // Four points at thicknesses 0, 1, 2 and 4, each over 2 s, so the three-point methods have an
    // inner point to check against.
    for (double t : {0.0, 1.0, 2.0, 4.0})
        ASSERT_EQ(ctx.addPoint(t, 2.0, hcaltest::countsAt(exponential, t, 2.0), {}), hcal::Status::ok);
    panel->refresh();
    // Combo index and method constant are used interchangeably here.
    panel->methodBox()->setCurrentIndex(hcal::kLinear);
    EXPECT_EQ(ctx.method(), hcal::kLinear);
    panel->methodBox()->setCurrentIndex(hcal::kExponential);
    // Pairs each checkbox with the context getter it drives; each box is flipped and the getter
    // must follow.
    struct Switch {
        QCheckBox* box;
        bool (hcal::CalibContext::*get)() const;
    };
    for (const Switch& s : {Switch{panel->extrapolateBox(), &hcal::CalibContext::extrapolate},
                            Switch{panel->derivativeBox(), &hcal::CalibContext::errorByDerivative},
                            Switch{panel->fillBox(), &hcal::CalibContext::fillBadPixels}}) {
        const bool before = (ctx.*s.get)();
        s.box->setChecked(!before);
        EXPECT_EQ((ctx.*s.get)(), !before) << s.box->text().toStdString();
    }

    // Column 3, row 2 is pixel 2·256 + 3 = 515, the index used below.
    panel->setPixel(3, 2);
    CChart2d& chart = *panel->chart();
    ASSERT_EQ(chart.series.size(), 1u);
    const ChartSeries& s = *chart.series[0];
    ASSERT_EQ(s.count(), 4u);
    const int pixel = 2 * 256 + 3;
    EXPECT_EQ(s.points[1].x, 1.0);
    // The chart's y is exponential itself, not the counts over the points' 2 s.
    EXPECT_DOUBLE_EQ(s.points[1].y, exponential(1.0, pixel));
    ASSERT_EQ(s.functions.size(), 1u);
    double y = 0.0;
    // The fitted curve, evaluated between the points at 1 and 2, must meet the exact curve within
    // a relative 1e-3.
    ASSERT_TRUE(s.functions[0]->evaluate(1.5, &y, nullptr));
    EXPECT_NEAR(y, exponential(1.5, pixel), 1e-3 * y);

    EXPECT_EQ(panel->maskView()->imageWidth(), 256u);
    // No frame corrected yet, so the thickness picture has no rows while the mask picture is
    // already full width.
    EXPECT_EQ(panel->thicknessView()->imageHeight(), 0u) << "no frame corrected yet, no thickness to show";
    EXPECT_FALSE(panel->statisticsText().isEmpty());
}

TEST_F(PanelTest, ProfileSavedAndLoadedThroughTheChooser)
{
    hcal::CalibContext& ctx = *host.context(0);
    for (double t : {0.0, 1.0, 2.0})
        ASSERT_EQ(ctx.addPoint(t, 2.0, hcaltest::countsAt(exponential, t, 2.0), {}), hcal::Status::ok);
    const std::string path = dir + "/saved_calib.txt";
    answers = {path};
    ASSERT_TRUE(panel->saveProfile());
    // One point is removed, so the load is seen restoring all three.
    ASSERT_EQ(ctx.removePoint(0), hcal::Status::ok);
    answers = {path};
    ASSERT_TRUE(panel->loadProfile());
    EXPECT_EQ(ctx.points().size(), 3u);
    EXPECT_EQ(panel->pointList()->topLevelItemCount(), 3);

    // A file holding only its header line: the load fails naming the file, and the three points
    // stay.
    ASSERT_TRUE(ombrel_test::writeFile(dir + "/broken_calib.txt", "Calibration config\n"));
    answers = {dir + "/broken_calib.txt"};
    EXPECT_FALSE(panel->loadProfile());
    EXPECT_EQ(boxes.back().text, "Error loading calibration configuration file. Read failed: " + dir + "/broken_calib.txt");
    EXPECT_EQ(ctx.points().size(), 3u);
}

// The device's last acquisition corrected from the window: the frames summed over their summed time become
// the thickness shown, with its range and the error's statistics over the good pixels; the corrected
// frame is written as a frame file of doubles in the format chosen.
TEST_F(PanelTest, LastAcquisitionCorrectedShownAndSaved)
{
    hcal::CalibContext& ctx = *host.context(0);
    for (double t : {0.0, 1.0, 2.0, 4.0})
        ASSERT_EQ(ctx.addPoint(t, 2.0, hcaltest::countsAt(exponential, t, 2.0), {}), hcal::Status::ok);
    panel->refresh();
    EXPECT_EQ(text("corrected"), "No frame corrected yet.");
    // rfind(..., 0) == 0 tests that the text starts with that phrase.
    EXPECT_EQ(panel->statisticsText().toStdString().rfind("Error: no corrected frame yet", 0), 0u);

    // Between two inner points, where the fit of a curve A e^(Bt) + C is exact.
    fake().devices[0].frames = {{hcaltest::countsAt(exponential, 1.5, 0.5), 0.5},
                                {hcaltest::countsAt(exponential, 1.5, 1.5), 1.5}};
    click("correctAcquisition");
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_EQ(text("corrected"), "Shown: the last acquisition of device 0");
    // "Thickness [mm]", then "<min> .. <max>": every pixel at 1.5.
    const QStringList caption = text("thicknessCaption").split('\n');
    ASSERT_EQ(caption.size(), 2) << text("thicknessCaption").toStdString();
    EXPECT_EQ(caption[0], "Thickness [mm]");
    const QStringList range = caption[1].split(" .. ");
    ASSERT_EQ(range.size(), 2) << text("thicknessCaption").toStdString();
    EXPECT_NEAR(range[0].toDouble(), 1.5, 1e-5);
    EXPECT_NEAR(range[1].toDouble(), 1.5, 1e-5);
    EXPECT_EQ(panel->thicknessView()->imageWidth(), 256u);
    const hcal::ErrorStats st = ctx.errorStats();
    ASSERT_GT(st.pixels, 0);
    // The statistics show their values with 'g' and six significant digits; the expected text is
    // formatted the same way.
    EXPECT_TRUE(panel->statisticsText().contains(QString("min: %1").arg(st.min, 0, 'g', 6)))
        << panel->statisticsText().toStdString();
    EXPECT_TRUE(panel->statisticsText().contains(QString("mean: %1").arg(st.mean, 0, 'g', 6)));

    auto* format = panel->findChild<QComboBox*>("frameFormat");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->count(), 6) << "every format that writes a file";
    // Picked by visible name, so the test does not depend on where the format sits in the list.
    format->setCurrentIndex(format->findText("Binary matrix"));
    answers = {dir + "/corrected.bin"};
    click("saveFrame");
    ASSERT_EQ(fake().saved.size(), 1u);
    EXPECT_EQ(fake().saved[0].file, dir + "/corrected.bin");
    // The frame goes to the manager's save call with the binary flag, and its data is stored as
    // doubles.
    EXPECT_EQ(fake().saved[0].flags, uint32_t(FSAVE_BINARY));
    EXPECT_EQ(fake().saved[0].frame.type, TYPE_DOUBLE);
    for (size_t i = 0; i < fake().saved[0].frame.data.size(); ++i)
        ASSERT_NEAR(fake().saved[0].frame.data[i], 1.5, 1e-9) << i;

    // A failed correction leaves the last frame shown; the label still names it.
    fake().devices[0].frames.clear();
    click("correctAcquisition");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "MakeFramesCorrection: Error getting frames");
    EXPECT_EQ(text("corrected"), "Shown: the last acquisition of device 0") << "the frame corrected before";
}

// The window says what a method needs before a correction is asked for, and a correction with too few
// points says why it failed.
TEST_F(PanelTest, MethodSaysHowManyPointsItNeeds)
{
    hcal::CalibContext& ctx = *host.context(0);
    EXPECT_EQ(panel->methodBox()->itemText(hcal::kLinear), "Linear (2 points)");
    EXPECT_EQ(panel->methodBox()->itemText(hcal::kQuadratic), "Quadratic (3 points)");
    EXPECT_EQ(panel->methodBox()->itemText(hcal::kExponential), "Exponential (3 points)");
    for (double t : {0.0, 2.0})
        ASSERT_EQ(ctx.addPoint(t, 2.0, hcaltest::countsAt(exponential, t, 2.0), {}), hcal::Status::ok);
    panel->refresh();
    // Two points against the three the exponential method needs: the label says how many more.
    EXPECT_EQ(text("methodNeeds"), "Exponential needs at least 3 points; add 1 more.");

    // Asking for a correction anyway reaches the fit, and its message says why it failed.
    fake().devices[0].frames = {{hcaltest::countsAt(exponential, 1.0, 1.0), 1.0}};
    click("correctAcquisition");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error precomputing parameters values. Not enough calibration points.");

    // Switching to Linear makes the same two points enough; the correction runs with no new box.
    panel->methodBox()->setCurrentIndex(hcal::kLinear);
    EXPECT_EQ(text("methodNeeds"), "Linear needs at least 2 points; 2 taken.");
    click("correctAcquisition");
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(panel->statisticsText().contains("min: ")) << panel->statisticsText().toStdString();
}

// The thickness is named in the unit the user types, wherever it shows.
TEST_F(PanelTest, ThicknessNamedInTheUnitChosen)
{
    EXPECT_EQ(panel->pointList()->headerItem()->text(1), "Thickness [mm]");
    // Typing the unit and pressing Return must emit unitChanged once, carrying the new text.
    QSignalSpy changed(panel.get(), &HardenCalPanel::unitChanged);
    auto* unit = panel->findChild<QLineEdit*>("unit");
    ASSERT_NE(unit, nullptr);
    unit->selectAll();
    QTest::keyClicks(unit, "cm");
    QTest::keyClick(unit, Qt::Key_Return);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), "cm");
    EXPECT_EQ(panel->pointList()->headerItem()->text(1), "Thickness [cm]");
    EXPECT_EQ(panel->chart()->xLabel, "Thickness [cm]");
    EXPECT_EQ(text("thicknessCaption"), "Thickness [cm]");
    EXPECT_EQ(text("errorCaption"), "Error [cm]");
}

} // namespace
