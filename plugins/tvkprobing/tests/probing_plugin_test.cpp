// tvkprobing.so in the real manager, offscreen: a 3 x 3 wafer "W1" on a detector-model device that calls
// itself "dorvel", with the equalizer's dependency scan, a pseudo-terminal station and the simulated
// supply. Each die gets its own bad pixels (the station's hook rewrites the model's settings when the
// station moves, and the reconnect of the run reads them). The window is driven as a user would: the
// settings typed into its form, the wafer name, "Start Probing". Without the equalizer the run records
// the class it reached; a result file that cannot be written does not stop the die's test; settings that
// cannot be saved say why.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel_test_support.h"
#include "probe_app.h"
#include "station_sim.h"
#include "uikit/tests/emf_reader.h"

namespace fs = std::filesystem;
using namespace probetest;

namespace {

// Dead pixels of the die at (column, row) and the class they give with the default limits.
int deadOf(int column, int row)
{
    static const int dead[3][3] = {{0, 200, 500}, {1000, 0, 200}, {0, 0, 500}};
    return dead[row][column];
}

} // namespace

TEST(ProbingPlugin, ThreeByThreeWaferWithClassesAndFiles)
{
    ProbeApp app(true);
    probetest::StationSim station;
    const std::string modelFile = app.dir() + "/hwlibs/tvkHwModel.ini";
    station.setHook([modelFile](const std::string& command) {
        int column = 0, row = 0;
        if (std::sscanf(command.c_str(), "prbcr(%d,%d)", &column, &row) == 2)
            ombrel_test::writeFile(modelFile, modelIni(deadOf(column - 1, row - 1)));
    });
    // Negative polarity: raising THL from the chip's value goes towards the counting side of the model.
    ASSERT_EQ(app.call<int (*)(unsigned, int)>("tvkCtrlSetPolarity")(0, 0), 0);
    QWidget* w = app.openWindow();
    ASSERT_NE(w, nullptr);
    setUpRun(w, app, station, 3, 3);
    startButton(w)->click();
    EXPECT_EQ(startButton(w)->text(), "Abort Probing");
    ASSERT_TRUE(waitForRunEnd(w));

    EXPECT_EQ(w->findChild<QLabel*>("Progress")->text(), "9/9");
    EXPECT_EQ(w->findChild<QLabel*>("ClassCounts")->text(), "A: 4  B: 2  C: 2  D: 1  E: 0  X: 0");
    EXPECT_EQ(ombrel_test::readFile(app.dir() + "/out/W1.txt"), "ABC\nDAB\nAAC\n");
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) {
            char name[64];
            std::snprintf(name, sizeof name, "/out/W1_%02d(%c)_%02d", column + 1, 'A' + column, row + 1);
            for (const char* suffix : {"_DigTest.dat", "_ANIN.dat", "_DACs.txt", "_DACs.emf", "_log.txt"})
                EXPECT_TRUE(fs::exists(app.dir() + name + suffix)) << name << suffix;
            // The scan's plot from the equalizer: a whole metafile with its curves.
            const emf_test::Metafile plot = emf_test::readEmf(ombrel_test::readFile(app.dir() + name + "_DACs.emf"));
            EXPECT_TRUE(plot.faults.empty()) << name << ": " << plot.faults.front();
            EXPECT_GT(plot.count(emf_test::R_POLYLINE16) + plot.count(emf_test::R_POLYLINE), 0u) << name;
        }
    // The wafer map's picture: a square per die, the class letters as text (ShowChipClass), row by row.
    const emf_test::Metafile map = emf_test::readEmf(ombrel_test::readFile(app.dir() + "/out/W1.emf"));
    EXPECT_TRUE(map.faults.empty()) << map.faults.front();
    EXPECT_EQ(map.count(emf_test::R_RECTANGLE), 9u);
    std::string letters;
    for (const emf_test::Item& it : map.items)
        if (it.kind == emf_test::Item::Text)
            letters += emf_test::utf8(it.text);
    EXPECT_EQ(letters, "ABCDABAAC");
    EXPECT_NE(ombrel_test::readFile(app.dir() + "/out/probecom_trace.txt").find("> prbcr(3,3)\\r"), std::string::npos);
    EXPECT_EQ(station.commands().back(), "prbup");
    EXPECT_TRUE(app.daqIniUntouched());
    {
        std::lock_guard<std::mutex> guard(g_boxMutex);
        EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    }
    if (const char* hold = std::getenv("PROBING_TEST_HOLD_MS")) { // to look at the window on a screen
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(hold));
        while (std::chrono::steady_clock::now() < end) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// A result file that cannot be written (a folder in its place) is reported on its step's line and the
// sequence goes on: the die is classified and the other files are written. The same for the wafer map's
// picture, on its own line.
TEST(ProbingPlugin, UnwritableResultFileIsReportedAndTheTestGoesOn)
{
    const char* suffixes[] = {"_DigTest.dat", "_ANIN.dat", "_DACs.txt", "_DACs.emf", "_log.txt"};
    struct Case {
        const char* suffix;
        const char* line;
        std::string text; // the line's text with %s for the file
        bool waferFile = false; // "<wafer><suffix>" rather than "<test name><suffix>"
    } cases[] = {
        {"_DigTest.dat", "Digital test", "Failed to save result to \"%s\""},
        {"_ANIN.dat", "ANIN test", "Failed to save result to \"%s\""},
        {"_DACs.txt", "DACs dep. scan", "Cannot write the dependency scan file %s: Cannot open file "
                                        "\"%s\" for writing: Is a directory."},
        {"_DACs.emf", "DACs dep. scan", "Failed to save dep. scan image to \"%s\""},
        {"_log.txt", "Log file", "Cannot open file \"%s\" for writing: Is a directory."},
        {".emf", "Wafer map", "Cannot open file \"%s\" for writing: Is a directory.", true},
    };
    for (const Case& c : cases) {
        ProbeApp app(true);
        probetest::StationSim station;
        const std::string prefix = app.dir() + "/out/W1_01(A)_01";
        const std::string blocked = (c.waferFile ? app.dir() + "/out/W1" : prefix) + c.suffix;
        fs::create_directories(blocked);
        ASSERT_EQ(app.call<int (*)(unsigned, int)>("tvkCtrlSetPolarity")(0, 0), 0); // as in the wafer above
        QWidget* w = app.openWindow();
        ASSERT_NE(w, nullptr) << c.suffix;
        setUpRun(w, app, station, 1, 1);
        startButton(w)->click();
        ASSERT_TRUE(waitForRunEnd(w)) << c.suffix;

        EXPECT_NE(ombrel_test::readFile(app.dir() + "/out/W1.txt"), "X\n") << c.suffix << ": the die is classified";
        QTreeWidget* results = w->findChild<QTreeWidget*>();
        ASSERT_NE(results, nullptr);
        const auto found = results->findItems(c.line, Qt::MatchExactly, 0);
        ASSERT_EQ(found.size(), 1) << c.suffix;
        std::string expected = c.text;
        for (size_t at; (at = expected.find("%s")) != std::string::npos;)
            expected.replace(at, 2, blocked);
        EXPECT_EQ(found[0]->text(1).toStdString(), expected) << c.suffix;
        EXPECT_EQ(results->findItems("Chip class", Qt::MatchExactly, 0).size(), 1) << c.suffix;
        if (c.waferFile) { // said where the user looks and in the log
            EXPECT_TRUE(ombrel_test::processUntil([&] {
                return ombrel_test::readFile(app.dir() + "/log.txt").find("wafer map: " + expected) != std::string::npos;
            })) << ombrel_test::readFile(app.dir() + "/log.txt");
        }
        for (const char* other : suffixes)
            EXPECT_TRUE(std::string(other) == c.suffix || fs::is_regular_file(prefix + other))
                << c.suffix << ": " << other;
        if (std::string(c.suffix).starts_with("_DACs")) {
            EXPECT_NE(ombrel_test::readFile(prefix + "_log.txt").find("DACs dep. scan status: " + expected + "\n"),
                      std::string::npos)
                << c.suffix;
        }
        std::lock_guard<std::mutex> guard(g_boxMutex);
        EXPECT_TRUE(g_boxes.empty()) << c.suffix << ": " << g_boxes.front();
    }
}

TEST(ProbingPlugin, WithoutTheEqualizerTheClassReachedAndRefusedStarts)
{
    ProbeApp app(false);
    probetest::StationSim station;
    QWidget* w = app.openWindow();
    ASSERT_NE(w, nullptr);
    setUpRun(w, app, station, 1, 1);

    struct Refusal {
        const char* key;
        std::string value;
        const char* box;
    } refusals[] = {{"WaferName", "../up", "The wafer name must not be empty and must not contain '/' or \"..\"."},
                    {"WaferName", "", "The wafer name must not be empty and must not contain '/' or \"..\"."},
                    {"OutputDir", "", "Choose the output folder first."}};
    for (const Refusal& r : refusals) {
        type(w, r.key, r.value);
        {
            std::lock_guard<std::mutex> guard(g_boxMutex);
            g_boxes.clear();
        }
        startButton(w)->click();
        EXPECT_EQ(startButton(w)->text(), "Start Probing") << r.box;
        std::lock_guard<std::mutex> guard(g_boxMutex);
        EXPECT_EQ(g_boxes, std::vector<std::string>{r.box});
        setUpRun(w, app, station, 1, 1);
    }
    EXPECT_TRUE(station.commands().empty());

    startButton(w)->click();
    ASSERT_TRUE(waitForRunEnd(w));
    EXPECT_EQ(ombrel_test::readFile(app.dir() + "/out/W1.txt"), "X\n");
    QTreeWidget* results = w->findChild<QTreeWidget*>();
    ASSERT_NE(results, nullptr);
    const auto found = results->findItems("DACs dep. scan", Qt::MatchExactly, 0);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->text(1), "Start of Dependency scan failed.");
    EXPECT_TRUE(app.daqIniUntouched());
}

TEST(ProbingPlugin, ClosingTheWindowOrExitAbortsARunAndGivesTheIniBack)
{
    for (const bool byExit : {false, true}) {
        auto app = std::make_unique<ProbeApp>(false);
        probetest::StationSim station;
        // The second touch-down mode is the one sent once the DAQ-card ini is forced: the station stays
        // silent there, so the run waits with the ini forced.
        station.failAt("prbtdm(td)", 2, probetest::StationSim::Fault::Silence);
        QWidget* w = app->openWindow();
        ASSERT_NE(w, nullptr);
        setUpRun(w, *app, station, 1, 1);
        type(w, "COMTimeout", "600000"); // a close that did not abort would wait past the test's time limit
        const std::string ini = app->dir() + "/hwlibs/tvkHwDorvel.ini";
        startButton(w)->click();
        ombrel_test::processUntil([&] { return station.commands().size() >= 6; }, std::chrono::seconds(60));
        ASSERT_EQ(station.commands().size(), 6u) << "the run did not reach the forced connection";
        EXPECT_TRUE(fs::exists(ini + "_backup_"));
        if (byExit)
            app->exit();
        else
            w->close();
        EXPECT_TRUE(app->daqIniUntouched()) << (byExit ? "Exit" : "close");
        EXPECT_EQ(station.commands().back(), "prbup");
        app.reset();
    }
}

// Settings that cannot be written (a folder in the settings file's place) stop "Start Probing" with a box
// that names the file and the ini layer's reason, and the log says the same.
TEST(ProbingPlugin, SettingsThatCannotBeSavedSayWhy)
{
    ProbeApp app(false);
    probetest::StationSim station;
    const std::string file = app.settingsFile();
    fs::create_directories(file);
    QWidget* w = app.openWindow();
    ASSERT_NE(w, nullptr);
    setUpRun(w, app, station, 1, 1);
    takeBoxes(); // those of the tests before
    startButton(w)->click();
    const std::vector<std::string> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].starts_with("The settings cannot be saved: ")) << boxes[0];
    EXPECT_NE(boxes[0].find("\"" + file + "\""), std::string::npos) << boxes[0];
    EXPECT_NE(ombrel_test::readFile(app.dir() + "/log.txt").find("Device 0: " + boxes[0]), std::string::npos);
    EXPECT_EQ(startButton(w)->text(), "Start Probing");
    EXPECT_TRUE(station.commands().empty());
    fs::remove(file);
}
