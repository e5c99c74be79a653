/*
 * Reads and writes the chip-test and station settings through key tables, in which each key pairs
 * a name with a pointer to the field it fills. entriesOf, setKey, loadKeys and saveKeys work on
 * any such table, so both settings types share one code path and differ only in their table and
 * their ini section. A second table, kPulseKeys, checks the three test-pulse values against the
 * device's limits. loadWithin puts defaults back in place of stored values that fail, while
 * pulseRefusals only reports such values so that a save can be refused.
 */
#include "probe_settings.h"

#include <optional>
#include <vector>

#include "platform/ini.h"
#include "platform/numbers.h"

namespace probing {

namespace {

// One integer key: its name in the file and, by pointer to member, the field it fills; DoubleKey
// and TextKey work the same way for their types.
template <class T>
struct IntKey {
    const char* name;
    int T::*member;
};
template <class T>
struct DoubleKey {
    const char* name;
    double T::*member;
};
template <class T>
struct TextKey {
    const char* name;
    std::string T::*member;
};

// The keys of one section, in the order they are written.
template <class T>
struct Keys {
    std::vector<IntKey<T>> ints;
    std::vector<DoubleKey<T>> doubles;
    std::vector<TextKey<T>> texts;
};

// Built once, on the first call, as a function-local static. The order within each list is the
// order of entries and of the file, and integer and double keys are kept apart so each is parsed
// as its own type.
const Keys<ChipTestSettings>& chipKeys()
{
    using C = ChipTestSettings;
    static const Keys<C> keys{
        {{"ShowPreview", &C::showPreview},
         {"ShowDepScan", &C::showDepScan},
         {"PulseCount", &C::pulseCount},
         {"AninBadLimit", &C::aninBadLimit},
         {"AninNoisyLimit", &C::aninNoisyLimit},
         {"AninAnalScanStep", &C::aninAnalScanStep},
         {"AninAnalScanStepZRN", &C::aninAnalScanStepZRN},
         {"DepScanStep", &C::depScanStep},
         {"DepSetDacsDef", &C::depSetDacsDef},
         {"BadColsA", &C::badColsA},
         {"BadColsB", &C::badColsB},
         {"BadColsC", &C::badColsC},
         {"BadColsD", &C::badColsD},
         {"BadPixsA", &C::badPixsA},
         {"BadPixsB", &C::badPixsB},
         {"BadPixsC", &C::badPixsC},
         {"BadPixsD", &C::badPixsD},
         {"BadColPixCount", &C::badColPixCount}},
        {{"PulseHeight", &C::pulseHeight}, {"PulsePeriod", &C::pulsePeriod}},
        {{"OutputDir", &C::outputDir}}};
    return keys;
}

const Keys<StationSettings>& stationKeys()
{
    using S = StationSettings;
    // The doubles list is empty, so CurrentCondition and the die sizes are read and written as
    // integers.
    static const Keys<S> keys{{{"DieWidth2.1", &S::dieWidth21},
                               {"DieHeight2.1", &S::dieHeight21},
                               {"DieWidthZRN", &S::dieWidthZRN},
                               {"DieHeightZRN", &S::dieHeightZRN},
                               {"DieWidthSarnet", &S::dieWidthSarnet},
                               {"DieHeightSarnet", &S::dieHeightSarnet},
                               {"ShowVerifyDlg", &S::showVerifyDlg},
                               {"ShowChipClass", &S::showChipClass},
                               {"ShowMeasCurrent", &S::showMeasCurrent},
                               {"Feedback", &S::feedback},
                               {"UpDownCount", &S::upDownCount},
                               {"MaxOvdSteps", &S::maxOvdSteps},
                               {"CurrentCondition", &S::currentCondition},
                               {"FixedOvdCount", &S::fixedOvdCount},
                               {"WaferType", &S::waferType},
                               {"DirReversed", &S::dirReversed},
                               {"COMBaud", &S::comBaud},
                               {"COMTimeout", &S::comTimeout},
                               {"GpibVDDA", &S::gpibVDDA},
                               {"GpibVDDD", &S::gpibVDDD},
                               {"WaferCols", &S::waferCols},
                               {"WaferRows", &S::waferRows}},
                              {},
                              {{"COMPort", &S::comPort}, {"TraceFile", &S::traceFile}, {"VisaLibrary", &S::visaLibrary}}};
    return keys;
}

// Looks the key up in ints, then doubles, then texts. A number that does not parse leaves the
// field as it was and returns false; text is taken as given; an unknown key returns false.
template <class T>
bool setKey(T& s, const Keys<T>& keys, const std::string& key, const std::string& text)
{
    for (const auto& k : keys.ints)
        if (key == k.name) {
            const auto v = plat::parseInt32(text);
            if (v)
                s.*k.member = *v;
            return v.has_value();
        }
    for (const auto& k : keys.doubles)
        if (key == k.name) {
            const auto v = plat::parseDouble(text);
            if (v)
                s.*k.member = *v;
            return v.has_value();
        }
    for (const auto& k : keys.texts)
        if (key == k.name) {
            s.*k.member = text;
            return true;
        }
    return false;
}

// Text keys come first, then integers, then doubles, whatever order the table lists them in.
// Doubles get five significant digits, so a value with more is rounded when written.
template <class T>
std::vector<std::pair<std::string, std::string>> entriesOf(const T& s, const Keys<T>& keys)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& k : keys.texts)
        entries.emplace_back(k.name, s.*k.member);
    for (const auto& k : keys.ints)
        entries.emplace_back(k.name, std::to_string(s.*k.member));
    for (const auto& k : keys.doubles)
        entries.emplace_back(k.name, plat::formatGeneral(s.*k.member, 5));
    return entries;
}

// entriesOf supplies only the key names here; its values are not used. Each key found in the
// section goes through setKey, so a missing or unparsable value keeps the field as it was.
template <class T>
void loadKeys(T& s, const Keys<T>& keys, const char* section, const std::string& file)
{
    for (const auto& [key, value] : entriesOf(s, keys))
        if (const auto text = plat::iniRead(file, section, key))
            setKey(s, keys, key, *text);
}

// The test-pulse values of the chip test, each checked against 0 .. its maximum.
struct PulseKey {
    const char* name;
    const char* unit; // after the number, with its blank
    double (*value)(const ChipTestSettings&);
    double (*max)(const PulseLimits&);
    // Copies only this key's field from defaults, leaving every other loaded value in place.
    void (*reset)(ChipTestSettings& s, const ChipTestSettings& defaults);
};

// The order here is the order of refusals, so PulseHeight is reported before PulsePeriod and
// PulseCount.
const PulseKey kPulseKeys[] = {
    {"PulseHeight", " V", [](const ChipTestSettings& s) { return s.pulseHeight; },
     [](const PulseLimits& l) { return l.maxHeight; },
     [](ChipTestSettings& s, const ChipTestSettings& d) { s.pulseHeight = d.pulseHeight; }},
    {"PulsePeriod", " s", [](const ChipTestSettings& s) { return s.pulsePeriod; },
     [](const PulseLimits& l) { return l.maxPeriod; },
     [](ChipTestSettings& s, const ChipTestSettings& d) { s.pulsePeriod = d.pulsePeriod; }},
    {"PulseCount", "", [](const ChipTestSettings& s) { return static_cast<double>(s.pulseCount); },
     [](const PulseLimits& l) { return static_cast<double>(l.maxCount); },
     [](ChipTestSettings& s, const ChipTestSettings& d) { s.pulseCount = d.pulseCount; }},
};

// A value as the file holds it ("%.5g"); counts whole.
std::string pulseText(const PulseKey& k, double value)
{
    // A unit marks a measured value, which gets five significant digits. The count has no unit and
    // gets ten, enough to show any uint32_t maximum, such as 4294967295, whole.
    return plat::formatGeneral(value, k.unit[0] ? 5 : 10) + k.unit;
}

// Inclusive at both ends: with maxHeight 1.4, both 0 and 1.4 fit and -0.03 does not. A NaN fails
// both comparisons and is refused.
bool fits(const PulseKey& k, const ChipTestSettings& s, const PulseLimits& l)
{
    const double v = k.value(s);
    return v >= 0 && v <= k.max(l);
}

std::string refusalText(const PulseKey& k, const ChipTestSettings& s, const PulseLimits& l)
{
    return std::string("\"") + k.name + "\" " + pulseText(k, k.value(s)) +
           " is outside the device's range, allowed: 0 - " + pulseText(k, k.max(l));
}

// Writes in entriesOf order and stops at the first non-zero code, so the keys before it are
// already written and the rest keep their old file values.
template <class T>
int saveKeys(const T& s, const Keys<T>& keys, const char* section, const std::string& file, std::string* error)
{
    for (const auto& [key, value] : entriesOf(s, keys))
        if (const int rc = plat::writeProfileString(section, key.c_str(), value.c_str(), file.c_str(), error))
            return rc;
    return 0;
}

} // namespace

PulseLimits pulseLimitsOf(const _DevInfo& info)
{
    return {info.maxTestPulseHeight, info.maxTestPulsePeriod, info.maxTestPulseCount};
}

// Only reports; the values stay as they are.
std::vector<SettingRefusal> ChipTestSettings::pulseRefusals(const PulseLimits& limits) const
{
    std::vector<SettingRefusal> refused;
    for (const PulseKey& k : kPulseKeys)
        if (!fits(k, *this, limits))
            refused.push_back({k.name, refusalText(k, *this, limits)});
    return refused;
}

// The defaults come from a fresh ChipTestSettings, so a refused value falls back to its built-in
// default, not to what it held before load. For example, a stored PulseHeight of 2 with maxHeight
// 1.4 is refused, and 0.4 V is used.
std::vector<SettingRefusal> ChipTestSettings::loadWithin(const std::string& iniFile, const PulseLimits& limits)
{
    load(iniFile);
    const ChipTestSettings defaults;
    std::vector<SettingRefusal> refused;
    for (const PulseKey& k : kPulseKeys)
        if (!fits(k, *this, limits)) {
            refused.push_back({k.name, refusalText(k, *this, limits) + " (stored in \"" + iniFile + "\"); " +
                                           pulseText(k, k.value(defaults)) + " is used."});
            k.reset(*this, defaults);
        }
    return refused;
}

// Chip-test keys live in section "Settings" and station keys in "ProbingStation", so both can
// share one file.
void ChipTestSettings::load(const std::string& iniFile) { loadKeys(*this, chipKeys(), "Settings", iniFile); }
int ChipTestSettings::save(const std::string& iniFile, std::string* error) const
{
    return saveKeys(*this, chipKeys(), "Settings", iniFile, error);
}

std::vector<std::pair<std::string, std::string>> ChipTestSettings::entries() const { return entriesOf(*this, chipKeys()); }
bool ChipTestSettings::set(const std::string& key, const std::string& text) { return setKey(*this, chipKeys(), key, text); }
std::vector<std::pair<std::string, std::string>> StationSettings::entries() const { return entriesOf(*this, stationKeys()); }
bool StationSettings::set(const std::string& key, const std::string& text) { return setKey(*this, stationKeys(), key, text); }

void StationSettings::load(const std::string& iniFile) { loadKeys(*this, stationKeys(), "ProbingStation", iniFile); }
int StationSettings::save(const std::string& iniFile, std::string* error) const
{
    return saveKeys(*this, stationKeys(), "ProbingStation", iniFile, error);
}

} // namespace probing
