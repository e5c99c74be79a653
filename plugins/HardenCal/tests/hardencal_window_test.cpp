// The tool window in a running manager on the simulated detector, headless with every Qt warning fatal,
// driven as a user drives it: the device's menu item "Beam hardening" opens the window on the skeleton
// with the device's caption; points come from the device's last acquisition or from ASCII matrices; a
// frame file is corrected into the thickness of a known absorber and saved as a frame file; what the user
// set up is there again at the next start, a first start logs nothing, and a calibration that cannot be
// saved at "Exit" says so with the file and the reason.
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include "blocked_save_cases.h"
#include "hardencal_app.h"
#include "pluginfw/file_dialogs.h"
#include "qt_test_support.h"
#include "uikit/message_box.h"

namespace {

using hcaltest::makeAppFolder;
using hcaltest::ScratchManager;

constexpr char kTitle[] = "Beam hardening 0 (dummy 2000)";
constexpr int kPixels = 65536;

using ombrel_test::processUntil;

QWidget* window()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QLatin1String(kTitle))
            return w;
    return nullptr;
}

// Id of the menu item "Beam hardening" under device 0, or -1.
int menuItem(const _MgrFuncTable* t)
{
    char path[MGR_MENU_NAME_SIZE] = {};
    if (t->mgrGetTvkMenuPath(0, path) != 0)
        return -1;
    char name[MGR_MENU_NAME_SIZE] = {};
    int id = 0;
    for (int rc = t->mgrGetFirstMenuItem(&id, name); rc == 0; rc = t->mgrGetNextMenuItem(&id, name)) {
        const std::string n = name;
        if (n.find(path) != std::string::npos && n.find("Beam hardening") != std::string::npos)
            return id;
    }
    return -1;
}

// The window opened from the device's menu item, or null.
QWidget* openWindow(const _MgrFuncTable* t)
{
    const int item = menuItem(t);
    if (item < 0 || t->mgrCallMenuItemByID(item) != 0)
        return nullptr;
    processUntil([] { return window() != nullptr; });
    return window();
}

template <class T>
T* control(QWidget* w, const char* name)
{
    T* c = w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(c, nullptr) << name;
    return c;
}

void click(QWidget* w, const char* button)
{
    if (auto* b = control<QPushButton>(w, button))
        QTest::mouseClick(b, Qt::LeftButton);
}

// Types text into an edit as a user does: all of it replaced, then Enter.
void type(QWidget* w, const char* edit, const QString& text)
{
    auto* e = control<QLineEdit>(w, edit);
    if (!e)
        return;
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
}

// The plug-in's own message boxes and file dialogs (each module keeps its own), answered here: boxes are
// recorded, file dialogs take the next answer (none left: Cancel).
class PluginDialogs {
public:
    explicit PluginDialogs(std::string module) : module_(std::move(module)) {}
    ~PluginDialogs() { set(nullptr, nullptr); }

    void install()
    {
        const MessageBoxHandler box = [this](QWidget*, const QString& text, const QString&, unsigned) {
            boxes.push_back(text.toStdString());
            return int(MSGBOX_IDOK);
        };
        const FilePicker picker = [this](QWidget*, const QString& caption, const QString&, const QString&, bool) {
            asked.push_back(caption.toStdString());
            if (answers.empty())
                return QString();
            const QString a = QString::fromStdString(answers.front());
            answers.pop_front();
            return a;
        };
        ASSERT_TRUE(set(&box, &picker)) << "the plug-in's test hooks are missing";
    }

    std::vector<std::string> boxes;
    std::vector<std::string> asked;
    std::deque<std::string> answers;

private:
    bool set(const MessageBoxHandler* box, const FilePicker* picker)
    {
        void* module = dlopen(module_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!module)
            return false;
        auto setBox = reinterpret_cast<void (*)(const MessageBoxHandler*)>(dlsym(module, "hardencalSetMessageBoxHandler"));
        auto setPicker = reinterpret_cast<void (*)(const FilePicker*)>(dlsym(module, "hardencalSetFilePicker"));
        if (setBox)
            setBox(box);
        if (setPicker)
            setPicker(picker);
        dlclose(module);
        return setBox && setPicker;
    }

    std::string module_;
};

// The absorber of the tests: counts = N0 e^(-mu t) per pixel and second, N0 and mu differing from pixel to
// pixel; t in millimetres.
double rate(double t, int i)
{
    const double n0 = 20000.0 + 37.0 * (i % 101);
    const double mu = 0.4 + 0.002 * (i % 97);
    return n0 * std::exp(-mu * t);
}

// A dense text matrix of the counts of thickness t over time seconds, one row of 256 values a line.
std::string matrixText(double t, double time)
{
    std::string text;
    char value[32];
    for (int i = 0; i < kPixels; ++i) {
        std::snprintf(value, sizeof value, "%.17g", rate(t, i) * time);
        text += value;
        text += i % 256 == 255 ? "\n" : " ";
    }
    return text;
}

// The manager's log entries of the plug-in ("HardenCal:" and the message, as the log writes them).
std::vector<std::string> pluginLog(const std::string& dir)
{
    const std::string log = ombrel_test::readFile(dir + "/log.txt");
    std::vector<std::string> entries;
    const std::string mark = "\nHardenCal:\n";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        entries.push_back(log.substr(start, log.find("\n\n", start) - start));
    }
    return entries;
}

// "<min> .. <max>" under the name of a picture.
std::pair<double, double> captionRange(QWidget* w, const char* caption)
{
    auto* label = control<QLabel>(w, caption);
    const QStringList range = label ? label->text().section('\n', 1).split(" .. ") : QStringList();
    if (range.size() != 2)
        return {NAN, NAN};
    return {range[0].toDouble(), range[1].toDouble()};
}

TEST(HardenCalWindow, OpenedFromTheDeviceMenuOnTheDevicesCalibration)
{
    const std::string dir = makeAppFolder("hardencal-window");
    {
        ScratchManager app(dir);
        const _MgrFuncTable* t = app.table();
        ASSERT_NE(t, nullptr) << "the manager did not start with the plug-ins";
        QWidget* w = openWindow(t);
        ASSERT_NE(w, nullptr) << "no window titled " << kTitle;
        auto* list = control<QTreeWidget>(w, "points");
        ASSERT_TRUE(list && control<QLineEdit>(w, "thickness")) << "the panel is not in the window";
        EXPECT_EQ(list->topLevelItemCount(), 0);

        // A point from the device's last acquisition (three 0.5 s frames of the default image): its time is
        // the frames' summed "Acq time", whatever the time field holds.
        ASSERT_EQ(t->tvkCtrlPerformFrameAcq(0, 3, 0.5, 0, nullptr), 0);
        type(w, "thickness", "2.5");
        type(w, "time", "7");
        click(w, "addAcquisition");
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "2.5");
        EXPECT_NEAR(list->topLevelItem(0)->text(2).toDouble(), 1.5, 0.3) << "the summed time of three frames";

        // Closed and opened again: the same context, so the point is still there.
        w->close();
        ASSERT_TRUE(processUntil([] { return window() == nullptr; }));
        w = openWindow(t);
        ASSERT_NE(w, nullptr);
        list = control<QTreeWidget>(w, "points");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->topLevelItemCount(), 1);
    }
    // The manager's "Exit" closed the window before the plug-in went.
    QApplication::processEvents();
    EXPECT_EQ(window(), nullptr);
}

// Three points from ASCII matrices of a known absorber, a frame file of it corrected into its thickness
// and saved as a frame file; at the next start the points and the unit are there again. A first start logs
// nothing of the calibration.
TEST(HardenCalWindow, FrameFileCorrectedIntoTheAbsorbersThicknessAndKeptAcrossStarts)
{
    const std::string dir = makeAppFolder("hardencal-correct");
    // Points of 2 s at 0, 1 and 2 mm; a frame file of 1.3 mm taken for 0.5 s, with its description file
    // (format 0x42: text of doubles) holding its "Acq time"; a bare matrix of 0.7 mm taken for 2 s.
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(ombrel_test::writeFile(dir + "/point" + std::to_string(k) + ".txt", matrixText(k, 2.0)));
    ASSERT_TRUE(ombrel_test::writeFile(dir + "/absorber.txt", matrixText(1.3, 0.5)));
    ASSERT_TRUE(ombrel_test::writeFile(dir + "/absorber.dsc", "Description file for \"absorber.txt\"\n"
                                                             "format = 66 width = 256 height = 256\n"
                                                             "\"Acq time\" (\"Acquisition time\"):\n"
                                                             "double[1]\n0.5 \n\n"));
    ASSERT_TRUE(ombrel_test::writeFile(dir + "/bare.txt", matrixText(0.7, 2.0)));
    PluginDialogs dialogs(dir + "/HardenCal.so");
    {
        ScratchManager app(dir);
        const _MgrFuncTable* t = app.table();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(pluginLog(dir), std::vector<std::string>()) << "a first start, before any profile was saved";
        dialogs.install();
        QWidget* w = openWindow(t);
        ASSERT_NE(w, nullptr);

        type(w, "unit", "cm");
        type(w, "time", "2");
        for (int k = 0; k < 3; ++k) {
            type(w, "thickness", QString::number(k));
            dialogs.answers = {dir + "/point" + std::to_string(k) + ".txt"}; // no sigma file: Poisson
            click(w, "addFiles");
        }
        ASSERT_EQ(control<QTreeWidget>(w, "points")->topLevelItemCount(), 3) << testing::PrintToString(dialogs.boxes);
        EXPECT_EQ(control<QLabel>(w, "methodNeeds")->text(), "Exponential needs at least 3 points; 3 taken.");

        // The frame file with its own time, then the bare matrix with the time of the field.
        for (const auto& [file, thickness] : {std::pair{"/absorber.txt", 1.3}, std::pair{"/bare.txt", 0.7}}) {
            SCOPED_TRACE(file);
            dialogs.answers = {dir + file};
            click(w, "correctFile");
            ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();
            EXPECT_EQ(control<QLabel>(w, "corrected")->text().toStdString(), "Shown: " + dir + file);
            EXPECT_TRUE(control<QLabel>(w, "thicknessCaption")->text().startsWith("Thickness [cm]\n"));
            const auto [low, high] = captionRange(w, "thicknessCaption");
            EXPECT_NEAR(low, thickness, 1e-4);
            EXPECT_NEAR(high, thickness, 1e-4);
            const QString stats = control<QLabel>(w, "statistics")->text();
            EXPECT_TRUE(stats.startsWith("Error [cm]  min: ") && stats.contains("mean: ")) << stats.toStdString();
        }

        // Saved as an ASCII matrix of doubles with its description file; read back by the manager.
        dialogs.answers = {dir + "/thickness.txt"};
        click(w, "saveFrame");
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();
        uint32_t id = 0;
        ASSERT_EQ(t->mgrLoadFrame(&id, (dir + "/thickness.txt").c_str()), 0);
        uint32_t width = 0, height = 0;
        ASSERT_EQ(t->mgrGetFrameSize(id, &width, &height), 0);
        EXPECT_EQ(width * height, uint32_t(kPixels));
        std::vector<double> back(kPixels);
        uint32_t bytes = kPixels * sizeof(double);
        ASSERT_EQ(t->mgrGetFrameData(id, back.data(), &bytes, TYPE_DOUBLE), 0);
        t->mgrCloseFrame(id, nullptr);
        for (int i = 0; i < kPixels; ++i)
            ASSERT_NEAR(back[size_t(i)], 0.7, 1e-4) << "pixel " << i; // five significant digits in the file
    }
    EXPECT_TRUE(dialogs.boxes.empty()) << "the save at Exit: " << dialogs.boxes.front();

    ScratchManager app(dir);
    ASSERT_NE(app.table(), nullptr);
    dialogs.install();
    QWidget* w = openWindow(app.table());
    ASSERT_NE(w, nullptr);
    auto* list = control<QTreeWidget>(w, "points");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(list->topLevelItem(k)->text(1), QString::number(k));
    EXPECT_EQ(list->topLevelItem(0)->text(2), "2");
    EXPECT_EQ(control<QLineEdit>(w, "unit")->text(), "cm");
    EXPECT_EQ(pluginLog(dir), std::vector<std::string>());
}

// A calibration that cannot be saved at "Exit" (the configuration folder refuses writing) is reported with
// the file and the reason, in the log and in a box.
TEST(HardenCalWindow, FailedSaveAtExitNamesTheFile)
{
    const std::string dir = makeAppFolder("hardencal-readonly");
    ASSERT_TRUE(ombrel_test::writeFile(dir + "/point.txt", matrixText(1.0, 2.0)));
    PluginDialogs dialogs(dir + "/HardenCal.so");
    const std::string configs = dir + "/configs";
    {
        ScratchManager app(dir);
        ASSERT_NE(app.table(), nullptr);
        dialogs.install();
        QWidget* w = openWindow(app.table());
        ASSERT_NE(w, nullptr);
        dialogs.answers = {dir + "/point.txt"};
        click(w, "addFiles");
        ASSERT_EQ(control<QTreeWidget>(w, "points")->topLevelItemCount(), 1);
        if (!ombrel_test::setFolderWritable(configs, false))
            GTEST_SKIP() << "the file system cannot refuse writing to a folder";
    }
    ombrel_test::setFolderWritable(configs, true);
    const std::string profile = configs + "/dummy_2000_calib.txt";
    const std::string message = "Error saving calibration configuration file. Cannot open file: " + profile + " (" +
                                std::strerror(ombrel_test::unwritableFolderError()) + ")";
    EXPECT_EQ(pluginLog(dir), std::vector<std::string>{message});
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0], "The calibration of device 0 was not saved.\n\n" + message);
}

} // namespace
