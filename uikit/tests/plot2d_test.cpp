// The plot window: its tool bar and the notification it sends only for the user's own actions, the
// context menu, drawing whatever the data hold, and the exports.
#include "plot2d.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "ombrel_test_support.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "emf_reader.h"
#include "image_saving.h"
#include "message_box.h"

namespace {

// Quiet NaN and infinity are fed as point coordinates in the "not finite" drawing case.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The scratch folder is made once per run and shared by every test in this file, so a test that
// checks whether a file was created removes it first.
std::string scratch(const std::string& name)
{
    static const std::string dir = ombrel_test::scratchDir("uikit-plot2d");
    return dir + "/" + name;
}

// Reads a whole file into a string, for the text-export comparison and the magic-byte checks.
std::string readAll(const std::string& path)
{
    return ombrel_test::readFile(path);
}

TEST(Plot2DTest, ChangeSignalOnlyForToolBarActions)
{
    Plot2D plot;
    plot.resize(400, 300);
    std::vector<double> v = {1, 5, 2};
    plot.addValueSeries(v, 0, 1);
    QSignalSpy changes(&plot, &Plot2D::changedByUser);

    // These calls come from the owner, not the tool bar, so changedByUser must stay silent for all
    // three.
    plot.setXRange(0, 10); // the owner's own calls: no signal
    plot.setAutoScaleY(true);
    plot.runCommand(Plot2D::StyleLines);
    EXPECT_EQ(changes.count(), 0);
    // After the owner's setXRange, the x auto-scale button shows as unchecked.
    EXPECT_FALSE(plot.toolButton(Plot2D::AutoScaleX)->isChecked()) << "the button follows the owner's change";

    const struct {
        int id;
        int what;
    } cases[] = {
        {Plot2D::PanLeft, Plot2DModel::XRangeChanged},   {Plot2D::PanUp, Plot2DModel::YRangeChanged},
        {Plot2D::ZoomInX, Plot2DModel::XRangeChanged},   {Plot2D::ZoomOutY, Plot2DModel::YRangeChanged},
        {Plot2D::AutoScaleX, Plot2DModel::XAutoScaleToggled}, {Plot2D::AutoScaleY, Plot2DModel::YAutoScaleToggled},
    };
    // The spy is cleared before each click, so each button must emit exactly one signal carrying
    // its own kind of change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        changes.clear();
        plot.toolButton(c.id)->click();
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes[0][0].toInt(), c.what);
    }
    // The final AutoScaleX click switches auto scaling back on and refits x to the data: three
    // values from x0 = 0 with step 1 give the range 0 .. 3.
    EXPECT_TRUE(plot.autoScaleX) << "the check button switched x auto scaling on";
    EXPECT_EQ(plot.xMin, 0);
    EXPECT_EQ(plot.xMax, 3);

    // A step on an empty plot is ignored and not reported.
    Plot2D empty;
    QSignalSpy none(&empty, &Plot2D::changedByUser);
    // An empty plot has no range to step, so zooming and panning change nothing and emit no
    // signal.
    empty.toolButton(Plot2D::ZoomInX)->click();
    empty.toolButton(Plot2D::PanRight)->click();
    EXPECT_EQ(none.count(), 0);
}

TEST(Plot2DTest, ButtonsPackAgainstTheRightEdge)
{
    Plot2D plot;
    // Mask 0x3F0 hides the pan buttons and shows ZoomInX through AutoScaleY.
    plot.buttonMask = 0x3F0;
    plot.resize(300, 200);
    plot.show();
    // Called after show() so the layout uses the final 300-pixel width.
    plot.layoutToolbar();
    for (int id = Plot2D::PanLeft; id <= Plot2D::AutoScaleY; ++id) {
        SCOPED_TRACE(id);
        QAbstractButton* b = plot.toolButton(id);
        if (id < Plot2D::ZoomInX) {
            EXPECT_FALSE(b->isVisible());
            continue;
        }
        ASSERT_TRUE(b->isVisible());
        // The buttons are 22 pixels square and placed every 23 pixels from the right. For example,
        // AutoScaleY sits at x = 278 and the button before it at 255.
        EXPECT_EQ(b->geometry(), QRect(300 - 22 - (Plot2D::AutoScaleY - id) * 23, 0, 22, 22));
    }
}

TEST(Plot2DTest, ContextMenuHoldsTheItemsOfItsFlags)
{
    Plot2D plot;
    // With the default menuFlags there are no items, so no menu is built at all.
    EXPECT_EQ(plot.createContextMenu(), nullptr);
    // Flags 0x3D give the five items listed below. The check marks follow defaultStyle and
    // showGrid.
    plot.menuFlags = 0x3D;
    plot.defaultStyle = Plot2DSeries::AutoWidthHistogram;
    std::unique_ptr<QMenu> menu(plot.createContextMenu());
    ASSERT_TRUE(menu);
    QStringList texts, checked;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        texts << a->text();
        if (a->isChecked())
            checked << a->text();
    }
    EXPECT_EQ(texts, (QStringList{"Points", "Histograms (auto-width)", "Lines", "Show Grid", "Save image"}));
    EXPECT_EQ(checked, (QStringList{"Histograms (auto-width)", "Show Grid"}));
    // The grid starts on (its item was checked), so one toggle turns it off.
    plot.runCommand(Plot2D::ToggleGrid);
    EXPECT_FALSE(plot.showGrid);
}

QImage rendered(Plot2D& plot, QSize size = QSize(400, 300))
{
    QImage image(size, QImage::Format_RGB32);
    // Magenta marks any pixel that render() leaves unpainted, so it can be told apart from the
    // plot's white background.
    image.fill(Qt::magenta);
    QPainter p(&image);
    plot.render(p, QRect(QPoint(0, 0), size));
    return image;
}

TEST(Plot2DTest, DrawsWhateverTheDataHold)
{
    {
        Plot2D plot; // nothing to show: background only, ranges unknown
        const QImage image = rendered(plot);
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(200, 150), QColor(Qt::white));
        // 1e300 is left in xMin when there is no data to compute a range from.
        EXPECT_EQ(plot.xMin, 1e300);
    }
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> points;
        int style;
    } cases[] = {
        {"not finite", {{0, 1}, {1, kNaN}, {kInf, 2}, {2, -kInf}, {3, 3}}, Plot2DSeries::Lines},
        {"far off", {{0, 0}, {1, 1e308}, {2, -1e308}, {3, 1}}, Plot2DSeries::AutoWidthHistogram},
        {"one point", {{5, 5}}, Plot2DSeries::Histogram},
        {"points", {{0, 0}, {1e-300, 1}}, Plot2DSeries::Points},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plot2D plot;
        plot.defaultStyle = c.style;
        // Series -1 is passed to addEmptySeries, and addPoint(false, ...) then appends the case's
        // points one by one.
        plot.addEmptySeries(-1);
        for (auto [x, y] : c.points)
            plot.addPoint(false, x, y);
        // Tiny sizes such as 2 x 2 leave no room for axes; these renders need only complete, so
        // their images are discarded.
        for (QSize size : {QSize(400, 300), QSize(2, 2), QSize(30, 10)})
            rendered(plot, size);
        const double yMax = plot.yMax;
        rendered(plot);
        // Rendering again must leave yMax as it was after the first renders.
        EXPECT_EQ(plot.yMax, yMax) << "drawing changes no range";
    }

    // 100000 points as lines.
    Plot2D big;
    std::vector<double> values(100000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::sin(i * 1e-3);
    // The series gets x0 = 0 and step 1, so its 100000 x values run 0 .. 99999.
    big.addValueSeries(values, 0, 1);
    const QImage image = rendered(big);
    int red = 0;
    for (int x = 0; x < 400; ++x)
        for (int y = 0; y < 300; ++y)
            red += image.pixelColor(x, y) == QColor(255, 0, 0);
    // Counts pure red pixels; more than 300 means the curve crosses the whole 400-pixel width.
    EXPECT_GT(red, 300) << "the first series is red";
}

// A histogram over the level range 0..1 with counts only at both ends (a frame of mask bits): 256 bins
// and the point that closes the last one. Both end bars are drawn inside the plot, where they can be seen,
// not on the y axis or past the right edge.
TEST(Plot2DTest, HistogramBarsAtBothEndsOfTheRangeLieInsideThePlot)
{
    for (QSize size : {QSize(252, 124), QSize(400, 300), QSize(97, 80)}) {
        SCOPED_TRACE(size.width());
        Plot2D plot;
        plot.showGrid = false;
        plot.fixYMin = true;
        plot.defaultStyle = Plot2DSeries::AutoWidthHistogram;
        std::vector<double> bins(256, 0.0);
        bins.front() = 30;
        bins.back() = 65506;
        // There are 256 bins of width 1/256 starting at 0. The extra point at x = 1.0 closes the
        // last bin, so that bin ends exactly at the range's right edge.
        plot.addValueSeries(bins, 0, 1.0 / 256);
        plot.addPoint(false, 1.0, 0);
        plot.setXRange(0, 1);
        // With fixYMin the y range is refitted from the data to the 65506 peak, keeping its
        // minimum fixed.
        plot.updateYRange();
        const QImage image = rendered(plot, size);
        const PlotRect r = plot.plotRect;
        // Counts pure red pixels in columns x0..x1 (inclusive) between the plot's top and bottom.
        auto redIn = [&](int x0, int x1) {
            int red = 0;
            for (int x = x0; x <= x1; ++x)
                for (int y = r.top; y < r.bottom; ++y)
                    red += image.pixelColor(x, y) == QColor(255, 0, 0);
            return red;
        };
        // The last bin holds the largest count, so its bar must cover more than half the plot
        // height just inside the right edge.
        EXPECT_GT(redIn(r.right - 2, r.right - 1), (r.bottom - r.top) / 2) << "the bar of the top value";
        // The first bin's count is only 30, so its bar needs just one red pixel next to the y
        // axis.
        EXPECT_GT(redIn(r.left + 1, r.left + 2), 0) << "the bar of the lowest value";
        EXPECT_EQ(redIn(r.right, size.width() - 1), 0) << "nothing right of the plot";
    }
}

// Ranges whose labels are scaled by a power of ten: the last label, centred on its tick, ends before the
// "10" at the axis end begins (the label font measured as the plot draws it).
TEST(Plot2DTest, ThePowerOfTenStandsClearOfTheLastLabel)
{
    const struct {
        double max;
        int width;
    } cases[] = {{2552, 252}, {2000, 252}, {50000, 400}, {2552, 400}, {9999, 252}, {65535, 180}, {1300, 252}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.max) + " in " + std::to_string(c.width));
        Plot2D plot;
        plot.addValueSeries(std::vector<double>{1, 2}, 0, 1);
        plot.setXRange(0, c.max);
        rendered(plot, QSize(c.width, 124));
        const std::vector<double> ticks = plot.xTicks();
        ASSERT_FALSE(ticks.empty());
        // A scale other than 1 means the tick labels are divided by a power of ten and the
        // exponent is drawn at the axis end.
        ASSERT_NE(plot.xLabelScale, 1) << "a range with an exponent";
        double x = 0;
        ASSERT_TRUE(plot.mapX(ticks.back(), x));
        const Plot2DModel& model = plot;
        // The label is centred on its tick, so it ends half its measured width to the right of the
        // tick.
        const double labelEnd = x + model.labelTextWidth(Plot2DModel::tickLabel(ticks.back(), plot.xLabelScale)) / 2;
        // The exponent begins half of xLabelExtra digit widths right of the plot rectangle.
        const int exponentX = plot.plotRect.right + int(plot.xLabelExtra * plot.digitWidth / 2);
        EXPECT_LT(labelEnd, exponentX);
        EXPECT_GE(plot.plotRect.width(), c.width / 2) << "the plot keeps most of its width";
    }
}

TEST(Plot2DTest, ExportsByExtension)
{
    Plot2D plot;
    plot.addEmptySeries(-1);
    plot.addPoint(false, 1, 3);
    plot.addPoint(false, 2, 4);
    const struct {
        const char* name;
        const char* magic; // null: text, "emf": a metafile
    } cases[] = {
        {"p.png", "\x89PNG"}, {"p.jpg", "\xFF\xD8\xFF"}, {"p.bmp", "BM"}, {"p.gif", "GIF8"},
        {"p.tif", nullptr}, {"p.dat", nullptr}, {"p.", nullptr}, {"p.svg", nullptr},
        {"p.emf", "emf"}, {"P.EMF", "emf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch(c.name);
        std::filesystem::remove(path);
        ASSERT_EQ(plot.saveImage(path.c_str(), 400, 300), 0);
        if (!c.magic) {
            if (std::string(c.name) != "p.tif") {
                // The text export writes x values on one line and y values on the next, each as
                // "%f " with a trailing space, then a blank line after the series.
                EXPECT_EQ(readAll(path), "1.000000 2.000000 \n3.000000 4.000000 \n\n");
            } else {
                EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(400, 300));
            }
        } else if (std::string(c.magic) == "emf") {
            const emf_test::Metafile m = emf_test::readEmf(readAll(path));
            EXPECT_TRUE(m.faults.empty()) << m.faults.front();
            EXPECT_EQ(m.types.front(), emf_test::R_HEADER);
            // 400 pixels at 96 per inch in hundredths of a millimetre: 400 * 2540 / 96 is about
            // 10583.
            EXPECT_NEAR(m.frame.right, 400 * 2540 / 96, 1);
            EXPECT_NEAR(m.frame.bottom, 300 * 2540 / 96, 1);
        } else {
            EXPECT_EQ(readAll(path).substr(0, std::strlen(c.magic)), c.magic);
        }
    }
    for (const char* name : {"big.png", "big.emf"}) {
        SCOPED_TRACE(name);
        // A zero width is refused with -2. The error text names the asked size, and no file is
        // created.
        EXPECT_EQ(plot.saveImage(scratch(name).c_str(), 0, 300), -2);
        EXPECT_NE(plot.exportError().find("0 x 300"), std::string::npos) << plot.exportError();
        EXPECT_FALSE(std::filesystem::exists(scratch(name)));
    }

    // The menu's save: a failure is told in a box (a folder that is a regular file fails even for root).
    std::vector<QString> boxes;
    // Captures the message-box text instead of showing it, answering OK.
    const MessageBoxHandler previousBox = setMessageBoxHandler([&](QWidget*, const QString& text, const QString&, unsigned) {
        boxes.push_back(text);
        return int(MSGBOX_IDOK);
    });
    QString target = QString::fromStdString(scratch("p.png") + "/under.png");
    // Answers the save dialog with whatever path is in target, without showing a dialog.
    const SaveDialogHandler previousDialog = setSaveDialogHandler([&](const SaveDialogRequest&, QString& path, int&) {
        path = target;
        return true;
    });
    // The box says which file failed and why below the message.
    for (const char* name : {"/under.png", "/under.emf", "/under.txt"}) {
        SCOPED_TRACE(name);
        target = QString::fromStdString(scratch("p.png") + name);
        boxes.clear();
        plot.runCommand(Plot2D::SaveImage);
        ASSERT_EQ(boxes.size(), 1u);
        const QStringList lines = boxes[0].split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("Saving of image file failed."));
        EXPECT_TRUE(lines[1].contains(target)) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << lines[1].toStdString();
    }
    boxes.clear();
    // A writable target shows no box, and the menu's save writes 400 x 300.
    target = QString::fromStdString(scratch("menu.png"));
    plot.runCommand(Plot2D::SaveImage);
    EXPECT_EQ(boxes.size(), 0u);
    EXPECT_EQ(QImage(target).size(), QSize(400, 300));
    // Both handlers are restored so later tests get the previous ones back.
    setSaveDialogHandler(previousDialog);
    setMessageBoxHandler(previousBox);
}

// A plot saved as a metafile through its context menu: vector content stays vector. The curve is one line
// through its points where the axis layout puts them (X(x) = left + trunc((x - xMin) / xUnitsPerPixel +
// 0.5), Y(y) likewise from the bottom), clipped to the plot rectangle with its left edge one pixel in; the
// axes are lines; every tick label is text in the plot's font (8 points: 11 pixels at 96 an inch); no
// bitmap.
TEST(Plot2DTest, MetafileKeepsCurvesAxesAndLabelsAsVectors)
{
    Plot2D plot;
    plot.resize(500, 350);
    plot.menuFlags = Plot2D::MenuSave;
    plot.showGrid = false;
    plot.addEmptySeries(-1);
    const double xs[] = {0, 10, 20, 30, 40}, ys[] = {0, 30, 10, 40, 20};
    for (int i = 0; i < 5; ++i)
        plot.addPoint(false, xs[i], ys[i]);
    plot.show();

    // The user's road: the context menu's "Save image" (the headless platform shows no pop-up menu), the
    // dialog's second format.
    const std::string viaMenu = scratch("menu.EMF");
    std::filesystem::remove(viaMenu);
    std::vector<SaveDialogRequest> asked;
    // Every dialog request is recorded. chosen = 2 selects the second format, which is the
    // metafile at index 1 in filters.
    const SaveDialogHandler previousDialog = setSaveDialogHandler([&](const SaveDialogRequest& r, QString& path, int& chosen) {
        asked.push_back(r);
        path = QString::fromStdString(viaMenu);
        chosen = 2;
        return true;
    });
    const std::unique_ptr<QMenu> menu(plot.createContextMenu());
    ASSERT_TRUE(menu);
    QAction* save = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Save image"))
            save = a;
    ASSERT_TRUE(save);
    save->trigger();
    // The second request must open with the metafile format, suffix and name pattern from the
    // first save.
    plot.runCommand(Plot2D::SaveImage); // the next dialog opens with the metafile chosen
    setSaveDialogHandler(previousDialog);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].filters.value(1), QStringLiteral("EMF Windows Enhanced Metafile (*.emf)"));
    EXPECT_EQ(asked[1].selected, 2);
    EXPECT_EQ(asked[1].defaultSuffix, QStringLiteral("emf"));
    EXPECT_EQ(asked[1].defaultName, QStringLiteral("*.emf"));
    const emf_test::Metafile viaMenuFile = emf_test::readEmf(readAll(viaMenu));
    EXPECT_TRUE(viaMenuFile.faults.empty()) << viaMenuFile.faults.front();
    // The menu saves at 400 x 300, not at the widget's 500 x 350.
    EXPECT_NEAR(viaMenuFile.frame.right, 400 * 2540 / 96, 1) << "the menu saves 400 x 300";

    // The drawing itself, with the layout of that very export.
    const std::string path = scratch("curve.emf");
    // After this 600 x 400 export, plotRect and the ranges hold that export's layout, which the
    // expected points below are computed from.
    ASSERT_EQ(plot.saveImage(path.c_str(), 600, 400), 0);
    const PlotRect r = plot.plotRect;
    const emf_test::Metafile m = emf_test::readEmf(readAll(path));
    for (const std::string& f : m.faults)
        ADD_FAILURE() << f;
    EXPECT_EQ(m.count(emf_test::R_STRETCHDIBITS), 0u) << "nothing is a bitmap";

    std::vector<emf_test::Point> curve;
    for (int i = 0; i < 5; ++i)
        curve.push_back({r.left + int(std::trunc((xs[i] - plot.xMin) / plot.xUnitsPerPixel + 0.5)),
                         r.bottom - int(std::trunc((ys[i] - plot.yMin) / plot.yUnitsPerPixel + 0.5))});
    // The axes are expected as two-point lines starting at the bottom-left corner of the plot.
    const std::vector<emf_test::Point> xAxis = {{r.left, r.bottom}, {r.right, r.bottom}};
    const std::vector<emf_test::Point> yAxis = {{r.left, r.bottom}, {r.left, r.top}};
    int curves = 0, xAxes = 0, yAxes = 0;
    std::vector<std::string> texts;
    for (const emf_test::Item& it : m.items) {
        if (it.kind == emf_test::Item::Lines) {
            for (const auto& list : it.lists) {
                for (const emf_test::Point& p : list)
                    EXPECT_TRUE(m.bounds.contains(p)) << p.x << "," << p.y;
                if (list == curve) {
                    ++curves;
                    // Metafile colours are stored as 0x00BBGGRR, so 0x0000FF is pure red.
                    EXPECT_EQ(it.pen.color, 0x0000FFu) << "the first series colour, red";
                    EXPECT_EQ(it.pen.width, 2);
                    EXPECT_TRUE(it.clipped);
                    // The clip starts one pixel right of r.left, the column where the y axis line
                    // is drawn.
                    EXPECT_EQ(it.clip.left, r.left + 1);
                    EXPECT_EQ(it.clip.top, r.top);
                    EXPECT_EQ(it.clip.right, r.right);
                    EXPECT_EQ(it.clip.bottom, r.bottom);
                }
                xAxes += list == xAxis;
                yAxes += list == yAxis;
            }
        } else if (it.kind == emf_test::Item::Text) {
            texts.push_back(emf_test::utf8(it.text));
            EXPECT_TRUE(m.bounds.contains(it.reference));
            EXPECT_EQ(emf_test::utf8(it.font.face), QFontInfo(QFont(QStringLiteral("MS Shell Dlg 2"))).family().toStdString());
            // A negative height gives the character height: 8 points at 96 per inch is 8 * 96 /
            // 72, about 10.7, which rounds to 11.
            EXPECT_EQ(it.font.height, -11);
            EXPECT_EQ(it.textColor, 0u);
        }
    }
    EXPECT_EQ(curves, 1);
    EXPECT_EQ(xAxes, 1);
    EXPECT_EQ(yAxes, 1);
    std::vector<std::string> labels;
    // Formats a tick value with "%.10g", so a tick at 10 becomes "10".
    auto label = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", v);
        return std::string(text);
    };
    ASSERT_EQ(plot.xLabelScale, 1);
    ASSERT_EQ(plot.yLabelScale, 1);
    // Ticks run from the start value in steps up to but not including the maximum. The x labels
    // come first, then the y labels, matching the order in the file.
    for (double t = plot.xTickStart; t < plot.xMax; t += plot.xTickStep)
        labels.push_back(label(t));
    for (double t = plot.yTickStart; t < plot.yMax; t += plot.yTickStep)
        labels.push_back(label(t));
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(texts, labels) << "x labels, then y labels";
}

} // namespace
