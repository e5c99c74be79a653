/*
 * Keeps one device's DAC values, reference flags, read-back senses and external-DAC setting behind
 * a data lock, so the window thread and the event handlers can share them. Each device call is
 * made outside that lock: inputs are copied out under it, and results are stored back under it
 * afterwards. When the device cannot be locked, the window's apply calls (applyDacs, applyExtDac,
 * sense, readExtDac) leave the work as pending flags instead. applyPending, readBack and
 * readPendingExtDac later send or read what waits, and report back through the notifier. The file
 * also holds the free helpers for Locked propagation, slider ranges, sense texts and the settings
 * files.
 */
#include "dac_deck_core.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

#include "platform/ini.h"
#include "platform/numbers.h"

namespace dacdeck {

// reset runs here so the counts, buffers and pending flags match the device from the start.
DacState::DacState(const _MgrFuncTable* table, unsigned devId) : table_(table), devId_(devId) { reset(); }

int DacState::reset()
{
    const char** names = nullptr;
    const int* widths = nullptr;
    int dacs = 0;
    // The names and widths are not kept here; only the DAC count is used.
    int rc = table_->tvkCtrlGetDACsNames(devId_, &names, &widths, &dacs);
    _DevInfo info{};
    const int infoRc = table_->tvkCtrlGetDevInfo(devId_, &info);
    if (rc == 0)
        rc = infoRc;
    // Both device calls are already done, so the data lock is taken only to store their results.
    std::lock_guard<std::mutex> guard(mutex_);
    // If either device call fails, the DAC count and chip count become 0, and so does valueCount_.
    // applyDacs then returns Unchanged for every input, and readBack returns early on the empty
    // buffer.
    dacCount_ = rc == 0 && dacs > 0 ? dacs : 0;
    chipCount_ = rc == 0 && info.chipCount > 0 ? info.chipCount : 0;
    chipType_ = info.chipType;
    valueCount_ = dacCount_ * chipCount_;
    // The values are held chip after chip. For example, 3 DACs on 2 chips give 6 entries, and DAC
    // 1 of chip 1 sits at index 4.
    pendingDacs_.assign(static_cast<size_t>(valueCount_), 0);
    // Each sense array holds every chip's mean followed by every chip's deviation, so it has 2 ×
    // chipCount entries.
    thlSense_.assign(2 * static_cast<size_t>(chipCount_), 0.0);
    thhSense_ = thlSense_;
    fbkSense_ = thlSense_;
    extDacPending_ = dacsPending_ = sensePending_ = false;
    pendingRefChip_ = pendingRefFlags_ = 0;
    // The indices go back to -1, so setIndices must be called again after each reset before any
    // sense is read.
    thlIndex_ = thhIndex_ = fbkIndex_ = -1;
    return rc;
}

void DacState::setNotifier(Notifier notifier) { notifier_ = std::move(notifier); }

void DacState::setIndices(int thl, int thh, int fbk)
{
    std::lock_guard<std::mutex> guard(mutex_);
    thlIndex_ = thl;
    thhIndex_ = thh;
    fbkIndex_ = fbk;
}

void DacState::setSenseCount(int count)
{
    std::lock_guard<std::mutex> guard(mutex_);
    senseCount_ = std::clamp(count, 1, kMaxSenseCount);
}

int DacState::senseCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return senseCount_;
}

int DacState::dacCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return dacCount_;
}

int DacState::chipCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return chipCount_;
}

int DacState::chipType() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return chipType_;
}

int DacState::tryLock()
{
    int locked = 0;
    // Timeout 0 means a single try. An error from the call is also returned as 0, so a device that
    // is gone looks busy and its values stay pending.
    if (table_->tvkCtrlTryLockDevice(devId_, &locked, 0) != 0)
        return 0;
    return locked;
}

void DacState::release() { table_->tvkCtrlReleaseDevice(devId_); }

void DacState::notify(Notice notice, int code)
{
    if (notifier_)
        notifier_(notice, code);
}

void DacState::failed(const char* what, int code)
{
    // The error is logged only when the manager table supplies a logger. The window is notified in
    // every case.
    if (table_->mgrLogMsg)
        table_->mgrLogMsg("dacdeck", "Device %u: %s failed with %d.", 0, devId_, what, code);
    notify(Notice::Error, code);
}

Applied DacState::applyDacs(const std::vector<uint16_t>& values, int selectedChip, int refFlags, int* code)
{
    int valueCount;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        valueCount = valueCount_;
    }
    // A vector of the wrong length, or a device that reported no values, is left unsent.
    if (static_cast<int>(values.size()) != valueCount || valueCount == 0)
        return Applied::Unchanged;
    if (tryLock()) {
        std::vector<uint16_t> current(static_cast<size_t>(valueCount)); // sized from the device
        // The device's current values are read first, so an apply that changes nothing is not
        // sent. If that read fails, the values are sent anyway.
        int rc = table_->tvkCtrlGetDACs(devId_, current.data(), valueCount, -1);
        Applied result = Applied::Unchanged;
        if (rc != 0 || current != values) {
            rc = table_->tvkCtrlSetDACs(devId_, values.data(), valueCount, -1, selectedChip, refFlags);
            result = rc == 0 ? Applied::Sent : Applied::Failed;
        }
        release();
        // When the values were unchanged, code receives the result of the read, which is 0.
        if (code)
            *code = rc;
        if (result == Applied::Failed)
            failed("setting the DACs", rc);
        return result;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pendingDacs_ = values;
        // Only the newest reference chip is kept, while the flags pile up across pending applies.
        pendingRefChip_ = selectedChip;
        pendingRefFlags_ |= refFlags; // kept until applied: a later unlocked move must not drop them
        // The next applyPending sends these values, or the next readBack keeps them rather than
        // overwriting them with the device's values.
        dacsPending_ = true;
    }
    return Applied::Pending;
}

Applied DacState::applyExtDac(int dacIndex, double value, int* code)
{
    if (tryLock()) {
        const int rc = table_->tvkCtrlSetExtDAC(devId_, dacIndex, value);
        release();
        if (code)
            *code = rc;
        if (rc != 0) {
            failed("setting the external DAC", rc);
            return Applied::Failed;
        }
        return Applied::Sent;
    }
    // Only the newest index and value wait. A later busy apply replaces an earlier one.
    std::lock_guard<std::mutex> guard(mutex_);
    extDacIndex_ = dacIndex;
    extDacValue_ = value;
    extDacPending_ = true;
    return Applied::Pending;
}

Applied DacState::sense(int* code)
{
    if (!tryLock()) {
        std::lock_guard<std::mutex> guard(mutex_);
        sensePending_ = true;
        return Applied::Pending;
    }
    // readBack reports its own failures through failed, so code is set to 0 here.
    readBack();
    release();
    if (code)
        *code = 0;
    return Applied::Sent;
}

Applied DacState::readExtDac()
{
    if (!tryLock()) {
        std::lock_guard<std::mutex> guard(mutex_);
        extReadPending_ = true;
        return Applied::Pending;
    }
    extDacChanged();
    release();
    return Applied::Sent;
}

// A busy device on opening the window sets extReadPending_. This call retries that read once;
// extDacChanged clears the flag when the read succeeds.
void DacState::readPendingExtDac()
{
    bool pending = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pending = extReadPending_;
    }
    if (pending)
        readExtDac();
}

void DacState::senseLater()
{
    std::lock_guard<std::mutex> guard(mutex_);
    sensePending_ = true;
}

// Takes no device lock itself.
void DacState::applyPending()
{
    int extIndex = -1;
    double extValue = 0;
    bool ext = false, dacs = false, sensing = false;
    std::vector<uint16_t> values;
    int refChip = 0, refFlags = 0;
    {
        // Each pending flag is cleared together with the copy of its data, in one locked step. A
        // move the window makes during the device calls below therefore sets the flag again for a
        // later turn.
        std::lock_guard<std::mutex> guard(mutex_);
        ext = extDacPending_;
        extIndex = extDacIndex_;
        extValue = extDacValue_;
        extDacPending_ = false;
        dacs = dacsPending_;
        if (dacs) {
            values = pendingDacs_;
            refChip = pendingRefChip_;
            refFlags = pendingRefFlags_;
            dacsPending_ = false;
            pendingRefFlags_ = 0;
        }
        // sensePending_ is read but not cleared. readBack alone clears it, so a sense that waits
        // behind a DAC send stays pending.
        sensing = sensePending_;
    }
    // The external DAC is sent before the DAC values.
    if (ext) {
        const int rc = table_->tvkCtrlSetExtDAC(devId_, extIndex, extValue);
        if (rc != 0)
            failed("setting the external DAC", rc);
    }
    if (dacs) {
        const int rc = table_->tvkCtrlSetDACs(devId_, values.data(), static_cast<int>(values.size()), -1, refChip,
                                              refFlags);
        if (rc != 0)
            failed("setting the DACs", rc);
    } else if (sensing) {
        readBack();
    }
}

void DacState::readBack()
{
    std::vector<uint16_t> values;
    int thl, thh, fbk, samples, chips, type;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The pending vector is copied only to get a buffer of the right length. The device read
        // below overwrites it.
        values = pendingDacs_;
        thl = thlIndex_;
        thh = thhIndex_;
        fbk = fbkIndex_;
        samples = senseCount_;
        chips = chipCount_;
        type = chipType_;
    }
    // An empty buffer means reset found no DACs or chips, so there is nothing to read.
    if (values.empty())
        return;
    const int size = 2 * chips; // sized from the device
    std::vector<double> thlS(static_cast<size_t>(size), 0.0), thhS(thlS), fbkS(thlS);
    int rc = table_->tvkCtrlGetDACs(devId_, values.data(), static_cast<int>(values.size()), -1);
    // Each sense runs only if every earlier call succeeded and its index was found. A skipped
    // array stays at zero.
    if (rc == 0 && thl >= 0)
        rc = table_->tvkCtrlGetSingleDACAnalog(devId_, thlS.data(), size, thl, -1, samples);
    if (rc == 0 && fbk >= 0)
        rc = table_->tvkCtrlGetSingleDACAnalog(devId_, fbkS.data(), size, fbk, -1, samples);
    // Chip type 3 gets no THH sense, so its THH array keeps zeros.
    if (rc == 0 && thh >= 0 && type != 3)
        rc = table_->tvkCtrlGetSingleDACAnalog(devId_, thhS.data(), size, thh, -1, samples);
    bool ext = false;
    int extIndex = -1;
    double extValue = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A reset made during the device calls can change the buffer length. Results of the old
        // length are then dropped.
        if (rc == 0 && values.size() == pendingDacs_.size()) {
            if (!dacsPending_) // a move waiting to be sent stays as the user made it
                pendingDacs_ = values;
            thlSense_ = thlS;
            thhSense_ = thhS;
            fbkSense_ = fbkS;
        }
        // The sense is cleared even when the read failed. The failure goes to the window as an
        // Error notice instead.
        sensePending_ = false;
        ext = extDacPending_;
        extIndex = extDacIndex_;
        extValue = extDacValue_;
        extDacPending_ = false;
    }
    if (rc != 0)
        failed("reading back the DACs", rc);
    else
        notify(Notice::ReadBackDone);
    // An external-DAC setting that waited is sent after the read-back.
    if (ext) {
        const int extRc = table_->tvkCtrlSetExtDAC(devId_, extIndex, extValue);
        if (extRc != 0)
            failed("setting the external DAC", extRc);
    }
}

void DacState::extDacChanged()
{
    int index = -1;
    double value = 0;
    // The device is read into locals, so no device call is made while the data lock is held.
    const int rc = table_->tvkCtrlGetExtDAC(devId_, &index, &value);
    if (rc != 0) {
        failed("reading the external DAC", rc);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        extDacIndex_ = index;
        extDacValue_ = value;
        extReadPending_ = false;
    }
    notify(Notice::ExtDacRead);
}

// All fields are copied under one lock, so the window never sees values from one read mixed with
// senses from another.
DacState::Snapshot DacState::snapshot() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    Snapshot s;
    s.values = pendingDacs_;
    s.thl = thlSense_;
    s.thh = thhSense_;
    s.fbk = fbkSense_;
    s.extDacIndex = extDacIndex_;
    s.extDacValue = extDacValue_;
    s.dacsPending = dacsPending_;
    s.extDacPending = extDacPending_;
    s.sensePending = sensePending_;
    s.pendingRefFlags = pendingRefFlags_;
    return s;
}

bool withReadyWindow(DeckDevice& device, bool mayWait, const std::function<void(DeckDevice&)>& fn)
{
    // A window that is not ready counts as done, so a caller that retries on false does not loop
    // on it.
    if (!device.windowReady)
        return true;
    const _MgrFuncTable* table = device.table;
    const unsigned devId = device.devId;
    int locked = 0;
    if (table->tvkCtrlTryLockDevice(devId, &locked, mayWait ? MGR_WAIT_INFINITE : 0) != 0)
        return true; // no such device any more
    if (!locked)
        return false;
    // Declared before the window guard, so it is destroyed after it. The window lock is released
    // first, then the device lock.
    struct Release {
        const _MgrFuncTable* table;
        unsigned devId;
        ~Release() { table->tvkCtrlReleaseDevice(devId); }
    } release{table, devId};
    std::lock_guard<plat::OwnedRecursiveMutex> window(device.windowLock);
    // windowReady is checked again under the window lock, because the window may have been closed
    // between the first check and the lock.
    if (device.windowReady)
        fn(device);
    return true;
}

// A plain passthrough would leave the old device's record registered while the new device's state
// reads the hardware. remove runs first for that reason.
std::shared_ptr<DeckDevice> DeckRegistry::add(const _MgrFuncTable* table, unsigned devId,
                                              plat::OwnedRecursiveMutex& windowLock)
{
    remove(devId); // before the new device's values are read from the device
    return add(devId, std::make_shared<DeckDevice>(table, devId, windowLock));
}

bool DeckRegistry::withReadyDevice(intptr_t devId, bool mayWait, const std::function<void(DeckDevice&)>& fn)
{
    bool done = true;
    // If no device with this id runs, done stays true.
    run(devId, [&](DeckDevice& device) { done = withReadyWindow(device, mayWait, fn); });
    return done;
}

void lockPropagate(std::vector<uint16_t>& values, int dacCount, int chipCount, int selectedChip, int dac,
                   uint32_t lockedMask, int thlIndex, int thhIndex, int& refFlags)
{
    // Both the locked mask and the dac index are limited to 32 bits, so DAC 32 and above never
    // propagate.
    if (chipCount < 2 || dac < 0 || dac >= dacCount || dac >= 32 || !(lockedMask & (1u << dac)))
        return;
    if (static_cast<size_t>(dacCount) * static_cast<size_t>(chipCount) != values.size())
        return;
    // THL and THH are not copied. The reference flag asks tvkCtrlSetDACs to derive the other chips
    // from the selected one.
    if (dac == thlIndex) {
        refFlags |= kRefThl;
        return;
    }
    if (dac == thhIndex) {
        refFlags |= kRefThh;
        return;
    }
    // Example: with 3 DACs and 2 chips, selected chip 1 and dac 2, v = values[5] is written to
    // values[2] and values[5].
    const uint16_t v = values[static_cast<size_t>(selectedChip * dacCount + dac)];
    for (int chip = 0; chip < chipCount; ++chip)
        values[static_cast<size_t>(chip * dacCount + dac)] = v;
}

int extDacRange(double min, double max, double step)
{
    // The test !(step > 0) also turns down a NaN step.
    if (!(step > 0))
        return 0;
    // Adding 0.5 before truncation rounds to the nearest step. Example: min 0, max 2.5, step 0.1
    // gives 25.5, which becomes 25.
    const double r = (max - min) / step + 0.5;
    // Negative or NaN results, and results past the int range, become 0, so the cast never
    // overflows.
    return r > 0 && r < 2147483647.0 ? static_cast<int>(r) : 0;
}

int extDacPosition(double value, double min, double step)
{
    if (!(step > 0))
        return 0;
    // Example: value 1.23, min 0, step 0.1 gives 12.8, which becomes position 12.
    const double p = (value - min) / step + 0.5;
    return p > 0 && p < 2147483647.0 ? static_cast<int>(p) : 0;
}

std::string senseText(const std::vector<double>& a, const std::vector<double>& fbk, int chip, int chipCount,
                      int senseCount)
{
    const size_t n = static_cast<size_t>(chipCount);
    // The check requires both arrays to hold at least chipCount means and chipCount deviations.
    if (chip < 0 || chip >= chipCount || a.size() < 2 * n || fbk.size() < 2 * n)
        return "-";
    const size_t c = static_cast<size_t>(chip);
    const std::string diff = plat::formatFixed(a[c] - fbk[c], 4); // "%.4f" in the C locale
    if (senseCount < 2)
        return diff;
    // Example: with 2 chips, the text for chip 1 combines a[3] and fbk[3] as the square root of
    // their summed squares.
    return diff + " (" + plat::formatFixed(std::sqrt(a[n + c] * a[n + c] + fbk[n + c] * fbk[n + c]), 4) + ")";
}

Settings readSettings(const std::string& deviceFile, const std::string& defaultFile)
{
    // The per-device file counts as usable only if it can be opened for reading. Otherwise every
    // key comes from the default file.
    const std::string& file = std::ifstream(deviceFile).is_open() ? deviceFile : defaultFile;
    Settings s;
    s.activeDacs = plat::getProfileInt("Settings", "ActiveDacs", -1, file.c_str());
    s.lockedDacs = plat::getProfileInt("Settings", "LockedDacs", 0, file.c_str());
    s.senseCount = plat::getProfileInt("Settings", "SenseCount", 1, file.c_str());
    // The clamp also covers hand-edited values that are zero or negative.
    s.senseCount = std::clamp(s.senseCount, 1, kMaxSenseCount);
    return s;
}

int writeSettings(const std::string& file, const Settings& settings, std::string* errorText)
{
    const std::pair<const char*, int> keys[] = {
        {"ActiveDacs", settings.activeDacs}, {"LockedDacs", settings.lockedDacs}, {"SenseCount", settings.senseCount}};
    // Writing stops at the first key that fails, so the keys before it are already written.
    for (const auto& [key, value] : keys)
        if (int rc = plat::writeProfileString("Settings", key, std::to_string(value).c_str(), file.c_str(), errorText))
            return rc;
    return 0;
}

} // namespace dacdeck
