/*
 * Runs one die through the probing sequence and writes a log of what it found. run reads the
 * device's chip count, DAC names, bit widths and current DAC values, then sizes two frames at
 * chipCount × kChipPixels, where chip c's pixels start at c × kChipPixels. The steps are chained,
 * and each writes its status, counts and THL into the per-chip ChipResults. writeLog prints those
 * results however far the chain got. Every message goes through ui_ under the name of its step, so
 * one step's messages share a single result line.
 */
#include "chip_test.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "platform/file_write.h"
#include "platform/numbers.h"

namespace probing {

namespace {

// Wait passed to the try-lock in takeDevice; if the device is still held after it, the step fails
// instead of blocking.
constexpr unsigned kStepLockMs = 1000;
constexpr const char* kDig = "Digital test";
constexpr const char* kScan = "DACs dep. scan";
constexpr const char* kAnin = "ANIN test";

// Each number followed by two blanks.
template <class Get>
std::string perChip(const std::vector<ChipResults>& chips, Get get)
{
    // For two chips with 3 and 0 bad columns the text is "3  0  ", trailing blanks included.
    std::string out;
    for (const ChipResults& c : chips)
        out += std::to_string(get(c)) + "  ";
    return out;
}

} // namespace

// Settings and the abort flag are kept as references, so both must outlive the test. ui is used
// without a null check, while depScan and preview are tested before each use.
ChipTest::ChipTest(const _MgrFuncTable* table, unsigned devId, const ChipTestSettings& settings,
                   DepScanClient* depScan, PreviewClient* preview, ProbeUi* ui, const std::atomic<bool>& abort)
    : t_(table), dev_(devId), s_(settings), depScan_(depScan), preview_(preview), ui_(ui), abort_(abort)
{
}

std::string ChipTest::path(const DieContext& die, const char* suffix) const
{
    // Example: outputDir "out", test "W1" and suffix "_log.txt" give "out/W1_log.txt"; no
    // separator is added or removed.
    return s_.outputDir + "/" + die.testName + suffix;
}

bool ChipTest::takeDevice(const char* step, DevLock& lock)
{
    // Success depends only on the flag written into the caller's lock, which lives in the step's
    // scope and so holds the device until that step returns.
    t_->tvkCtrlTryLockDevice(dev_, &lock.locked, kStepLockMs);
    if (!lock.locked) {
        ui_->result(step, "Failed: Tarvik device is busy.");
        return false;
    }
    ui_->result(step, "Running");
    return true;
}

int ChipTest::run(const DieContext& die)
{
    // Cleared first so the lines shown belong to this die only.
    ui_->clearResults();
    // A missing preview is only reported; the test runs without it.
    if (s_.showPreview && !(preview_ && preview_->isOpen()))
        ui_->result("Preview", "No preview window (plug-in \"tvkctrlui\" not available).");
    // These early returns come before writeLog, so no log file is written for this die.
    if (const int rc = t_->tvkCtrlGetDevInfo(dev_, &info_); rc != 0) {
        ui_->result(kDig, withReason("Digital test failed.", rc));
        return kNoClass;
    }
    // Limits the frame allocation below to 1–4 chips; this failure has no device message to add.
    if (info_.chipCount <= 0 || info_.chipCount > 4) {
        ui_->result(kDig, "Digital test failed.");
        return kNoClass;
    }
    chipCount_ = info_.chipCount;
    const char** names = nullptr;
    const int* bits = nullptr;
    int count = 0;
    dacNames_.clear();
    dacBits_.clear();
    // Names are kept only for a successful call with 1–64 entries. With none, the DAC values are
    // not read, the scan mask stays 0 and aninScan finds no THL. A null name becomes "" so names
    // and bits stay aligned by index.
    if (t_->tvkCtrlGetDACsNames(dev_, &names, &bits, &count) == 0 && names && bits && count > 0 && count <= 64)
        for (int i = 0; i < count; ++i) {
            dacNames_.emplace_back(names[i] ? names[i] : "");
            dacBits_.push_back(bits[i]);
        }
    try {
        // Example: with 4 chips each frame holds 4 × kChipPixels values.
        const size_t pixels = static_cast<size_t>(chipCount_) * kChipPixels;
        digitalFrame_.assign(pixels, 0);
        aninFrame_.assign(pixels, 0);
        chips_.assign(static_cast<size_t>(chipCount_), ChipResults{});
    } catch (const std::bad_alloc&) {
        ui_->result(kDig, "Memory allocation error.");
        return kNoClass;
    }
    // Every chip gets the board's id, so the log shows the same ID in each chip block.
    for (ChipResults& c : chips_)
        c.chipId = info_.chipboardId;
    if (!dacNames_.empty()) {
        std::vector<uint16_t> all(dacNames_.size() * chips_.size());
        // With -1 the device returns all chips in one buffer, chip-major: DAC i of chip c sits at
        // c × names + i. If the read fails, each chip's DAC list stays empty.
        if (t_->tvkCtrlGetDACs(dev_, all.data(), static_cast<int>(all.size()), -1) == 0)
            for (size_t c = 0; c < chips_.size(); ++c)
                chips_[c].dacs.assign(all.begin() + static_cast<long>(c * dacNames_.size()),
                                      all.begin() + static_cast<long>((c + 1) * dacNames_.size()));
    }
    // A failed step or an abort skips the steps after it. Classification runs only when all three
    // succeed, otherwise every chipClass stays kNoClass.
    const bool done = digitalTest(die) && !abort_ && dependencyScan(die) && !abort_ && aninTest(die);
    if (done)
        classify();
    // Skipped steps appear in the log with their "not run" statuses.
    writeLog(die);
    return chips_.empty() ? kNoClass : chips_[0].chipClass;
}

std::string ChipTest::withReason(const std::string& text, int rc) const
{
    int code = 0;
    const char* message = nullptr;
    // Only the message of this failure: the device keeps its last one after later calls succeed.
    if (!t_->tvkCtrlGetInfoMsg || t_->tvkCtrlGetInfoMsg(static_cast<int>(dev_), &code, &message) != 0 ||
        code != rc || !message || !*message)
        return text;
    // Example: "Setting DACs failed." with message "busy" becomes "Setting DACs failed: busy".
    return (text.ends_with('.') ? text.substr(0, text.size() - 1) : text) + ": " + message;
}

void ChipTest::saveFrame(const char* step, const std::string& file)
{
    // A failed save is only reported; the step still counts as done.
    if (t_->tvkCtrlSaveFrame(dev_, file.c_str(), 0, kResultFileFlags) == 0)
        ui_->result(step, "Result saved in \"" + file + "\"");
    else
        ui_->result(step, "Failed to save result to \"" + file + "\"");
}

bool ChipTest::digitalTest(const DieContext& die)
{
    DevLock lock(t_, static_cast<int>(dev_));
    if (!takeDevice(kDig, lock))
        return false;
    int good = 0;
    if (const int rc = t_->tvkCtrlPerformDigitalTest(dev_, &good, nullptr, 1, 0.0); rc != 0) {
        ui_->result(kDig, withReason("Digital test failed.", rc));
        return false;
    }
    const auto pixels = static_cast<uint32_t>(digitalFrame_.size());
    // The frame is read while the step still holds the device, straight after the test.
    if (const int rc = t_->tvkCtrlGetFrame16(dev_, digitalFrame_.data(), pixels, 0); rc != 0) {
        ui_->result(kDig, withReason("Getting dig. test frame data failed.", rc));
        return false;
    }
    if (preview_)
        preview_->showFrame();
    for (size_t c = 0; c < chips_.size(); ++c)
        chips_[c].digital = analyseDigital(digitalFrame_.data() + c * kChipPixels, s_.badColPixCount);
    ui_->result("Dig. bad columns", perChip(chips_, [](const ChipResults& c) { return c.digital.badColumns; }));
    ui_->result("Dig. bad pixels", perChip(chips_, [](const ChipResults& c) { return c.digital.badPixels; }));
    saveFrame(kDig, path(die, "_DigTest.dat"));
    return true;
}

bool ChipTest::dependencyScan(const DieContext& die)
{
    uint32_t mask = 0;
    int largest = 0;
    {
        // The lock's block ends before the scan starts, because the scan's worker needs the
        // device.
        DevLock lock(t_, static_cast<int>(dev_));
        if (!takeDevice(kScan, lock))
            return false;
        // Example: three DACs with 8, 10 and 6 bits give mask 7 and largest 1023. Bits are clamped
        // to 1–30 so the shift stays within an int, and only the first 32 DACs fit the mask.
        for (size_t i = 0; i < dacBits_.size() && i < 32; ++i) {
            mask |= 1u << i;
            largest = std::max(largest, (1 << std::clamp(dacBits_[i], 1, 30)) - 1);
        }
    } // the scan's worker takes the device itself
    const std::string results = path(die, "_DACs.txt");
    // Puts the same text into every chip's depScanStatus, so the log repeats the step line.
    const auto show = [this](const std::string& text) {
        for (ChipResults& c : chips_)
            c.depScanStatus = text;
        ui_->result(kScan, text);
    };
    const auto fail = [&show](const std::string& text) {
        show(text);
        return false;
    };
    if (mask == 0 || !depScan_ || !depScan_->bound(DepScanClient::Start))
        return fail("Start of Dependency scan failed.");
    if (s_.showDepScan)
        depScan_->showWnd(dev_, true, false);
    // The scan step is at least 1 so the scan always advances.
    if (depScan_->start(dev_, mask, s_.depSetDacsDef != 0, 0, largest, std::max(1, s_.depScanStep),
                        results.c_str()) != 0)
        return fail("Start of Dependency scan failed.");
    ui_->result(kScan, "Running...");
    // Result files that could not be written are reported on the step's line and in the log; the
    // sequence goes on.
    std::string unwritten;
    // The wait watches abort_, so an abort ends the scan without waiting for its end.
    switch (depScan_->waitEnd(dev_, abort_)) {
    case DepScanClient::End::Aborted: return fail("Aborted");
    case DepScanClient::End::Failed: {
        // The scan writes its results file after its last code and reports a failed write as its own
        // failure, naming the file (no other failure of the scan names it): the DACs were scanned.
        const std::string error = depScan_->lastError(dev_);
        // A failure that does not name the results file means the scan itself failed.
        if (error.find(results) == std::string::npos)
            return fail("Failed: " + error);
        unwritten = error;
        break;
    }
    case DepScanClient::End::Finished: break;
    }
    const std::string image = path(die, "_DACs.emf");
    // The image is tried even when the results file was not written; both messages are then joined
    // by a blank.
    if (depScan_->saveImage(dev_, image) != 0)
        unwritten += (unwritten.empty() ? "" : " ") + std::string("Failed to save dep. scan image to \"") + image +
                     "\"";
    show(unwritten.empty() ? "Scan saved in " + results : unwritten);
    return true;
}

bool ChipTest::aninTest(const DieContext& die)
{
    DevLock lock(t_, static_cast<int>(dev_));
    if (!takeDevice(kAnin, lock))
        return false;
    int thl = -1;
    // thl stays -1 unless the scan finishes. It is stored for every chip before the check, so the
    // log shows either -1 or the value reached.
    const int rc = aninScan(aninFrame_, &thl);
    for (ChipResults& c : chips_)
        c.aninThl = thl;
    if (rc != 0) {
        for (ChipResults& c : chips_)
            c.aninStatus = aninMessage_;
        return false;
    }
    for (size_t c = 0; c < chips_.size(); ++c) {
        chips_[c].anin = analyseAnin(aninFrame_.data() + c * kChipPixels, s_);
        chips_[c].aninStatus = "OK";
    }
    saveFrame(kAnin, path(die, "_ANIN.dat"));
    ui_->result("ANIN bad columns", perChip(chips_, [](const ChipResults& c) { return c.anin.badColumns; }));
    ui_->result("ANIN dead pixels", perChip(chips_, [](const ChipResults& c) { return c.anin.dead; }));
    ui_->result("ANIN bad pixels", perChip(chips_, [](const ChipResults& c) { return c.anin.low; }) + " (count < " +
                                       std::to_string(s_.aninBadLimit) + ")");
    ui_->result("ANIN noisy pixels", perChip(chips_, [](const ChipResults& c) { return c.anin.noisy; }) +
                                         " (count > " + std::to_string(s_.aninNoisyLimit) + ")");
    return true;
}

int ChipTest::aninFailed(const std::string& text)
{
    aninMessage_ = text;
    ui_->result(kAnin, text);
    // Returning -1 lets each failure path in aninScan end with a single return of this call.
    return -1;
}

// The threshold scan of the ANIN test, with the device held by the caller. 0 with the frame of the
// value that ended it; -1 after showing why not.
int ChipTest::aninScan(std::vector<int16_t>& frame, int* thl)
{
    const auto it = std::find(dacNames_.begin(), dacNames_.end(), "THL");
    // Also requires chip 0's DAC list to be complete, since the original values are gathered in
    // the same chip-major layout as the device read.
    if (it == dacNames_.end() || chips_[0].dacs.size() != dacNames_.size()) {
        return aninFailed("ANIN test failed.");
    }
    const size_t thlIndex = static_cast<size_t>(it - dacNames_.begin());
    // Example: a 10-bit THL allows values up to 1023; bits are clamped to 1–16.
    const int largest = (1 << std::clamp(dacBits_[thlIndex], 1, 16)) - 1;
    // chipType 0 or 1 uses the first step setting, others the ZRN one; the step is at least 1.
    const int step = std::max(1, info_.chipType <= 1 ? s_.aninAnalScanStep : s_.aninAnalScanStepZRN);
    std::vector<uint16_t> original;
    for (const ChipResults& c : chips_)
        original.insert(original.end(), c.dacs.begin(), c.dacs.end());
    const int size = static_cast<int>(original.size());

    // Gives the DACs back on every path out of the scan.
    struct Restore {
        ChipTest* self;
        const std::vector<uint16_t>& dacs;
        ~Restore()
        {
            const int count = static_cast<int>(dacs.size());
            if (const int rc = self->t_->tvkCtrlSetDACs(self->dev_, dacs.data(), count, -1, 0, 0))
                self->ui_->result(kAnin, self->withReason("Restoring original values of DACs failed.", rc));
        }
    } restore{this, original};

    // The pulses reach a pixel only through its test input (bit 1 of its configuration, active low):
    // every input is switched on for the scan, the configuration given back afterwards.
    std::vector<uint8_t> pixels(frame.size());
    // One configuration byte per pixel, sized like the frame. A failed read happens before
    // RestorePixels exists, so only the DACs are restored.
    if (const int rc = t_->tvkCtrlGetPixelsCfg(dev_, pixels.data(), static_cast<uint32_t>(pixels.size()), -1))
        return aninFailed(withReason("ANIN test failed.", rc));
    // Declared after Restore, so it is destroyed first: the pixel configuration is given back
    // before the DACs, on success and failure alike.
    struct RestorePixels {
        ChipTest* self;
        std::vector<uint8_t>& cfg;
        ~RestorePixels()
        {
            const auto size = static_cast<uint32_t>(cfg.size());
            if (const int rc = self->t_->tvkCtrlSetPixelsCfg(self->dev_, cfg.data(), size, -1))
                self->ui_->result(kAnin, self->withReason("Restoring the pixel configuration failed.", rc));
        }
    } restorePixels{this, pixels};
    // The copy keeps pixels intact for RestorePixels.
    std::vector<uint8_t> testOn = pixels;
    for (uint8_t& c : testOn)
        c = static_cast<uint8_t>(c & ~2u);
    if (const int rc = t_->tvkCtrlSetPixelsCfg(dev_, testOn.data(), static_cast<uint32_t>(testOn.size()), -1))
        return aninFailed(withReason("ANIN test failed.", rc));

    ui_->result(kAnin, "Sending test pulses...");
    // Working copy of all chips' DACs; only the THL entries change.
    std::vector<uint16_t> dacs = original;
    // Starts from chip 0's THL and gives every chip the same value. Example: start 300, step 5,
    // largest 1023 tries 300, 305, … 1020, then fails at 1025.
    for (int value = original[thlIndex];; value += step) {
        if (value > largest) {
            return aninFailed("ANIN test failed.");
        }
        // Checked once per value, so an abort waits for the current acquisition to finish.
        if (abort_) {
            return aninFailed("Scanning threshold for ANIN aborted");
        }
        for (size_t c = 0; c < chips_.size(); ++c)
            dacs[c * dacNames_.size() + thlIndex] = static_cast<uint16_t>(value);
        if (const int rc = t_->tvkCtrlSetDACs(dev_, dacs.data(), size, -1, 0, 0))
            return aninFailed(withReason("Setting DACs failed, aborting operation.", rc));
        ui_->result(kAnin, "Scanning ANIN threshold (THL = " + std::to_string(value) + ")");
        // A negative pulse count is sent as 0.
        const auto pulses = static_cast<uint32_t>(std::max(0, s_.pulseCount));
        if (const int rc = t_->tvkCtrlPerformTestPulseAcq(dev_, s_.pulseHeight, s_.pulsePeriod, pulses, 0xFFFFFFFFu))
            return aninFailed(withReason("ANIN test failed.", rc));
        if (const int rc = t_->tvkCtrlGetFrame16(dev_, frame.data(), static_cast<uint32_t>(frame.size()), 0))
            return aninFailed(withReason("Fail to get ANIN test data.", rc));
        if (preview_)
            preview_->showFrame();
        // The scan stops at the first value whose share reaches aninGoodShare, leaving that
        // value's data in frame for aninTest to analyse.
        if (aninShareInRange(frame.data(), static_cast<int>(frame.size()), s_) >= s_.aninGoodShare) {
            *thl = value;
            ui_->result(kAnin, "Scanning threshold for ANIN finished.");
            return 0;
        }
    }
}

void ChipTest::classify()
{
    for (size_t c = 0; c < chips_.size(); ++c)
        chips_[c].chipClass = classifyChip(digitalFrame_.data() + c * kChipPixels, aninFrame_.data() + c * kChipPixels, s_);
    // Every chip is classified, but only chip 0's class is shown here and returned by run.
    ui_->result("Chip class", std::string(1, classLetter(chips_[0].chipClass)));
}

void ChipTest::writeLog(const DieContext& die)
{
    char when[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the POSIX reentrant form, so the shared static result of localtime is not
    // used.
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::string log = "Wafer name: " + die.waferName + "\n" + "Time: " + when + "\n" + "Test name: " + die.testName + "\n";
    // Per DieContext, a negative current means it was not measured.
    const auto current = [](double mA) { return mA < 0 ? std::string("not measured") : plat::formatFixed(mA, 1) + " mA"; };
    for (size_t c = 0; c < chips_.size(); ++c) {
        const ChipResults& r = chips_[c];
        log += "\nChip ID: " + r.chipId + "\n";
        log += "DAC values of chip " + std::to_string(c) + ":\n";
        // Bounded by both sizes, so a chip whose DAC read failed lists no values.
        for (size_t i = 0; i < r.dacs.size() && i < dacNames_.size(); ++i)
            log += dacNames_[i] + ": " + std::to_string(r.dacs[i]) + "\n";
        log += "Dig. bad columns: " + std::to_string(r.digital.badColumns) + "\n";
        log += "Dig. bad pixels: " + std::to_string(r.digital.badPixels) + "\n";
        log += "DACs dep. scan status: " + r.depScanStatus + "\n";
        log += "ANIN status: " + r.aninStatus + "\n";
        log += "ANIN THL: " + std::to_string(r.aninThl) + "\n";
        log += "ANIN bad columns: " + std::to_string(r.anin.badColumns) + "\n";
        log += "ANIN dead pixels: " + std::to_string(r.anin.dead) + "\n";
        log += "ANIN bad pixels: " + std::to_string(r.anin.low) + "\n";
        log += "ANIN noisy pixels: " + std::to_string(r.anin.noisy) + "\n";
        // The die's currents are repeated in each chip's block.
        log += "Measured current (VDDA): " + current(die.currentVdda) + "\n";
        log += "Measured current (VDDD): " + current(die.currentVddd) + "\n";
        log += std::string("Chip class: ") + classLetter(r.chipClass) + "\n";
    }
    const std::string file = path(die, "_log.txt");
    std::string error;
    // The file is written in full; a failure is only shown on the "Log file" line and does not
    // change what run returns.
    if (plat::replaceFile(file, log.data(), log.size(), &error) != 0)
        ui_->result("Log file", error);
}

} // namespace probing
