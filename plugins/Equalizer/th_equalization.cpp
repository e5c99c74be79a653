/*
 * Runs a threshold equalization on a pixel device reached through a manager function table: for
 * each adjustment level it sets every pixel's adjustment bits, sweeps a scanned DAC (THL or THH)
 * over a window in S×S interleaved sub-mask phases, and records the DAC value at which each pixel
 * first responds. setUp binds the device and sizes the buffers, configure and setSettings fix the
 * sweep, and run then calls prepare, the optional pre-steps and runLevels, and finally gives the
 * device back its settings. The edges fill per-chip histograms; after each phase these give a mean
 * and sigma, outliers are masked and the window is narrowed. finalAdjustments picks each pixel's
 * level so that its edge lands near the chip's target, and a last sweep measures the result. After
 * a run, rewindow, thresholdFromNoise, balanceChips and writeDistributions work on the stored
 * edges and histograms.
 */
#include "th_equalization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file_write.h"
#include "platform/numbers.h"

namespace equalizer {

namespace {

// Every chip holds 256 × 256 pixels: a pixel index divided by this gives its chip, and setUp
// refuses a device whose pixel count is not this times the chip count.
constexpr uint32_t kChipPixels = 65536;
constexpr uint32_t kChipSide = 256;
// Half-width of the accepted window in sigmas: edges beyond mean ± 6σ are masked in
// phaseStatistics and bound the window in narrowWindow, and thresholdFromNoise falls back to it
// when no rewindow factor is set.
constexpr double kWindowSigmas = 6.0;
constexpr int kCoarseStepFactor = 4; // the coarse pre-sweep steps this many sweep steps at once

// Linear search for a DAC by exact name in the per-chip name list. Null entries are skipped, and
// -1 means the device lacks the DAC, which setUp treats as a refusal for the required ones.
int findDac(const char** names, int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (names[i] && std::strcmp(names[i], name) == 0)
            return i;
    return -1;
}

// Rounds halves toward +infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
int roundHalfUp(double v)
{
    return static_cast<int>(std::floor(v + 0.5));
}

// The sub-mask phase that measures pixel: row r and column c of its chip fall into phase (r mod S)·S + c mod S.
int phaseOf(uint32_t pixel, int spacing)
{
    // Only the position inside its own chip counts, so every chip has the same phase pattern.
    // Example with S = 4: pixel 65536 + 5·256 + 7 has local row 5 and column 7, so its phase is (5
    // mod 4)·4 + 7 mod 4 = 4 + 3 = 7.
    const uint32_t local = pixel % kChipPixels;
    const int row = static_cast<int>(local / kChipSide);
    const int column = static_cast<int>(local % kChipSide);
    return (row % spacing) * spacing + column % spacing;
}

} // namespace

// Returns nullptr for any number without a case (0, 8 or above 12), which configure uses as its
// test for a valid method type.
const char* methodLabel(int type)
{
    switch (type) {
    case kThlSource: return "THL with source";
    case kThlNoiseEdge: return "THL with noise edge";
    case kThlNoiseCenter: return "THL with noise center (centroid)";
    case kThlNoiseCenterCross: return "THL with noise center (cross)";
    case kThlTestPulses: return "THL with test pulses";
    case kThlTestPulsesTot: return "THL with test pulses in TOT (chip type 3)";
    case kThlExtPulser: return "THL with external test pulser";
    case kThhSource: return "THH with source";
    case kThhTestPulses: return "THH with test pulses";
    case kThhNoise: return "THH with noise";
    case kThhExtPulser: return "THH with external test pulser";
    default: return nullptr;
    }
}

// Interpolates linearly between the pixel's edge at level 0 (e0) and at level cmax (e1) and clamps
// the result to 0..cmax. Example: e0 = 100, e1 = 170, cmax = 7 and target 130 give 10 per level,
// so (130 − 100)/10 = 3. If the edge falls as the level rises (e0 = 170, e1 = 100), the count runs
// down from cmax: 7 − 3 = 4. Equal edges give cmax.
int twoLevelAdjustment(double target, double e0, double e1, int cmax)
{
    if (e0 < e1)
        return target < e0 ? 0 : std::min(roundHalfUp((target - e0) / ((e1 - e0) / cmax)), cmax);
    if (e1 < e0)
        return target < e1 ? cmax : cmax - std::min(roundHalfUp((target - e1) / ((e0 - e1) / cmax)), cmax);
    return cmax;
}

// ---- strategies: their own edge detection (types 3, 4 and 11) ----

// A strategy sees every acquisition of a phase and reports a pixel's edge once it knows it; the engine
// then disables the pixel. finish() reports the pixels still open at the end of the phase.
class ThEqualization::SpecEq {
public:
    using Found = std::function<void(uint32_t pixel, int value)>;
    virtual ~SpecEq() = default;
    // Called at the start of every phase with the pixel count, before any detect of that phase.
    virtual void reset(uint32_t pixels) = 0;
    // value is the scanned DAC value of this acquisition. Only pixels with bit 0 set in working
    // are looked at. found leads to record(), which clears that bit, so a reported pixel is
    // skipped from then on.
    virtual void detect(int value, const uint32_t* frame, const uint8_t* working, uint32_t pixels, double threshold,
                        const Found& found) = 0;
    // Called once after the last value of the phase.
    virtual void finish(const Found& found) = 0;
};

namespace {

// The centroid of the noise peak: counts at or above the threshold are weighted by their DAC value; the
// pixel is done when its counts fall below the threshold again.
class ThlNoiseCenter final : public ThEqualization::SpecEq {
public:
    void reset(uint32_t pixels) override
    {
        sum_.assign(pixels, 0.0);
        weighted_.assign(pixels, 0.0);
    }
    void detect(int value, const uint32_t* frame, const uint8_t* working, uint32_t pixels, double threshold,
                const Found& found) override
    {
        // The counts at or above the threshold build the weighted sum, and the first count below
        // it closes the peak. Example: counts 10, 30 and 20 at values 50, 52 and 54 give (500 +
        // 1560 + 1080)/60 ≈ 52.33, reported as 52.
        for (uint32_t j = 0; j < pixels; ++j) {
            if (!(working[j] & 1))
                continue;
            const double n = frame[j];
            if (n >= threshold) {
                sum_[j] += n;
                weighted_[j] += n * value;
            } else if (sum_[j] > 0.0) {
                found(j, roundHalfUp(weighted_[j] / sum_[j]));
                sum_[j] = 0.0;
            }
        }
    }
    // Pixels whose counts were still at or above the threshold at the last visited value get the
    // centroid of what was seen.
    void finish(const Found& found) override
    {
        for (uint32_t j = 0; j < sum_.size(); ++j)
            if (sum_[j] > 0.0)
                found(j, roundHalfUp(weighted_[j] / sum_[j]));
    }

private:
    std::vector<double> sum_;
    std::vector<double> weighted_;
};

// The midpoint of the two threshold crossings of the noise peak: the first value at or above the threshold
// and the last one before the counts fall below it.
class ThlNoiseCenterCross final : public ThEqualization::SpecEq {
public:
    void reset(uint32_t pixels) override
    {
        rise_.assign(pixels, kNone);
        last_.assign(pixels, kNone);
    }
    void detect(int value, const uint32_t* frame, const uint8_t* working, uint32_t pixels, double threshold,
                const Found& found) override
    {
        // Example: first at or above the threshold at 40, still above at 47 and below at 48: (40 +
        // 47)/2 = 43.5, reported as 44.
        for (uint32_t j = 0; j < pixels; ++j) {
            if (!(working[j] & 1))
                continue;
            if (frame[j] >= threshold) {
                if (rise_[j] == kNone)
                    rise_[j] = value;
                last_[j] = value;
            } else if (rise_[j] != kNone) {
                found(j, roundHalfUp((rise_[j] + last_[j]) / 2.0));
                rise_[j] = kNone;
            }
        }
    }
    void finish(const Found& found) override
    {
        for (uint32_t j = 0; j < rise_.size(); ++j)
            if (rise_[j] != kNone)
                found(j, roundHalfUp((rise_[j] + last_[j]) / 2.0));
    }

private:
    // Marks a pixel with no crossing yet. Scanned values start at From or To, which configure
    // keeps at 0 or above.
    static constexpr int kNone = -1;
    std::vector<int> rise_;
    std::vector<int> last_;
};

// THH against the noise: the first value at which the pixel crosses the threshold.
class ThhNoise final : public ThEqualization::SpecEq {
public:
    void reset(uint32_t) override {}
    // No state: the first acquisition whose count is nonzero and at or above the threshold reports
    // the pixel at that value. The nonzero test keeps a threshold of 0 from reporting pixels that
    // counted nothing.
    void detect(int value, const uint32_t* frame, const uint8_t* working, uint32_t pixels, double threshold,
                const Found& found) override
    {
        for (uint32_t j = 0; j < pixels; ++j)
            if ((working[j] & 1) && frame[j] != 0 && frame[j] >= threshold)
                found(j, value);
    }
    void finish(const Found&) override {}
};

} // namespace

ThEqualization::ThEqualization() = default;
ThEqualization::~ThEqualization() = default;

// Logs the message through the manager's log function when there is one and returns -1, so callers
// can write return fail(...).
int ThEqualization::fail(const char* message)
{
    if (table_ && table_->mgrLogMsg)
        table_->mgrLogMsg(kLogSource, "%s", 0, message);
    return -1;
}

// Binds the object to a device. It reads the DAC names and widths and the device info, finds THL,
// THH, THS and FBK by name, and sizes every per-run buffer for levels_ + 1 columns: one per
// adjustment level plus the equalized one. Any refusal returns -1 with bound_ false. Example: chip
// type 1 with 4 chips and an 11-bit THL gives range_ 2048, levels_ 8 and 9·4·2048 histogram bins.
int ThEqualization::setUp(const _MgrFuncTable* table, unsigned devId, Notify notify)
{
    // Cleared first, so that after a failed rebind configure refuses until a setUp succeeds.
    bound_ = false;
    hist_.clear();
    edges_.clear();
    if (!table)
        return -1;
    table_ = table;
    dev_ = devId;
    notify_ = std::move(notify);
    const char** names = nullptr;
    const int* bits = nullptr;
    int count = 0;
    _DevInfo info{};
    if (table_->tvkCtrlGetDACsNames(devId, &names, &bits, &count) != 0 || !names || !bits || count <= 0 ||
        table_->tvkCtrlGetDevInfo(devId, &info) != 0)
        return -1;
    chipType_ = info.chipType;
    chips_ = info.chipCount;
    // Each chip must have exactly 65,536 pixels, as phaseOf, detect's blocks and the per-chip
    // loops assume.
    if (chips_ <= 0 || info.pixelCount != static_cast<int32_t>(kChipPixels) * chips_)
        return -1;
    pixels_ = static_cast<uint32_t>(info.pixelCount);
    dacsPerChip_ = count;
    thl_ = findDac(names, count, "THL");
    thh_ = findDac(names, count, "THH");
    ths_ = findDac(names, count, "THS");
    fbk_ = findDac(names, count, "FBK");
    // THH may be missing only on chip type 3; configure then refuses the THH methods.
    if (thl_ < 0 || ths_ < 0 || fbk_ < 0 || (thh_ < 0 && chipType_ != 3))
        return -1;
    // Widths above 16 bits are refused, so the shifts below stay small and every value fits the
    // uint16_t of edges_ and the DAC arrays.
    if (bits[thl_] <= 0 || bits[thl_] > 16 || bits[fbk_] <= 0 || bits[fbk_] > 16)
        return -1;
    range_ = 1 << bits[thl_];
    fbkRange_ = 1 << bits[fbk_];
    // Chip type 3 has 16 adjustment levels (4 bits), the others have 8 (3 bits); see adjustment().
    levels_ = chipType_ == 3 ? 16 : 8;
    try {
        const size_t columns = static_cast<size_t>(levels_ + 1);
        // One histogram of range_ bins per column and chip, counting the pixels whose edge fell on
        // each value.
        hist_.assign(columns * static_cast<size_t>(chips_) * static_cast<size_t>(range_), 0);
        mean_.assign(columns * static_cast<size_t>(chips_), -1.0);
        sigma_.assign(columns * static_cast<size_t>(chips_), -1.0);
        masked_.assign(static_cast<size_t>(chips_), 0);
        // One uint16_t edge per pixel and column, with 0 standing for no edge.
        edges_.assign(columns * pixels_, 0);
        finalMean_.assign(static_cast<size_t>(chips_), -1.0);
        finalSigma_.assign(static_cast<size_t>(chips_), -1.0);
    } catch (const std::bad_alloc&) {
        // On a failed allocation the big buffers are dropped and bound_ stays false.
        hist_.clear();
        edges_.clear();
        return -1;
    }
    lastMethod_ = lastMode_ = 0;
    // A configuration of another shape is not this device's to give back.
    if (previousCfg_.size() != pixels_ || previousDacs_.size() != static_cast<size_t>(chips_ * dacsPerChip_)) {
        previousCfg_.clear();
        previousDacs_.clear();
    }
    bound_ = true;
    return 0;
}

// Checks and stores a sweep: method type, two-level or all-level mode, the From/To range and the
// step size. The direction comes from the device polarity, inverted on chip types 2 and 3: THL
// methods sweep downward on positive polarity, kThhNoise downward on negative, and every other
// case upward. From and To are ordered to match and the end is put on the step grid. why, if
// given, receives the reason for a refusal.
int ThEqualization::configure(int type, bool twoLevel, int first, int second, int step, std::string* why)
{
    const auto refuse = [why](const std::string& text) {
        if (why)
            *why = text;
        return -1;
    };
    if (!bound_)
        return refuse("The equalization has no device.");
    if (running_)
        return refuse("An equalization is running.");
    if (!methodLabel(type))
        return refuse("Method (" + std::to_string(type) + ") is not a method type: 1..7 or 9..12.");
    const std::string method = "Method " + std::to_string(type) + " (" + methodLabel(type) + ")";
    if (type == kThhNoise && chipType_ == 3)
        return refuse(method + " is refused on chip type 3.");
    // Types above 7 scan THH, which setUp allows to be missing on chip type 3 only.
    if (type > 7 && thh_ < 0)
        return refuse(method + " needs the DAC THH, which the device does not have.");
    if (step == 0) // a sweep that never moves
        return refuse("Step (0) must not be 0.");
    // The histogram holds the values of the THL range; the scanned DAC's own range bounds them too.
    const int scanned = type > 7 ? thh_ : thl_;
    const char** names = nullptr;
    const int* bits = nullptr;
    int count = 0;
    // The names are read again only for the scanned DAC's bit width; an index past the device's
    // DAC count is refused.
    if (table_->tvkCtrlGetDACsNames(dev_, &names, &bits, &count) != 0 || scanned >= count)
        return refuse("Cannot read the device's DACs.");
    // Example: range_ 1024 and a 14-bit THH allow 0..1023 only, since each histogram has range_
    // bins.
    const int limit = std::min(range_, 1 << bits[scanned]);
    const std::string allowed = " is outside the range of " + std::string(type > 7 ? "THH" : "THL") + ", 0.." +
                                std::to_string(limit - 1) + ".";
    if (first < 0 || first >= limit)
        return refuse("From (" + std::to_string(first) + ")" + allowed);
    if (second < 0 || second >= limit)
        return refuse("To (" + std::to_string(second) + ")" + allowed);
    int polarity = 1;
    if (table_->tvkCtrlGetPolarity(dev_, &polarity) != 0)
        return refuse("Cannot read the device's polarity.");
    bool positive = polarity != 0;
    if (chipType_ == 2 || chipType_ == 3)
        positive = !positive;
    const bool thlType = type <= 7;
    const bool downward = (thlType && positive) || (type == kThhNoise && !positive);
    const int size = std::abs(step);
    int start = downward ? std::max(first, second) : std::min(first, second);
    const int other = downward ? std::min(first, second) : std::max(first, second);
    const int span = std::abs(other - start);
    // The sign of the step carries the direction. Example: From 10, To 100, step 7 upward: span
    // 90, 90/7 = 12 steps, end 10 + 84 = 94, which is exclusive, so 10, 17, …, 87 are visited.
    // From 100 down to 10 gives end 16. From 5, To 7, step 4: span 2 is below 4, end becomes 9 and
    // only 5 is visited.
    step_ = downward ? -size : size;
    // The end lies on the grid; a range shorter than one step is swept once.
    end_ = span >= size ? start + step_ * (span / size) : start + step_;
    start_ = start;
    // The configured window is kept apart from start_/end_, which narrowWindow changes during a
    // level; preStepCoarse may shrink it.
    configuredStart_ = start_;
    configuredEnd_ = end_;
    type_ = type;
    twoLevel_ = twoLevel;
    scanned_ = scanned;
    return 0;
}

// Validates and stores the acquisition and pulse settings, refused while running. The !(x >= 0)
// tests also refuse NaN, and one chip at a time needs at least two chips.
int ThEqualization::setSettings(const EqualizationSettings& s, std::string* why)
{
    const auto refuse = [why](const std::string& text) {
        if (why)
            *why = text;
        return -1;
    };
    const auto number = [](double v) { return plat::formatGeneral(v, 6); };
    if (running_)
        return refuse("An equalization is running.");
    if (s.acqCount < 1)
        return refuse("Acquisitions (" + std::to_string(s.acqCount) + ") must be at least 1.");
    if (!(s.acqTime >= 0.0))
        return refuse("Acq. time (" + number(s.acqTime) + " s) must not be negative.");
    if (s.spacing < 1 || s.spacing > 32)
        return refuse("Spacing S (" + std::to_string(s.spacing) + ") is outside 1..32.");
    if (!(s.countThresholdFactor >= 0.0))
        return refuse("Count threshold factor (" + number(s.countThresholdFactor) + ") must not be negative.");
    if (s.oneChipAtATime && chips_ < 2)
        return refuse("One chip at a time needs more than one chip; the device has " + std::to_string(chips_) + ".");
    settings_ = s;
    return 0;
}

// Reads a pixel's adjustment level from its configuration byte: bits 5..7 for THH methods,
// otherwise bits 2..4, or 2..5 on chip type 3. Example: cfg 0x2D (0010 1101) gives THL level 3 (11
// on chip type 3) and THH level 1.
int ThEqualization::adjustment(uint8_t cfg) const
{
    if (thhMethod())
        return (cfg >> 5) & 7;
    return (cfg >> 2) & (chipType_ == 3 ? 15 : 7);
}

// Writes level into the same bits and keeps all other bits: 0, 1 and 5..7 for THL (0, 1, 6 and 7
// on chip type 3), 0..4 for THH. Bit 0 is the bit the engine treats as the pixel's enable.
uint8_t ThEqualization::withAdjustment(uint8_t cfg, int level) const
{
    if (thhMethod())
        return static_cast<uint8_t>((cfg & 0x1F) | ((level & 7) << 5));
    if (chipType_ == 3)
        return static_cast<uint8_t>((cfg & 0xC3) | ((level & 15) << 2));
    return static_cast<uint8_t>((cfg & 0xE3) | ((level & 7) << 2));
}

// Percentage of the run: the position in the current window, plus the finished phases, plus the
// finished levels, over columns × S² phases. In two-level mode the levels count as 0, 1 and 2.
// Example: S = 2, 9 columns, level 1, phase 3 and halfway through the window give (0.5 + 3 +
// 4)·100/36 ≈ 20.8 %.
double ThEqualization::progress() const
{
    const int s2 = spacing_ * spacing_;
    const int columns = twoLevel_ ? 3 : levels_ + 1;
    const int span = end_ - start_;
    if (span == 0 || s2 <= 0)
        return 0.0;
    int level = progressLevel_;
    if (twoLevel_)
        level = level == 0 ? 0 : level == levels_ ? 2 : 1;
    // Adding step_ counts the current value as done, so the last visited value comes close to 1.
    const double inSweep = static_cast<double>(progressValue_ - start_ + step_) / span;
    const double done = (inSweep + progressPhase_ + s2 * level) * 100.0 / (columns * s2);
    return std::clamp(done, 0.0, 100.0);
}

// ---- a run ----

int ThEqualization::run()
{
    // A run without setUp or configure still reports kMsgFinished, so a caller waiting on notify_
    // always gets an end.
    if (!bound_ || scanned_ < 0) {
        if (notify_)
            notify_(kMsgFinished, -1);
        return -1;
    }
    running_ = true;
    // An abort asked for before the worker got here still counts; the flag is cleared when the run ends.
    const struct ClearAbort {
        std::atomic<bool>& flag;
        ~ClearAbort() { flag = false; }
    } clearAbort{abort_};
    // Kept if a getter fails, and written back to the device at the end.
    int savedSpacing = 1;
    int savedConv = 1;
    int result = prepare();
    // Only after prepare has read the DACs and the configuration is there anything to give back; a
    // failed prepare leaves the device unchanged.
    const bool changed = result == 0;
    if (changed) {
        table_->tvkCtrlGetAcqSpacing(dev_, &savedSpacing);
        table_->tvkCtrlGetAutoConvToSM(dev_, &savedConv);
        if (table_->tvkCtrlSetAutoConvToSM(dev_, 0) != 0 || table_->tvkCtrlSetAcqSpacing(dev_, 1) != 0)
            result = fail("Equalization: setting acquisition parameters failed, aborting operation.");
    }
    if (result == 0 && settings_.preStepNoisy)
        result = preStepNoisy();
    if (result == 0 && settings_.preStepCoarse)
        result = preStepCoarse();
    if (result == 0)
        result = runLevels();
    if (changed) {
        // Every path after the preparation gives the device back its DACs, spacing and conversion, and the
        // new configuration only on success.
        table_->tvkCtrlSetAutoConvToSM(dev_, savedConv);
        // dacs_ still holds the DACs read in prepare, since setScannedDac changes only a copy.
        if (table_->tvkCtrlSetDACs(dev_, dacs_.data(), static_cast<int>(dacs_.size()), -1, 0, 0) != 0 && result == 0)
            result = fail("Equalization: setting DACs failed, aborting operation.");
        std::vector<uint8_t>& cfg = result == 0 ? base_ : saved_;
        if (table_->tvkCtrlSetPixelsCfg(dev_, cfg.data(), pixels_, -1) != 0 && result == 0)
            result = fail("Equalization: setting pix. cfgs. failed, aborting operation.");
        table_->tvkCtrlSetAcqSpacing(dev_, savedSpacing);
    }
    if (result == 0) {
        lastMethod_ = type_;
        // lastMode_ is 1 for two-level and 2 for all levels; writeDistributions uses it to pick
        // columns, and a nonzero lastMethod_ enables the after-run functions.
        lastMode_ = twoLevel_ ? 1 : 2;
        // A rewindow factor from an earlier run does not carry over to this run's statistics.
        windowFactor_ = 0.0;
    }
    running_ = false;
    if (notify_)
        notify_(kMsgFinished, result);
    return result;
}

// Picks a strategy for the types with their own edge detection, the others use detect(). It sizes
// the per-run buffers, reads the DACs and pixel configuration, keeps copies for restorePrevious,
// clears every histogram and statistic and counts the pixels already masked (bit 0 clear). Then it
// sets the spacing mode, the effective S and the count threshold.
int ThEqualization::prepare()
{
    strategy_.reset();
    try {
        if (type_ == kThlNoiseCenter)
            strategy_ = std::make_unique<ThlNoiseCenter>();
        else if (type_ == kThlNoiseCenterCross)
            strategy_ = std::make_unique<ThlNoiseCenterCross>();
        else if (type_ == kThhNoise)
            strategy_ = std::make_unique<ThhNoise>();
        dacs_.assign(static_cast<size_t>(chips_ * dacsPerChip_), 0);
        working_.assign(pixels_, 0);
        saved_.assign(pixels_, 0);
        base_.assign(pixels_, 0);
        frame_.assign(pixels_, 0);
        // chipFrame_ is needed only when the chips are acquired one by one.
        chipFrame_.assign(settings_.oneChipAtATime ? pixels_ : 0, 0);
    } catch (const std::bad_alloc&) {
        return fail("Memory allocation failed, aborting operation.");
    }
    if (table_->tvkCtrlGetDACs(dev_, dacs_.data(), static_cast<int>(dacs_.size()), -1) != 0 ||
        table_->tvkCtrlGetPixelsCfg(dev_, saved_.data(), pixels_, -1) != 0)
        return fail("Cannot get DACs/Pixel cfgs, aborting operation.");
    try {
        // Copies for restorePrevious; if copying fails both are cleared, so a half copy is never
        // restored.
        previousCfg_ = saved_;
        previousDacs_ = dacs_;
    } catch (const std::bad_alloc&) {
        previousCfg_.clear();
        previousDacs_.clear();
        return fail("Memory allocation failed, aborting operation.");
    }
    base_ = saved_;
    std::fill(edges_.begin(), edges_.end(), 0);
    std::fill(hist_.begin(), hist_.end(), 0);
    std::fill(mean_.begin(), mean_.end(), -1.0);
    std::fill(sigma_.begin(), sigma_.end(), -1.0);
    std::fill(finalMean_.begin(), finalMean_.end(), -1.0);
    std::fill(finalSigma_.begin(), finalSigma_.end(), -1.0);
    std::fill(masked_.begin(), masked_.end(), 0);
    maskedTotal_ = 0;
    for (uint32_t j = 0; j < pixels_; ++j)
        if (!(base_[j] & 1)) {
            ++masked_[j / kChipPixels];
            ++maskedTotal_;
        }
    // Mode 1 for the test-pulse methods (5, 6, 10), mode 2 for the external pulser (7, 12), 0 for
    // the rest; a nonzero mode acquires with test pulses and marks disabled pixels in bit 1.
    spacingMode_ = (type_ == 5 || type_ == 6 || type_ == 10) ? 1 : (type_ == 7 || type_ == 12) ? 2 : 0;
    // Every method measures the pixels in S x S interleaved sub-masks; with test pulses the pitch on chip
    // types 2 and 3 is a power of two, as their column mask repeats every 32 columns.
    spacing_ = settings_.spacing;
    if (spacingMode_ && chipType_ > 1) {
        // Rounds S up to a power of two. Example: S = 5 becomes 8, and S = 8 stays 8.
        int p = 1;
        while (p < spacing_)
            p <<= 1;
        spacing_ = p;
    }
    // With pulses a pixel responds once it counts half the pulses; type 6 and the count-based
    // methods use the factor times the acquisition count. Example: 100 pulses give 50; factor 0.5
    // with 20 acquisitions gives 10.
    threshold_ = spacingMode_ && type_ != kThlTestPulsesTot ? settings_.pulseCount / 2.0
                                                             : settings_.countThresholdFactor * settings_.acqCount;
    return 0;
}

// Sweeps each adjustment level (all levels, or only 0 and the top level in two-level mode), then
// chooses each pixel's level and sweeps once more into column levels_ to measure the result.
// Example: with 8 levels, two-level mode visits a = 0 and a = 7.
int ThEqualization::runLevels()
{
    const int levelStep = twoLevel_ ? levels_ - 1 : 1;
    for (int a = 0; a < levels_; a += levelStep) {
        // Only the adjustment bits change, so pixels masked in base_ at an earlier level stay
        // masked.
        for (uint32_t j = 0; j < pixels_; ++j)
            base_[j] = withAdjustment(base_[j], a);
        progressLevel_ = a;
        if (notify_)
            notify_(kMsgLevel, 0);
        if (const int r = sweep(a))
            return r;
    }
    // Writes each pixel's chosen level into base_, which the final sweep then uses.
    finalAdjustments();
    progressLevel_ = levels_;
    if (notify_)
        notify_(kMsgLevel, 0);
    return sweep(levels_);
}

// One level: each of the S² phases is swept, then the chip statistics are updated, outliers masked
// and the window narrowed, so later phases of the same level sweep a smaller window.
int ThEqualization::sweep(int column)
{
    // Each level starts from the configured window: a window narrowed at one level could cut off the
    // edges that the adjustment moves at another.
    start_ = configuredStart_;
    end_ = configuredEnd_;
    for (int phase = 0; phase < spacing_ * spacing_; ++phase) {
        progressPhase_ = phase;
        if (const int r = sweepPhase(column, phase))
            return r;
        phaseStatistics(column);
        if (notify_)
            notify_(kMsgStatistics, 0);
        narrowWindow(column);
        if (notify_)
            notify_(kMsgPhase, 0);
    }
    return 0;
}

// Builds working_ for the phase: pixels of the phase keep their base_ configuration, and all
// others are disabled and given a pseudo-random adjustment level. Then it steps the scanned DAC
// through the window, sending the configuration and acquiring at each value, and hands each frame
// to the strategy or to detect(). It stops early once no pixel is enabled.
int ThEqualization::sweepPhase(int column, int phase)
{
    if (strategy_)
        strategy_->reset(pixels_);
    // Levels are a power of two (8 or 16): the low bits of a linear congruential generator pick them.
    const uint32_t levelMask = static_cast<uint32_t>(thhMethod() ? 8 : levels_) - 1;
    // enabled_ counts the enabled pixels; record() lowers it, which lets the loop stop early.
    enabled_ = 0;
    for (uint32_t j = 0; j < pixels_; ++j) {
        random_ = random_ * 1103515245u + 12345u;
        // random_ is a member, so the sequence runs on across phases and runs; bits 16 and up of
        // the state pick the level, e.g. bits 16..18 for 8 levels.
        uint8_t cfg = withAdjustment(static_cast<uint8_t>(base_[j] & ~1u), static_cast<int>((random_ >> 16) & levelMask));
        // With S = 1 every pixel is in the single phase.
        if (spacing_ == 1 || phaseOf(j, spacing_) == phase)
            cfg = static_cast<uint8_t>(base_[j]);
        // In test-pulse modes bit 1 ends up set exactly on the disabled pixels.
        if (spacingMode_)
            cfg = static_cast<uint8_t>((cfg & ~2u) | ((cfg & 1u) ? 0u : 2u));
        working_[j] = cfg;
        enabled_ += cfg & 1u;
    }
    const auto found = [&](uint32_t pixel, int value) { record(column, pixel, value); };
    // The end is exclusive in both directions.
    for (int c = start_; step_ > 0 ? c < end_ : c > end_; c += step_) {
        if (enabled_ == 0)
            break; // every pixel of the phase has responded
        progressValue_ = c;
        // Sent before every value because record() changes working_ as pixels respond.
        if (sendConfig(working_) != 0)
            return fail("Equalization: setting pix. cfgs. failed, aborting operation.");
        int r = 0;
        if (settings_.oneChipAtATime) {
            r = acquireChips(phase, c);
        } else {
            if (setScannedDac(c, -1) != 0)
                return fail("Equalization: setting DACs failed, aborting operation.");
            r = acquire(phase, frame_.data());
        }
        if (r != 0)
            return r;
        if (strategy_)
            strategy_->detect(c, frame_.data(), working_.data(), pixels_, threshold_, found);
        else
            detect(column, c, frame_.data());
        if (notify_)
            notify_(kMsgDacStep, 0);
    }
    if (strategy_)
        strategy_->finish(found);
    return 0;
}

// Sends cfg as the device's pixel configuration; the sweep and both pre-steps use it, and rewindow
// uses it for the result.
int ThEqualization::sendConfig(std::vector<uint8_t>& cfg)
{
    return table_->tvkCtrlSetPixelsCfg(dev_, cfg.data(), pixels_, -1); // only read
}

// Sets the scanned DAC to value on every chip, or on onlyChip alone with THL 0 on the others. It
// works on a copy, so dacs_ keeps the DACs read in prepare for the restore at the end of run.
int ThEqualization::setScannedDac(int value, int onlyChip)
{
    std::vector<uint16_t> dacs(dacs_);
    for (int chip = 0; chip < chips_; ++chip) {
        const size_t base = static_cast<size_t>(chip * dacsPerChip_);
        if (onlyChip < 0 || chip == onlyChip)
            dacs[base + static_cast<size_t>(scanned_)] = static_cast<uint16_t>(value);
        else
            dacs[base + static_cast<size_t>(thl_)] = 0;
    }
    return table_->tvkCtrlSetDACs(dev_, dacs.data(), static_cast<int>(dacs.size()), -1, 0, 0);
}

int ThEqualization::acquire(int phase, uint32_t* frame)
{
    // An abort returns -1 without a log message.
    if (abort_)
        return -1;
    // Mode 2 needs the hook pulserPrepare_, which gets the phase before each acquisition.
    if (spacingMode_ == 2 && (!pulserPrepare_ || pulserPrepare_(phase) != 0))
        return fail("Preparing of external pulser failed, aborting operation.");
    if (spacingMode_) {
        // Chip type 1 gets mask 1; the other types get every S-th of 32 bits, starting at phase
        // mod S. Example: S = 4, phase 6: bits 2, 6, 10, …, 30.
        uint32_t mask = 1;
        if (chipType_ != 1) {
            mask = 0;
            for (int bit = phase % spacing_; bit < 32; bit += spacing_)
                mask |= 1u << bit;
        }
        if (table_->tvkCtrlPerformTestPulseAcq(dev_, settings_.pulseHeight, settings_.pulsePeriod,
                                               settings_.pulseCount, mask) != 0)
            return fail("Equalization: test pulses acq. failed, aborting operation.");
    } else if (table_->tvkCtrlPerformIntegralAcq(dev_, settings_.acqCount, settings_.acqTime, 0, nullptr) != 0) {
        return fail("Equalization: acquisition failed, aborting operation.");
    }
    if (table_->tvkCtrlGetFrame32(dev_, frame, pixels_, 0) != 0)
        return fail("Equalization: get frame failed, aborting operation.");
    return 0;
}

// Acquires chip by chip at one value: only the chip being read has the scanned DAC at value, the
// others have THL 0, and only that chip's 65,536 counts are copied from each frame into frame_.
int ThEqualization::acquireChips(int phase, int value)
{
    for (int chip = 0; chip < chips_; ++chip) {
        if (setScannedDac(value, chip) != 0)
            return fail("Equalization: setting DACs failed, aborting operation.");
        if (const int r = acquire(phase, chipFrame_.data()))
            return r;
        const size_t at = static_cast<size_t>(chip) * kChipPixels;
        std::copy_n(chipFrame_.begin() + static_cast<std::ptrdiff_t>(at), kChipPixels,
                    frame_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return 0;
}

// A full scan of working_, used by the coarse pre-step, which keeps no enabled_ count.
bool ThEqualization::anyEnabled() const
{
    return std::any_of(working_.begin(), working_.end(), [](uint8_t b) { return (b & 1) != 0; });
}

void ThEqualization::detect(int column, int value, const uint32_t* frame)
{
    // Far from their edges most pixels count nothing: blocks of zeros are passed over at memory speed (the
    // pixel count is a multiple of the block, 65,536 a chip).
    constexpr uint32_t kBlock = 16;
    for (uint32_t at = 0; at < pixels_; at += kBlock) {
        const uint32_t* block = frame + at;
        uint32_t any = 0;
        for (size_t k = 0; k < kBlock; ++k)
            any |= block[k];
        if (any == 0)
            continue;
        for (uint32_t j = at; j < at + kBlock; ++j) {
            const uint32_t n = frame[j];
            // A pixel that counted nothing never responds, even with a threshold of 0.
            if (n == 0)
                continue;
            // A disabled pixel is masked only when it counts more than the acquisition count, e.g.
            // more than 20 counts over 20 acquisitions.
            if (working_[j] & 1) {
                if (n >= threshold_)
                    record(column, j, value);
            } else if (n > static_cast<uint32_t>(settings_.acqCount)) {
                // A pixel that counts while disabled does not obey its mask: its edge is no response.
                maskPixel(j, column);
            }
        }
    }
}

// Stores value as the pixel's edge in the column, disables it in working_ (clears bit 0, sets bit
// 1) and adds it to its chip's histogram. Values outside the histogram are dropped, and the pixel
// then stays enabled.
void ThEqualization::record(int column, uint32_t pixel, int value)
{
    if (value < 0 || value >= range_)
        return;
    edges_[static_cast<size_t>(column) * pixels_ + pixel] = static_cast<uint16_t>(value);
    enabled_ -= working_[pixel] & 1u;
    working_[pixel] = static_cast<uint8_t>((working_[pixel] & ~1u) | 2u);
    ++hist_[histIndex(column, static_cast<int>(pixel / kChipPixels), value)];
}

// Masks a pixel in base_, counts it for its chip and in total, and takes its edges in columns
// 0..upToColumn out of the histograms. upToColumn -1 touches no edge. A pixel already masked is
// left alone, so the counts never double.
void ThEqualization::maskPixel(uint32_t pixel, int upToColumn)
{
    if (!(base_[pixel] & 1))
        return;
    base_[pixel] = static_cast<uint8_t>(base_[pixel] & ~1u);
    const int chip = static_cast<int>(pixel / kChipPixels);
    ++masked_[static_cast<size_t>(chip)];
    ++maskedTotal_;
    for (int column = 0; column <= upToColumn; ++column) {
        uint16_t& e = edges_[static_cast<size_t>(column) * pixels_ + pixel];
        if (e != 0 && hist_[histIndex(column, chip, e)] > 0)
            --hist_[histIndex(column, chip, e)];
        e = 0;
    }
}

// Recomputes each chip's mean and sample standard deviation from the column's histogram over the
// current window, end excluded; fewer than 2 edges give 0 and 0. Then each unmasked pixel of the
// phases done so far whose edge is missing or beyond mean ± 6σ is masked, which also takes its
// edge out of the histogram.
void ThEqualization::phaseStatistics(int column)
{
    const int lo = std::min(start_, end_);
    const int hi = std::max(start_, end_);
    for (int chip = 0; chip < chips_; ++chip) {
        double n = 0, sum = 0, squares = 0;
        for (int v = std::max(lo, 0); v < std::min(hi + 1, range_); ++v) {
            if (v == end_)
                continue; // the end is not visited
            const double k = hist_[histIndex(column, chip, v)];
            n += k;
            sum += v * k;
            squares += static_cast<double>(v) * v * k;
        }
        double m = 0, s = 0;
        if (n >= 2) {
            m = sum / n;
            // Example: edges 10, 12 and 14: mean 12, squares/n ≈ 146.67, minus 144 gives 2.67,
            // times 3/2 gives 4, so s = 2.
            s = std::sqrt(std::max(0.0, n / (n - 1) * (squares / n - m * m)));
        }
        mean_[index(chip, column)] = m;
        sigma_[index(chip, column)] = s;
    }
    // Pixels of the phases measured so far that responded outside the window, or not at all, are masked.
    const int phases = progressPhase_ + 1;
    for (uint32_t j = 0; j < pixels_; ++j) {
        if (!(base_[j] & 1))
            continue;
        if (spacing_ > 1 && phaseOf(j, spacing_) >= phases)
            continue; // not measured yet
        const int chip = static_cast<int>(j / kChipPixels);
        const double m = mean_[index(chip, column)];
        const double s = sigma_[index(chip, column)];
        const uint16_t e = edges_[static_cast<size_t>(column) * pixels_ + j];
        if (e == 0 || e > m + kWindowSigmas * s || e < m - kWindowSigmas * s)
            maskPixel(j, column);
    }
}

// Takes the union of all chips' mean ± 6σ windows and moves start_ forward and end_ back to it,
// keeping both on the step grid from the current start. A window that would be empty becomes one
// step long. Chips whose mean and sigma are both 0 or less bound nothing.
void ThEqualization::narrowWindow(int column)
{
    bool any = false;
    double lo = 0, hi = 0;
    for (int chip = 0; chip < chips_; ++chip) {
        const double m = mean_[index(chip, column)];
        const double s = sigma_[index(chip, column)];
        if (m <= 0 && s <= 0)
            continue; // no statistics: it bounds nothing
        const double l = m - kWindowSigmas * s, h = m + kWindowSigmas * s;
        lo = any ? std::min(lo, l) : l;
        hi = any ? std::max(hi, h) : h;
        any = true;
    }
    if (!any)
        return;
    const int low = static_cast<int>(lo), high = static_cast<int>(hi);
    const int size = std::abs(step_);
    if (step_ > 0) {
        if (start_ < low && low < end_)
            start_ += size * ((low - start_) / size);
        if (high >= start_) {
            const int grid = start_ + size * ((high - start_ + size - 1) / size);
            end_ = std::min(end_, grid);
        }
        if (end_ <= start_)
            end_ = start_ + step_;
    } else {
        // The downward case mirrors the upward one, with start_ moving down toward high and end_
        // rising toward low.
        if (end_ < high && high < start_)
            start_ -= size * ((start_ - high) / size);
        if (low <= start_) {
            const int grid = start_ - size * ((start_ - low + size - 1) / size);
            end_ = std::max(end_, grid);
        }
        if (end_ >= start_)
            end_ = start_ + step_;
    }
}

// Per chip the target edge is the mean of the level means, or of levels 0 and top in two-level
// mode. Each unmasked pixel gets the level whose measured edge is nearest the target, or in
// two-level mode the interpolated level. A pixel missing an edge at a level it needs is masked
// with its edges in columns 0..top removed.
void ThEqualization::finalAdjustments()
{
    const int cmax = levels_ - 1;
    for (int chip = 0; chip < chips_; ++chip) {
        double target = 0;
        if (twoLevel_) {
            target = (mean_[index(chip, 0)] + mean_[index(chip, cmax)]) / 2.0;
        } else {
            for (int a = 0; a < levels_; ++a)
                target += mean_[index(chip, a)];
            target /= levels_;
        }
        for (uint32_t j = static_cast<uint32_t>(chip) * kChipPixels; j < (chip + 1u) * kChipPixels; ++j) {
            if (!(base_[j] & 1))
                continue;
            int chosen = cmax;
            if (twoLevel_) {
                const double e0 = edge(0, j), e1 = edge(cmax, j);
                if (e0 == 0 || e1 == 0) {
                    maskPixel(j, cmax);
                } else {
                    chosen = twoLevelAdjustment(target, e0, e1, cmax);
                }
            } else {
                double best = 1e100;
                int bestLevel = -1;
                for (int a = 0; a < levels_; ++a) {
                    const uint16_t e = edge(a, j);
                    if (e == 0) {
                        maskPixel(j, cmax);
                        break;
                    }
                    // Ties keep the lower level, since only a strictly smaller distance replaces
                    // the best.
                    const double d = std::abs(e - target);
                    if (d < best) {
                        best = d;
                        bestLevel = a;
                    }
                }
                chosen = bestLevel < 0 ? cmax : bestLevel;
            }
            base_[j] = withAdjustment(base_[j], chosen);
        }
    }
}

// ---- pre-steps ----

// Masks the pixels that count with the threshold at the quiet end of the sweep: they would respond at
// every value and spoil the statistics.
int ThEqualization::preStepNoisy()
{
    // base_ is sent with all unmasked pixels enabled, and the DAC is set to the sweep's start for
    // one acquisition.
    if (sendConfig(base_) != 0)
        return fail("Equalization: setting pix. cfgs. failed, aborting operation.");
    if (setScannedDac(configuredStart_, -1) != 0)
        return fail("Equalization: setting DACs failed, aborting operation.");
    if (abort_)
        return -1;
    if (table_->tvkCtrlPerformIntegralAcq(dev_, settings_.acqCount, settings_.acqTime, 0, nullptr) != 0)
        return fail("Equalization: acquisition failed, aborting operation.");
    if (table_->tvkCtrlGetFrame32(dev_, frame_.data(), pixels_, 0) != 0)
        return fail("Equalization: get frame failed, aborting operation.");
    // At least 1 count, so a factor of 0 still masks only pixels that counted. Example: factor 0.5
    // with 20 acquisitions masks at 10 counts or more.
    const double limit = std::max(1.0, settings_.countThresholdFactor * settings_.acqCount);
    for (uint32_t j = 0; j < pixels_; ++j)
        if (frame_[j] >= limit)
            maskPixel(j, -1);
    return 0;
}

// Sweeps the window coarsely at the two extreme levels with every pixel at once and narrows the window to
// the responses found, with two coarse steps of margin on either side.
int ThEqualization::preStepCoarse()
{
    // Example: step −2 gives a coarse step of −8, and a margin of 16 below.
    const int coarse = step_ * kCoarseStepFactor;
    int lowest = range_, highest = -1;
    // At each of the two levels a pixel is disabled once it responds, so each pixel is found at
    // most once per level; lowest and highest collect over both levels.
    for (int a : {0, levels_ - 1}) {
        for (uint32_t j = 0; j < pixels_; ++j) {
            uint8_t cfg = withAdjustment(base_[j], a);
            if (spacingMode_)
                cfg = static_cast<uint8_t>((cfg & ~2u) | ((cfg & 1u) ? 0u : 2u));
            working_[j] = cfg;
        }
        const int savedSpacing = spacing_;
        // With spacing_ 1 acquire's test-pulse column mask, on chip types other than 1, has all 32
        // bits set.
        spacing_ = 1; // every column at once
        for (int c = configuredStart_; coarse > 0 ? c < configuredEnd_ : c > configuredEnd_; c += coarse) {
            if (!anyEnabled())
                break;
            if (sendConfig(working_) != 0 || setScannedDac(c, -1) != 0) {
                spacing_ = savedSpacing;
                return fail("Equalization: setting DACs failed, aborting operation.");
            }
            if (const int r = acquire(0, frame_.data())) {
                spacing_ = savedSpacing;
                return r;
            }
            // The nonzero test keeps a threshold of 0 from counting pixels that saw nothing.
            for (uint32_t j = 0; j < pixels_; ++j)
                if ((working_[j] & 1) && frame_[j] >= threshold_ && frame_[j] != 0) {
                    working_[j] = static_cast<uint8_t>((working_[j] & ~1u) | 2u);
                    lowest = std::min(lowest, c);
                    highest = std::max(highest, c);
                }
        }
        spacing_ = savedSpacing;
    }
    if (highest < 0)
        return 0; // nothing responded: the full window stays
    const int size = std::abs(step_);
    const int margin = 2 * std::abs(coarse);
    // Rounds v toward configuredStart_ onto the step grid from it. Example: start 10, step 7, v
    // 40: 10 + 7·(30/7) = 38.
    auto onGrid = [&](int v) { return configuredStart_ + step_ * ((std::abs(v - configuredStart_)) / size); };
    if (step_ > 0) {
        // Example upward: start 10, end 94, step 2, coarse 8, margin 16, responses from 50 to 74:
        // the start becomes onGrid(34) = 34 and the end onGrid(min(94, 90)) = 90. onGrid reads
        // configuredStart_, so the end is put on the grid of the new start.
        const int from = onGrid(std::max(configuredStart_, lowest - margin));
        const int to = std::min(configuredEnd_, highest + margin);
        configuredStart_ = from;
        configuredEnd_ = std::max(from + step_, onGrid(to));
    } else {
        const int from = onGrid(std::min(configuredStart_, highest + margin));
        const int to = std::max(configuredEnd_, lowest - margin);
        configuredStart_ = from;
        configuredEnd_ = std::min(from + step_, onGrid(to));
    }
    return 0;
}

// ---- after a run ----

int ThEqualization::rewindow(double k)
{
    // Only after a successful run and for k > 0; NaN is refused.
    if (lastMethod_ == 0 || !(k > 0))
        return -1;
    // Re-decides every pixel from its equalized edge: enabled exactly when the edge is nonzero and
    // within mean ± k·σ of its chip's equalized column, including pixels masked during the run.
    // The chip's final mean and sigma come from the enabled edges, and the configuration is sent.
    // Example: mean 50, σ 2, k 3 keep edges 44..56.
    for (int chip = 0; chip < chips_; ++chip) {
        const double m = mean_[index(chip, levels_)];
        const double s = sigma_[index(chip, levels_)];
        double n = 0, sum = 0, squares = 0;
        for (uint32_t j = static_cast<uint32_t>(chip) * kChipPixels; j < (chip + 1u) * kChipPixels; ++j) {
            const double e = edge(levels_, j);
            const bool inside = e != 0 && e >= m - k * s && e <= m + k * s;
            const bool enabled = (base_[j] & 1) != 0;
            if (inside) {
                base_[j] = static_cast<uint8_t>(base_[j] | 1u);
                n += 1;
                sum += e;
                squares += e * e;
                if (!enabled) {
                    --masked_[static_cast<size_t>(chip)];
                    --maskedTotal_;
                }
            } else if (enabled) {
                base_[j] = static_cast<uint8_t>(base_[j] & ~1u);
                ++masked_[static_cast<size_t>(chip)];
                ++maskedTotal_;
            }
        }
        if (n >= 2) {
            finalMean_[static_cast<size_t>(chip)] = sum / n;
            finalSigma_[static_cast<size_t>(chip)] =
                std::sqrt(std::max(0.0, n / (n - 1) * (squares / n - (sum / n) * (sum / n))));
        } else {
            // -1 marks a chip with fewer than two pixels inside the window.
            finalMean_[static_cast<size_t>(chip)] = finalSigma_[static_cast<size_t>(chip)] = -1;
        }
    }
    if (sendConfig(base_) != 0)
        return fail("Equalization: setting pix. cfgs. failed, aborting operation.");
    windowFactor_ = k;
    return 0;
}

int ThEqualization::thresholdFromNoise(double percent)
{
    // Only after a kThlNoiseEdge run, and for a percent in 0..100.
    if (lastMethod_ != kThlNoiseEdge || !(percent >= 0 && percent <= 100))
        return -1;
    std::vector<uint16_t> dacs(static_cast<size_t>(chips_ * dacsPerChip_));
    // The DACs are read from the device now, so only the scanned DAC changes below.
    if (table_->tvkCtrlGetDACs(dev_, dacs.data(), static_cast<int>(dacs.size()), -1) != 0)
        return fail("Cannot get DACs/Pixel cfgs, aborting operation.");
    // The rewindow factor when one was applied, otherwise 6.
    const double m = windowFactor_ > 0 ? windowFactor_ : kWindowSigmas;
    const bool upward = step_ > 0;
    for (int chip = 0; chip < chips_; ++chip) {
        const double mean = mean_[index(chip, levels_)];
        const double sigma = sigma_[index(chip, levels_)];
        // Starts at the far end of the chip's equalized window in the sweep direction (mean + m·σ
        // upward, mean − m·σ + 1 downward) and steps back against that direction, subtracting each
        // value's histogram count from the unmasked pixels until at most percent of them remain or
        // the range ends. Example: 60,000 unmasked pixels and 1 % give a target of 600.
        int f = static_cast<int>(upward ? mean + m * sigma : mean - m * sigma + 1);
        f = std::clamp(f, 0, range_ - 1);
        // The chip's own unmasked pixels, fixed before stepping: p % of them keep responding.
        const double unmasked = kChipPixels - masked_[static_cast<size_t>(chip)];
        const double target = percent * unmasked / 100.0;
        double remaining = unmasked;
        while (remaining > target) {
            const int next = upward ? f - 1 : f + 1;
            if (next < 0 || next >= range_)
                break;
            remaining -= hist_[histIndex(levels_, chip, f)];
            f = next;
        }
        dacs[static_cast<size_t>(chip * dacsPerChip_ + scanned_)] = static_cast<uint16_t>(f);
    }
    if (table_->tvkCtrlSetDACs(dev_, dacs.data(), static_cast<int>(dacs.size()), -1, 0, 0) != 0)
        return fail("Equalization: setting DACs failed, aborting operation.");
    noisePercent_ = percent;
    return 0;
}

// Counts pixels with bit 0 clear in the configuration kept before the last run; 0 when none is
// kept.
int ThEqualization::previousMaskedTotal() const
{
    const auto masked = [](uint8_t b) { return !(b & 1); };
    return static_cast<int>(std::count_if(previousCfg_.begin(), previousCfg_.end(), masked));
}

int ThEqualization::restorePrevious()
{
    // Refused while running, without a device, or when nothing is kept. setUp keeps previousCfg_
    // across a rebind to a device of the same shape.
    if (running_ || !bound_ || previousCfg_.empty())
        return -1;
    const std::string device = " of device " + std::to_string(dev_) + " from before the run";
    // Both are sent even when one fails: the pixel configuration is the one that holds hours of work.
    int result = 0;
    if (table_->tvkCtrlSetPixelsCfg(dev_, previousCfg_.data(), pixels_, -1) != 0)
        result = fail(("Equalization: restoring the pixel configuration" + device + " failed.").c_str());
    if (table_->tvkCtrlSetDACs(dev_, previousDacs_.data(), static_cast<int>(previousDacs_.size()), -1, 0, 0) != 0)
        result = fail(("Equalization: restoring the DACs" + device + " failed.").c_str());
    if (result == 0 && table_->mgrLogMsg)
        table_->mgrLogMsg(kLogSource, "%s", 0,
                          ("Equalization: the DACs and pixel configuration" + device + " were put back.").c_str());
    return result;
}

std::string ThEqualization::maskedWarning() const
{
    // The int64_t product keeps 2·maskedTotal_ from overflowing. Example: with 262,144 pixels,
    // 131,072 masked gives no warning and 131,073 does.
    if (2 * static_cast<int64_t>(maskedTotal_) <= static_cast<int64_t>(pixels_))
        return {};
    return "More than half of the pixels are masked (" + std::to_string(maskedTotal_) + " of " +
           std::to_string(pixels_) +
           "): most pixels showed no threshold response between From and To. Check the method, the range and the "
           "source or test pulses.";
}

// Sends linear coefficients for chips 1..n−1, relative to chip 0, from the equalized column: a
// scale 3σᵢ/3σ₀ and an offset mᵢ − m₀·scale, which map chip 0's mean and 3σ edge onto chip i's.
// The last argument is 2 for THH methods and 1 otherwise. Example: m₀ 50, σ₀ 2, mᵢ 60, σᵢ 3: scale
// 1.5, offset 60 − 75 = −15. Refused when chip 0's σ is not positive.
int ThEqualization::balanceChips()
{
    if (lastMethod_ == 0 || chips_ < 2)
        return -1;
    const double s0 = 3 * sigma_[index(0, levels_)];
    const double m0 = mean_[index(0, levels_)];
    if (!(s0 > 0))
        return -1;
    std::vector<double> pairs;
    for (int chip = 1; chip < chips_; ++chip) {
        const double si = 3 * sigma_[index(chip, levels_)];
        const double mi = mean_[index(chip, levels_)];
        pairs.push_back(si / s0);
        pairs.push_back(mi - m0 * si / s0);
    }
    return table_->tvkCtrlSetDACRefCoef(dev_, pairs.data(), static_cast<int>(pairs.size()), thhMethod() ? 2 : 1);
}

// (3σ₀ + 3σ_top)·(L − 1)/L from the level-0 and top-level sweeps; -1 while either is unmeasured.
// Example: σ 4 and 5 with 8 levels: 27·7/8 = 23.625.
double ThEqualization::spreadWidth(int chip) const
{
    const double s0 = sigma_[index(chip, 0)];
    const double s1 = sigma_[index(chip, levels_ - 1)];
    if (s0 < 0 || s1 < 0)
        return -1;
    return (3 * s0 + 3 * s1) * ((levels_ - 1.0) / levels_);
}

// Builds a text report: a header with method, From, To and step, then per chip one row per swept
// value with the count at each measured level and the equalized count, tab separated. Refused
// before any successful run; a write failure goes to error and the log.
int ThEqualization::writeDistributions(const std::string& path, std::string* error) const
{
    if (lastMethod_ == 0)
        return -1;
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "Threshold equalization distributions\nType: %s\nFrom: %d\nTo: %d\nStep: %d\n",
                  methodLabel(lastMethod_), configuredStart_, configuredEnd_, step_);
    text += line;
    std::vector<int> columns;
    // Two-level runs list only levels 0 and top, the only ones swept.
    for (int a = 0; a < levels_; a += lastMode_ == 1 ? levels_ - 1 : 1)
        columns.push_back(a);
    for (int chip = 0; chip < chips_; ++chip) {
        std::snprintf(line, sizeof line, "Chip %d\n", chip);
        text += line;
        for (int a : columns) {
            std::snprintf(line, sizeof line, "Adj. bits %d\t", a);
            text += line;
        }
        text += "Adj. equalized\n";
        for (int c = configuredStart_; step_ > 0 ? c < configuredEnd_ : c > configuredEnd_; c += step_) {
            for (int a : columns) {
                std::snprintf(line, sizeof line, "%10d\t", hist_[histIndex(a, chip, c)]);
                text += line;
            }
            std::snprintf(line, sizeof line, "%10d\n", hist_[histIndex(levels_, chip, c)]);
            text += line;
        }
    }
    std::string reason;
    const int r = plat::replaceFile(path, text.data(), text.size(), &reason);
    if (r != 0) {
        char message[1024];
        // Return code -6 gets the cannot-open wording; any other failure gets the write-failure
        // one.
        std::snprintf(message, sizeof message,
                      r == -6 ? "Cannot open file %s for writing distributions: %s." : "Writing to file %s failed: %s.",
                      path.c_str(), reason.c_str());
        if (error)
            *error = message;
        if (table_ && table_->mgrLogMsg)
            table_->mgrLogMsg(kLogSource, "%s", 0, message);
        return -1;
    }
    return 0;
}

} // namespace equalizer
