// The test pulses of the ANIN step on the DAQ-card library's simulated card, which, like every hardware
// library, refuses pulses it cannot make: the defaults run, values outside what the device offers are
// refused where they are set (the settings file, the window's form), and a step that fails says why.
// The plug-in in the real manager, offscreen, driven through its window as a user would.
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel_test_support.h"
#include "platform/ini.h"
#include "probe_app.h"
#include "station_sim.h"

using namespace probetest;

// Without stored test-pulse values the ANIN step sends pulses the DAQ card makes (0.4 V, 0.00001 s, 1000
// of them): its counts reach every pixel and the die is classified. A default the card refuses (a
// negative height) would end every die as "X".
TEST(ProbingPlugin, DefaultTestPulsesPassTheAninStepOnTheDaqCard)
{
    ProbeApp app(true, Hardware::DaqCard);
    probetest::StationSim station;
    QWidget* w = app.openWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->findChild<QLineEdit*>("PulseHeight")->text(), "0.4");
    EXPECT_EQ(w->findChild<QLineEdit*>("PulsePeriod")->text(), "1e-05");
    EXPECT_EQ(w->findChild<QLineEdit*>("PulseCount")->text(), "1000");
    setUpRun(w, app, station, 1, 1);
    startButton(w)->click();
    ASSERT_TRUE(waitForRunEnd(w));

    const std::string prefix = app.dir() + "/out/W1_01(A)_01";
    EXPECT_EQ(resultOf(w, "ANIN test"), "Result saved in \"" + prefix + "_ANIN.dat\"");
    EXPECT_EQ(resultOf(w, "ANIN dead pixels"), "0  ");
    EXPECT_EQ(resultOf(w, "Chip class"), "A");
    EXPECT_EQ(ombrel_test::readFile(app.dir() + "/out/W1.txt"), "A\n");
    EXPECT_NE(ombrel_test::readFile(prefix + "_log.txt").find("ANIN status: OK\n"), std::string::npos);
    EXPECT_EQ(plat::iniRead(app.settingsFile(), "Settings", "PulseHeight"), "0.4");
    EXPECT_EQ(plat::iniRead(app.settingsFile(), "Settings", "PulsePeriod"), "1e-05");
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{});
}

// A stored test-pulse value the device does not offer (the DAQ card: heights 0 - 2.2 V, periods 0 - 1 s,
// 0 - 65535 pulses) is refused when the window reads it: the result list and the log name the setting,
// the value, the range and the file, the form shows the default, and the next save stores it. A value
// within the range, the largest included, is kept.
TEST(ProbingPlugin, StoredPulseValuesOutsideTheDeviceAreRefused)
{
    struct Case {
        const char* key;
        const char* stored;
        std::string refusal; // %s: the settings file; empty: none
        const char* shown;   // in the form, and stored at the close
    } cases[] = {
        {"PulseHeight", "-0.03",
         "\"PulseHeight\" -0.03 V is outside the device's range, allowed: 0 - 2.2 V (stored in \"%s\"); 0.4 V is used.",
         "0.4"},
        {"PulsePeriod", "-0.02",
         "\"PulsePeriod\" -0.02 s is outside the device's range, allowed: 0 - 1 s (stored in \"%s\"); 1e-05 s is used.",
         "1e-05"},
        {"PulseCount", "70000",
         "\"PulseCount\" 70000 is outside the device's range, allowed: 0 - 65535 (stored in \"%s\"); 1000 is used.",
         "1000"},
        {"PulseHeight", "2.2", "", "2.2"},
        {"PulseCount", "65535", "", "65535"},
    };
    for (const Case& c : cases) {
        ProbeApp app(false, Hardware::DaqCard);
        const std::string file = app.settingsFile();
        ombrel_test::writeFile(file, std::string("[Settings]\n") + c.key + " = " + c.stored + "\n");
        QWidget* w = app.openWindow();
        ASSERT_NE(w, nullptr) << c.key << " " << c.stored;
        std::string refusal = c.refusal;
        if (const size_t at = refusal.find("%s"); at != std::string::npos)
            refusal.replace(at, 2, file);
        EXPECT_EQ(resultOf(w, c.key), refusal) << c.stored;
        EXPECT_EQ(w->findChild<QLineEdit*>(c.key)->text().toStdString(), c.shown) << c.stored;
        if (!refusal.empty()) {
            EXPECT_NE(ombrel_test::readFile(app.dir() + "/log.txt").find("Device 0: " + refusal), std::string::npos)
                << c.stored;
        }
        w->close();
        EXPECT_EQ(plat::iniRead(file, "Settings", c.key), c.shown) << c.stored;
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{}) << c.stored;
    }
}

// A value typed into the form that the device does not offer stops "Start Probing" with a box naming the
// setting, the value and the range; the file keeps its valid value and the station is not moved.
TEST(ProbingPlugin, TypedPulseValuesOutsideTheDeviceAreNotSaved)
{
    ProbeApp app(false, Hardware::DaqCard);
    probetest::StationSim station;
    const std::string file = app.settingsFile();
    ombrel_test::writeFile(file, "[Settings]\nPulseHeight = 1.2\nPulsePeriod = 0.0005\nPulseCount = 500\n");
    QWidget* w = app.openWindow();
    ASSERT_NE(w, nullptr);
    setUpRun(w, app, station, 1, 1);
    struct Case {
        const char* key;
        const char* typed;
        const char* stored; // the file's value, kept
        std::string box;
    } cases[] = {
        {"PulseHeight", "-0.03", "1.2", "\"PulseHeight\" -0.03 V is outside the device's range, allowed: 0 - 2.2 V."},
        {"PulseHeight", "2.3", "1.2", "\"PulseHeight\" 2.3 V is outside the device's range, allowed: 0 - 2.2 V."},
        {"PulsePeriod", "1.5", "0.0005", "\"PulsePeriod\" 1.5 s is outside the device's range, allowed: 0 - 1 s."},
        {"PulseCount", "65536", "500", "\"PulseCount\" 65536 is outside the device's range, allowed: 0 - 65535."},
    };
    for (const Case& c : cases) {
        type(w, c.key, c.typed);
        startButton(w)->click();
        const std::string box = c.box + "\nThe settings are not saved.";
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{box}) << c.typed;
        EXPECT_EQ(startButton(w)->text(), "Start Probing") << c.typed;
        EXPECT_EQ(plat::iniRead(file, "Settings", c.key), c.stored) << c.typed;
        EXPECT_NE(ombrel_test::readFile(app.dir() + "/log.txt").find("Device 0: " + box), std::string::npos) << c.typed;
        type(w, c.key, c.stored);
    }
    EXPECT_TRUE(station.commands().empty());
}

// A step that fails gives the device's reason on its line and in the die's log: a period of 0 s lies
// within what the DAQ card offers, but its library sends pulses at least 1 us apart.
TEST(ProbingPlugin, AFailingStepShowsTheReason)
{
    ProbeApp app(true, Hardware::DaqCard);
    probetest::StationSim station;
    QWidget* w = app.openWindow();
    ASSERT_NE(w, nullptr);
    setUpRun(w, app, station, 1, 1);
    type(w, "PulsePeriod", "0");
    startButton(w)->click();
    ASSERT_TRUE(waitForRunEnd(w));

    const std::string reason =
        "ANIN test failed: Test pulses failed: Invalid test-pulse period: 0 s (1e-06 to 1 s).";
    EXPECT_EQ(resultOf(w, "ANIN test"), reason);
    EXPECT_EQ(ombrel_test::readFile(app.dir() + "/out/W1.txt"), "X\n");
    EXPECT_NE(ombrel_test::readFile(app.dir() + "/out/W1_01(A)_01_log.txt").find("ANIN status: " + reason + "\n"),
              std::string::npos);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{});
}
