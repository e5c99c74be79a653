// The run's settings in the device's settings file: defaults, the floats written with "%.5g", values that
// are no number refused (the old value kept), unknown keys refused, test pulses checked against what the
// device offers (0 up to each maximum, the maximum included).
#include <gtest/gtest.h>

#include "ombrel_test_support.h"
#include "platform/ini.h"
#include "probe_settings.h"

using namespace probing;

// Saves a chip settings object, reads the raw file texts, then loads into a fresh object; the
// station settings later go through the same scratch file to check their own round trip and
// defaults.
TEST(ProbeSettings, RoundTripAndFloatForm)
{
    const std::string file = ombrel_test::scratchDir("probe-settings") + "/p.ini";
    ChipTestSettings chip;
    chip.pulseHeight = -0.0312345678;
    chip.outputDir = "/data/out";
    chip.badPixsB = 400;
    ASSERT_EQ(chip.save(file), 0);
    // Five significant digits: -0.0312345678 is written as -0.031235, so the file carries less
    // precision than the field held.
    EXPECT_EQ(plat::iniRead(file, "Settings", "PulseHeight"), "-0.031235");
    EXPECT_EQ(plat::iniRead(file, "Settings", "PulsePeriod"), "1e-05"); // the default 0.00001 s
    // The count of key/text pairs entries() gives; a key added or dropped changes it.
    EXPECT_EQ(chip.entries().size(), 21u);
    ChipTestSettings back;
    back.load(file);
    EXPECT_EQ(back.outputDir, "/data/out");
    EXPECT_EQ(back.badPixsB, 400);
    // The loaded value equals the rounded text, not the value that was assigned before saving.
    EXPECT_DOUBLE_EQ(back.pulseHeight, -0.031235);

    StationSettings station;
    station.comPort = "COM2";
    station.waferCols = 3;
    ASSERT_EQ(station.save(file), 0);
    StationSettings stationBack;
    stationBack.load(file);
    EXPECT_EQ(stationBack.comPort, "COM2");
    EXPECT_EQ(stationBack.waferCols, 3);
    // Only comPort and waferCols were set; these three come back as the values a default station
    // object saved.
    EXPECT_EQ(stationBack.comBaud, 9600);
    EXPECT_EQ(stationBack.comTimeout, 30000);
    EXPECT_EQ(stationBack.visaLibrary, "libvisa.so");
}

TEST(ProbeSettings, RefusedValuesKeepTheOldOnes)
{
    struct Case {
        const char* key;
        const char* text;
        bool accepted;
    } cases[] = {{"PulseCount", "500", true}, {"PulseCount", "5x", false}, {"PulseHeight", "-0.05", true},
                 {"PulseHeight", "abc", false}, {"NoSuchKey", "1", false}, {"OutputDir", "", true}};
    // A fresh object for each case, so a refused set is compared with untouched defaults; "5x" is
    // refused although it starts with a number, and an empty OutputDir is accepted as plain text.
    for (const Case& c : cases) {
        ChipTestSettings s;
        const auto before = s.entries();
        EXPECT_EQ(s.set(c.key, c.text), c.accepted) << c.key << "=" << c.text;
        if (!c.accepted) {
            // Comparing every pair shows that a refused set changed no key at all, not only its
            // own.
            EXPECT_EQ(s.entries(), before) << c.key;
        }
    }
    ChipTestSettings file;
    const std::string path = ombrel_test::scratchDir("probe-settings") + "/bad.ini";
    // One unreadable value and one valid value: the load keeps the default 1000 for PulseCount and
    // still takes 900 for the other key.
    ombrel_test::writeFile(path, "[Settings]\nPulseCount = lots\nAninBadLimit = 900\n");
    file.load(path);
    EXPECT_EQ(file.pulseCount, 1000);
    EXPECT_EQ(file.aninBadLimit, 900);
}

namespace {

// The text a key is written with.
std::string entryOf(const ChipTestSettings& s, const std::string& key)
{
    // Linear search over the written pairs; a missing key gives a text naming it instead of an
    // empty text.
    for (const auto& [k, v] : s.entries())
        if (k == key)
            return v;
    return "(no " + key + ")";
}

} // namespace

TEST(ProbeSettings, PulseValuesWithinTheDeviceLimits)
{
    // Zero-initialized, so only the three pulse maxima set here carry values into the limits.
    _DevInfo info{};
    info.maxTestPulseHeight = 1.4;
    info.maxTestPulsePeriod = 0.000256;
    info.maxTestPulseCount = 65536;
    const PulseLimits limits = pulseLimitsOf(info);
    // The defaults 0.4 V, 1e-05 s and 1000 pulses lie within these maxima.
    EXPECT_TRUE(ChipTestSettings{}.pulseRefusals(limits).empty()) << "the defaults fit";

    struct Case {
        const char* key;
        const char* value;
        std::string refusal;     // empty: accepted
        const char* usedInstead; // the default, as the refusal of a stored value names it
    } cases[] = {
        {"PulseHeight", "0", "", ""},
        {"PulseHeight", "1.4", "", ""},
        {"PulseHeight", "-0.03", "\"PulseHeight\" -0.03 V is outside the device's range, allowed: 0 - 1.4 V", "0.4 V"},
        {"PulseHeight", "1.41", "\"PulseHeight\" 1.41 V is outside the device's range, allowed: 0 - 1.4 V", "0.4 V"},
        {"PulsePeriod", "0.000256", "", ""},
        {"PulsePeriod", "-0.02", "\"PulsePeriod\" -0.02 s is outside the device's range, allowed: 0 - 0.000256 s",
         "1e-05 s"},
        {"PulseCount", "65536", "", ""},
        {"PulseCount", "65537", "\"PulseCount\" 65537 is outside the device's range, allowed: 0 - 65536", "1000"},
        {"PulseCount", "-1", "\"PulseCount\" -1 is outside the device's range, allowed: 0 - 65536", "1000"},
    };
    // Cases sit on both sides of each bound: 0 and 1.4 pass, -0.03 and 1.41 fail; 65536 passes,
    // 65537 fails.
    const std::string file = ombrel_test::scratchDir("probe-settings") + "/pulses.ini";
    for (const Case& c : cases) {
        ChipTestSettings typed;
        // Every value is a number, so set accepts it; the range is checked only by pulseRefusals.
        ASSERT_TRUE(typed.set(c.key, c.value)) << c.key << "=" << c.value;
        const auto refused = typed.pulseRefusals(limits);
        ASSERT_EQ(refused.size(), c.refusal.empty() ? 0u : 1u) << c.key << "=" << c.value;
        if (!c.refusal.empty()) {
            EXPECT_EQ(refused[0].key, c.key);
            EXPECT_EQ(refused[0].text, c.refusal);
        }

        // Stored: a refused value gives way to the default, an accepted one stays as read.
        ombrel_test::writeFile(file, std::string("[Settings]\n") + c.key + " = " + c.value + "\n");
        ChipTestSettings stored;
        // Each refusal of a stored value adds the file and the substituted default to the typed
        // refusal's text.
        const auto storedRefused = stored.loadWithin(file, limits);
        if (c.refusal.empty()) {
            EXPECT_TRUE(storedRefused.empty()) << c.key << "=" << c.value;
            EXPECT_EQ(entryOf(stored, c.key), entryOf(typed, c.key)) << c.key << "=" << c.value;
        } else {
            ASSERT_EQ(storedRefused.size(), 1u) << c.key << "=" << c.value;
            EXPECT_EQ(storedRefused[0].text,
                      c.refusal + " (stored in \"" + file + "\"); " + c.usedInstead + " is used.");
            // The refused key's text equals a fresh object's, so the default replaced the stored
            // value.
            EXPECT_EQ(entryOf(stored, c.key), entryOf(ChipTestSettings{}, c.key)) << c.key << "=" << c.value;
        }
    }
}
