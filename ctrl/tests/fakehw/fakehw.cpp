// Test-only hardware library: several configurable devices, every acquisition mode, callbacks,
// hardware-info items of every type and injectable failures. Tests steer it through its ini file and the
// control functions of fakehw.h.
#include "fakehw.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hwlibs/common/hw_func_table.h"
#include "platform/ini.h"
#include "tvk_export.h"
#include "tvk_hw.h"

namespace {

// Error code that getHwInfo returns when copyHwInfoItem reports that the caller's buffer is too
// small. kInvalidId is only handed to the Library base constructor.
constexpr int kInvalidId = -1000;
constexpr int kItemTooSmall = -1001;

// Static description of one hardware-info item. The type is used as an index into kTypeSizes, and
// the count is the number of elements, so an item's byte size is the element size times the count.
struct ItemDef {
    const char* name;
    const char* description;
    uint32_t type;
    uint32_t count;
    uint32_t flags;
};

const uint32_t kCfgW = HWINFO_CONFIG | HWINFO_WRITABLE;
// Order matters. initialValue switches on these positions, and the last two entries must stay the
// scope items, because kItemCount drops exactly two from the end.
const ItemDef kItems[] = {
    {"Bool item", "A bool", TYPE_BOOL, 1, kCfgW | HWINFO_TO_FRAME},
    {"Char item", "A text", TYPE_CHAR, 32, kCfgW},
    {"UChar item", "Unsigned chars", TYPE_UCHAR, 8, kCfgW},
    {"Byte item", "Bytes", TYPE_BYTE, 3, kCfgW},
    {"I16 item", "Two i16", TYPE_I16, 2, kCfgW | HWINFO_TO_FRAME},
    {"U16 item", "A u16", TYPE_U16, 1, kCfgW},
    {"I32 item", "An i32", TYPE_I32, 1, kCfgW},
    {"U32 item", "A u32, not stored", TYPE_U32, 1, HWINFO_WRITABLE | HWINFO_TO_FRAME},
    {"Float item", "Two floats", TYPE_FLOAT, 2, kCfgW},
    {"Double item", "A double", TYPE_DOUBLE, 1, kCfgW | HWINFO_TO_FRAME},
    {"String item", "A string", TYPE_STRING, 16, kCfgW},
    {"Big item", "Longer than the usual item buffer", TYPE_CHAR, 1500, kCfgW},
    {"Version", "Read-only version", TYPE_U32, 1, 0},
    // With [Fake] Scope=1 only: the scope items of the USB readout box.
    {"ScopeOnTrg", "Start scope on trigger", TYPE_BOOL, 1, kCfgW},
    {"Scope data", "Scope data", TYPE_U16, 450, 0},
};
// kItemCount is what itemCount reports without [Fake] Scope=1. The two scope indices follow right
// after it.
constexpr int kAllItemCount = sizeof(kItems) / sizeof(kItems[0]);
constexpr int kItemCount = kAllItemCount - 2;   // without the scope items
constexpr int kScopeOnTrgItem = kItemCount;
constexpr int kScopeDataItem = kItemCount + 1;
// Element size in bytes, indexed by an item's type value, so its order has to follow the TYPE_
// constants. Bools take four bytes, which is why initialValue stores an int32 for them.
const int kTypeSizes[] = {4, 1, 1, 1, 2, 2, 4, 4, 4, 8, 4};

// Builds the zero-filled storage of item index and copies its starting value into the front. Texts
// shorter than the item, such as "fake text" in 32 chars, keep the trailing zeros as their
// terminator. Scope data stays all zero.
std::vector<unsigned char> initialValue(int index)
{
    const ItemDef& def = kItems[index];
    std::vector<unsigned char> v(static_cast<size_t>(kTypeSizes[def.type]) * def.count, 0);
    auto put = [&](const void* p, size_t n) { std::memcpy(v.data(), p, n); };
    switch (index) {
    case 0: { int32_t b = 1; put(&b, 4); break; }
    case 1: put("fake text", 9); break;
    case 2: put("abc", 3); break;
    case 3: { unsigned char b[] = {1, 2, 3}; put(b, 3); break; }
    case 4: { int16_t s[] = {-5, 7}; put(s, 4); break; }
    case 5: { uint16_t u = 65535; put(&u, 2); break; }
    case 6: { int32_t i = -123456; put(&i, 4); break; }
    case 7: { uint32_t u = 42; put(&u, 4); break; }
    case 8: { float f[] = {1.5f, -0.25f}; put(f, 8); break; }
    case 9: { double d = 3.14159; put(&d, 8); break; }
    case 10: put("str val", 7); break;
    case 11: put("big", 3); break;
    case 12: { uint32_t u = 7; put(&u, 4); break; }
    // The scope switch item is matched by its constant, because its position is only known as
    // kItemCount.
    case kScopeOnTrgItem: { int32_t b = 1; put(&b, 4); break; }
    default: break;
    }
    return v;
}

// Seconds on the steady clock. Only differences of two readings are used, to time acquisitions.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Declared here because discover and the FakeDevice code use it before fake() is defined.
std::string iniPath();

// def is passed through as the default for a missing key.
int iniInt(const std::string& file, const std::string& section, const char* key, int def)
{
    return plat::getProfileInt(section.c_str(), key, def, file.c_str());
}

std::string iniText(const std::string& file, const std::string& section, const char* key, const std::string& def)
{
    // Values are read through a fixed 512-byte buffer.
    char out[512];
    plat::getProfileString(section.c_str(), key, def.c_str(), out, sizeof out, file.c_str());
    return out;
}

// The chip-ordered indices of the entries "chip:row:column" of text that lie on a device of this many
// chips, sorted, each once.
std::vector<uint32_t> stuckPixels(const std::string& text, int chips)
{
    std::vector<uint32_t> out;
    std::istringstream entries(text);
    std::string entry;
    // Entries are whitespace-separated. The trailing %c makes sscanf return 4 when anything
    // follows the column, so "1:2:3x" is skipped just like a malformed entry.
    while (entries >> entry) {
        unsigned chip = 0, row = 0, column = 0;
        char end = 0;
        if (std::sscanf(entry.c_str(), "%u:%u:%u%c", &chip, &row, &column, &end) != 3 || chips < 0 ||
            chip >= static_cast<unsigned>(chips) || row >= 256 || column >= 256)
            continue;
        // Example: "1:2:3" on a two-chip device gives 1*65536 + 2*256 + 3 = 66051. A chip number
        // of 2 or more on that device is dropped.
        out.push_back(chip * 65536 + row * 256 + column);
    }
    // Sorting and then removing adjacent duplicates lists each pixel once, even when the ini names
    // it twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Declared early because the acquisition worker thread in startAcquisition calls it.
void fire(void* tag, int event);

class FakeDevice final : public hwkit::Device {
public:
    FakeDevice(const std::string& ini, int index);
    // Joins any worker thread before destruction, because destroying a std::thread that is still
    // joinable terminates the program.
    ~FakeDevice() override { stopWorker(); }

    int beforeCall(const char* function) override;
    int init() override;
    int closeDevice() override;
    int getHwInfoFlags(int index, uint32_t* flags) override;
    int getHwInfo(int index, HwInfoItem* item, int* dataSize) override;
    int setHwInfo(int index, const void* data, int dataSize) override;
    int getDevInfo(_DevInfo* out) override;
    int getAcqTime(double* time) override;
    int setAcqPars(const _AcqPars* acqPars) override;
    int startAcquisition() override;
    int stopAcquisition() override;
    int checkBusy(int* busy) override;
    // Accepts test pulses and does nothing with them.
    int testPulses(double, double, uint32_t) override { return 0; }
    int setTvkDacs(const uint16_t* values, int dacCount, int sense, int extDac, const int* dacCodes,
                   uint32_t) override;
    int getTvkDacVal(int chip, double* value) override;
    int setExtDac(double value) override;
    int setPixelsCfg(const uint8_t* cfg, uint32_t size) override;
    int resetMatrix() override;
    int readMatrix(uint16_t* buffer, uint32_t count) override;
    int writeMatrix(const uint16_t* buffer, uint32_t count) override;
    int generalReset() override;

    // What the control functions read and set; guarded by the device's call lock.
    _DevInfo info{};
    // Kept apart from info because getDevInfo points the copied struct's interfaceName at this
    // string's buffer.
    std::string interfaceName;
    bool initFails = false;
    bool measuresTime = true; // false: hwGetAcqTime leaves the time untouched
    _AcqPars pars{};
    std::vector<uint16_t> dacs;
    int senseOn = 0;
    int extDacOn = 0;
    std::vector<int> codes;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> written;
    std::vector<uint32_t> stuck; // chip-ordered indices of the stuck counters
    // One byte buffer per kItems entry, at the same index, including the scope items.
    std::vector<std::vector<unsigned char>> items;
    // Injected failure codes per function name. These take precedence over the library-wide ones,
    // and a zero value is never stored.
    std::map<std::string, int> failures;
    // Keys include "calls.<function>", "closed", "readings" and "generalResets". map operator[]
    // creates missing keys at zero.
    std::map<std::string, int64_t> counters;
    double extDac = 0.0;
    // Read-outs scripted by fakeHwQueueFrame, oldest first, and the scope capture of the last read-out.
    struct Scripted {
        std::vector<uint16_t> counts;
        bool withScope = false;
        std::vector<uint16_t> scope;
    };
    std::deque<Scripted> queued;
    // Whether the last read-out came from a scripted frame that carried a scope capture.
    // getHwInfoFlags checks it before adding HWINFO_TO_FRAME to the scope data.
    bool captured = false;
    std::vector<uint16_t> capture;

private:
    void stopWorker();

    // Start time of the running acquisition and the measured length of the last one. elapsed_ is
    // -1 while running.
    double start_ = 0.0;
    double elapsed_ = 0.0;
    bool running_ = false;
    std::thread worker_; // signals a callback device's acquisition events
    // Atomic because the worker thread polls it without the call lock.
    std::atomic<bool> stopRequested_{false};
};

class FakeLibrary final : public hwkit::Library {
public:
    FakeLibrary() : Library(kInvalidId) {}

    // The injected failure of a function on every device; 0 when none.
    int globalFailure(const std::string& function)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto it = globalFailures_.find(function);
        return it == globalFailures_.end() ? 0 : it->second;
    }
    void setGlobalFailure(const std::string& function, int value)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        globalFailures_[function] = value;
        // A zero value removes the entry, so the map holds only active failures.
        if (value == 0)
            globalFailures_.erase(function);
    }

protected:
    int discover() override
    {
        // The ini is reread on every discovery, so tests can change the device count, the results
        // and Scope between calls.
        const std::string ini = iniPath();
        const int count = iniInt(ini, "Fake", "Devices", 0);
        nextResult_ = iniInt(ini, "Fake", "NextResult", 1);
        scope_ = iniInt(ini, "Fake", "Scope", 0) != 0;
        // Only indices from the current count up to Devices are added. Existing devices stay, and
        // lowering Devices removes none.
        for (int i = deviceCount(); i < count; ++i)
            addDevice(std::make_unique<FakeDevice>(ini, i));
        // The injected FirstResult is returned after the devices were added, so a failing
        // enumeration still leaves them in place.
        const int first = iniInt(ini, "Fake", "FirstResult", 0);
        if (first != 0)
            return hwkit::setGeneralError(first, "injected enumeration failure");
        return 0;
    }
    int endOfList() override
    {
        // A negative NextResult also records a general error message. Any value is returned
        // unchanged.
        if (nextResult_ < 0)
            hwkit::setGeneralError(nextResult_, "injected enumeration failure");
        return nextResult_;
    }
    int itemCount() override { return scope_ ? kAllItemCount : kItemCount; }

private:
    int nextResult_ = 1;   // guarded by the enumeration lock
    std::atomic<bool> scope_{false};
    // Because it is taken while a device's call lock is held and nothing else is called under it,
    // it cannot take part in a lock cycle.
    std::mutex mutex_;     // guards globalFailures_; taken under a device's call lock, nothing called under it
    std::map<std::string, int> globalFailures_;
};

FakeLibrary& fake()
{
    // Function-local static: one library instance per process, built on first use.
    static FakeLibrary library;
    return library;
}

std::string iniPath()
{
    // The settings path comes from hwkit::settingsPathOf, given the address of fake, a function of
    // this library.
    return hwkit::settingsPathOf(reinterpret_cast<const void*>(&fake));
}

void fire(void* tag, int event)
{
    // Does nothing when no callback is registered. The third argument is always 0.
    if (HwCallback cb = fake().callback())
        cb(tag, event, 0);
}

FakeDevice::FakeDevice(const std::string& ini, int index)
{
    const std::string section = "Device" + std::to_string(index);
    const int chips = iniInt(ini, section, "Chips", 1);
    // Layout example: Chips=2 gives 131072 pixels in one row of 512. Chips=4 gives 262144 pixels
    // as two rows of 512. Modes defaults to 31, allowing all five low mode bits.
    info = _DevInfo{.pixelCount = chips * 65536,
                    .rowLength = chips == 4 ? 512 : 256 * chips,
                    .chipCount = chips,
                    .chipRows = chips == 4 ? 2 : 1,
                    .chipType = iniInt(ini, section, "Type", 1),
                    .chipboardId = {},
                    .interfaceName = nullptr,
                    .acqModeMask = static_cast<uint32_t>(iniInt(ini, section, "Modes", 31)),
                    .callbackSupported = iniInt(ini, section, "Callback", 0),
                    .clockMHz = 20.0,
                    .hwTimerMax = 10.0,
                    .hwTimerStep = 0.001,
                    .maxTestPulseCount = 1000,
                    .maxTestPulseHeight = 1.0,
                    .maxTestPulsePeriod = 0.001,
                    .reserved = 0.0,
                    .extDacMax = 5.0,
                    .extDacStep = 0.001};
    // The id defaults to "F" plus the device index, for example "F0".
    const std::string id = iniText(ini, section, "Id", "F" + std::to_string(index));
    // An id of 64 characters or more fills the field without a terminating zero, as faulty hardware may.
    std::memcpy(info.chipboardId, id.data(), std::min(id.size(), sizeof info.chipboardId));
    interfaceName = iniText(ini, section, "Interface", "fake");
    initFails = iniInt(ini, section, "InitFails", 0) != 0;
    measuresTime = iniInt(ini, section, "MeasuresTime", 1) != 0;
    stuck = stuckPixels(plat::iniRead(ini, section, "StuckPixels").value_or(""), chips);
    pars.acqMode = ACQMODE_MANUAL;
    // A negative pixel count from the ini leaves the matrix empty instead of overflowing the size.
    pixels.assign(static_cast<size_t>(info.pixelCount > 0 ? info.pixelCount : 0), 0);
    for (int i = 0; i < kAllItemCount; ++i)
        items.push_back(initialValue(i));
}

// Counts the call and applies an injected failure.
int FakeDevice::beforeCall(const char* function)
{
    // The call is counted before the failure check, so failed calls show up in the counters too.
    ++counters[std::string("calls.") + function];
    int fail = 0;
    // A device's own entry wins over a library-wide one for the same function.
    if (const auto it = failures.find(function); it != failures.end())
        fail = it->second;
    else
        fail = fake().globalFailure(function);
    if (fail != 0)
        return setError(fail, "injected failure of %s", function);
    return 0;
}

// Ends the callback thread of the last acquisition. The call lock is let go meanwhile: the thread's
// events may reach code that calls into this device.
void FakeDevice::stopWorker()
{
    if (!worker_.joinable())
        return;
    // Set before the join so the worker's 1 ms polling loop ends promptly and skips
    // HWCB_ACQ_FINISHED.
    stopRequested_ = true;
    // Moving the thread out first leaves worker_ empty, so a nested or later stopWorker finds
    // nothing to join.
    std::thread worker = std::move(worker_);
    withoutCallLock([&] { worker.join(); });
}

int FakeDevice::init()
{
    // An ini with InitFails makes every init fail with -3 and a message.
    if (initFails)
        return setError(-3, "device does not answer");
    counters["closed"] = 0;
    return 0;
}

int FakeDevice::closeDevice()
{
    // Joins the worker before the tag is cleared, so no acquisition event fires after the device
    // closed. The worker holds its own copy of the tag.
    stopWorker();
    setCbTag(nullptr);
    counters["closed"] = 1;
    return 0;
}

int FakeDevice::getHwInfoFlags(int index, uint32_t* flags)
{
    if (index < 0 || index >= kAllItemCount)
        return setError(-2, "Invalid item index");
    *flags = kItems[index].flags;
    // The capture goes into frames while the scope starts on the trigger and a read-out brought one.
    if (index == kScopeDataItem && captured && items[kScopeOnTrgItem][0] != 0)
        *flags |= HWINFO_TO_FRAME;
    return 0;
}

int FakeDevice::getHwInfo(int index, HwInfoItem* item, int* dataSize)
{
    if (index < 0 || index >= kAllItemCount)
        return setError(-2, "Invalid item index");
    const ItemDef& def = kItems[index];
    // Reports as many samples as the last capture holds, not the 450 of its definition. That is
    // two bytes each, or zero after a read-out without one.
    if (index == kScopeDataItem) { // the samples of the last capture, as many as it holds
        const uint32_t count = static_cast<uint32_t>(capture.size());
        if (!hwkit::copyHwInfoItem({def.type, count, def.flags, def.name, def.description, nullptr}, capture.data(),
                                   static_cast<int>(count * 2), item, dataSize))
            return setError(kItemTooSmall, "Item buffer too small");
        return 0;
    }
    const auto& value = items[static_cast<size_t>(index)];
    if (!hwkit::copyHwInfoItem({def.type, def.count, def.flags, def.name, def.description, nullptr}, value.data(),
                               static_cast<int>(value.size()), item, dataSize))
        return setError(kItemTooSmall, "Item buffer too small");
    return 0;
}

int FakeDevice::setHwInfo(int index, const void* data, int dataSize)
{
    if (index < 0 || index >= kAllItemCount)
        return setError(-2, "Invalid item index");
    auto& value = items[static_cast<size_t>(index)];
    // The size must equal the item's full byte size exactly. For example, the two-element I16 item
    // needs twice the I16 element size.
    if (dataSize != static_cast<int>(value.size()))
        return setError(-2, "Invalid size of item data");
    // Read-only items such as Version pass the size check and return 0 but keep their value.
    if (kItems[index].flags & HWINFO_WRITABLE)
        std::memcpy(value.data(), data, value.size());
    return 0;
}

int FakeDevice::getDevInfo(_DevInfo* out)
{
    *out = info;
    out->interfaceName = interfaceName.c_str();
    return 0;
}

int FakeDevice::getAcqTime(double* time)
{
    // With MeasuresTime=0 the caller's value is left as it was. Otherwise it is -1 while an
    // acquisition runs, and its length after stopAcquisition.
    if (measuresTime)
        *time = elapsed_;
    return 0;
}

int FakeDevice::setAcqPars(const _AcqPars* acqPars)
{
    // A mode passes only when its value shares at least one bit with the Modes mask of the ini.
    if ((static_cast<uint32_t>(acqPars->acqMode) & info.acqModeMask) == 0)
        return setError(-2, "Invalid acq mode.");
    pars = *acqPars;
    return 0;
}

int FakeDevice::startAcquisition()
{
    // The previous worker must be joined before worker_ is assigned again. Assigning to a joinable
    // std::thread terminates the program.
    stopWorker();
    running_ = true;
    start_ = now();
    elapsed_ = -1.0;
    if (info.callbackSupported) {
        stopRequested_ = false;
        const int mode = pars.acqMode;
        // With the hardware timer the worker waits acqTime seconds. Otherwise length is -1 and it
        // waits until stopAcquisition.
        const double length = pars.useHwTimer ? pars.acqTime : -1.0;
        // The tag is taken now, under the call lock, so the thread never reads device state.
        void* eventTag = tag();
        worker_ = std::thread([this, mode, length, eventTag] {
            // Only the triggered modes announce a start. In the other modes the worker fires at
            // most HWCB_ACQ_FINISHED.
            if (mode == ACQMODE_TRIG_START || mode == ACQMODE_TRIG_EXTSHUTTER)
                fire(eventTag, HWCB_ACQ_STARTED);
            const double begin = now();
            while (!stopRequested_ && (length < 0 || now() - begin < length))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!stopRequested_)
                fire(eventTag, HWCB_ACQ_FINISHED);
        });
    }
    return 0;
}

int FakeDevice::stopAcquisition()
{
    stopWorker();
    // Only a running acquisition is timed, so a second stop keeps the first measured length.
    if (running_)
        elapsed_ = now() - start_;
    running_ = false;
    return 0;
}

int FakeDevice::checkBusy(int* busy)
{
    *busy = running_ && pars.useHwTimer && now() - start_ < pars.acqTime;
    return 0;
}

int FakeDevice::setTvkDacs(const uint16_t* values, int dacCount, int sense, int extDacSense,
                           const int* dacCodes, uint32_t)
{
    dacs.assign(values, values + dacCount);
    senseOn = sense;
    extDacOn = extDacSense;
    codes.clear();
    // Sense codes are copied one per chip, and only when the caller passes them.
    if (dacCodes)
        codes.assign(dacCodes, dacCodes + info.chipCount);
    return 0;
}

int FakeDevice::getTvkDacVal(int chip, double* value)
{
    // 10 mV per sense code plus 1 mV per chip, alternating by +-1 mV between readings.
    const int sense = codes.empty() || chip < 0 || chip >= static_cast<int>(codes.size())
                          ? 0 : codes[static_cast<size_t>(chip)];
    // One counter for all chips. Example: with code 5 on chip 0, the first reading is 0.05 - 0.001
    // = 0.049 V and the next is 0.051 V.
    const int64_t reading = counters["readings"]++;
    *value = 0.01 * sense + 0.001 * chip + (reading % 2 ? 0.001 : -0.001);
    return 0;
}

int FakeDevice::setExtDac(double value)
{
    extDac = value;
    return 0;
}

int FakeDevice::setPixelsCfg(const uint8_t* cfg, uint32_t size)
{
    // The configuration must hold exactly one byte per pixel.
    if (size != pixels.size())
        return setError(-2, "Invalid pixel configuration size");
    std::memcpy(pixels.data(), cfg, size);
    return 0;
}

int FakeDevice::resetMatrix()
{
    // Clearing the written matrix makes read-outs fall back to the counting pattern.
    written.clear();
    return 0;
}

int FakeDevice::readMatrix(uint16_t* buffer, uint32_t count)
{
    if (count != pixels.size())
        return setError(-2, "Invalid matrix size");
    // Scripted frames are served first, in the order they were queued, before any written or
    // patterned data.
    if (!queued.empty()) {
        Scripted next = std::move(queued.front());
        queued.pop_front();
        std::memcpy(buffer, next.counts.data(), count * sizeof(uint16_t));
        captured = next.withScope;
        capture = std::move(next.scope);
        return 0;
    }
    // Reset so that, after a plain read-out, the scope data no longer goes into frames.
    captured = false;
    capture.clear();
    // A written matrix reads back, but never on a stuck counter; otherwise counting pixels give a pattern
    // and masked ones 0.
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = !written.empty() ? written[i] : (pixels[i] & 1) ? static_cast<uint16_t>(i % 251) : 0;
    // Stuck counters flip bit 0 of the written value, so a written 10 reads back as 11. Their
    // indices lie below chips*65536, the size this read-out checked.
    if (!written.empty())
        for (const uint32_t i : stuck)
            buffer[i] ^= 1;
    return 0;
}

int FakeDevice::writeMatrix(const uint16_t* buffer, uint32_t count)
{
    if (count != pixels.size())
        return setError(-2, "Invalid matrix size");
    written.assign(buffer, buffer + count);
    return 0;
}

int FakeDevice::generalReset()
{
    ++counters["generalResets"];
    return 0;
}

// Runs f on the device with its call lock held; -1 when no device has the id.
template <typename F>
int withFakeDevice(int id, F&& f)
{
    // The returned handle holds the device's call lock until this function returns, for the whole
    // run of f.
    hwkit::LockedDevice device = fake().lockDevice(id);
    if (!device)
        return -1;
    // The cast holds because discover adds only FakeDevice objects.
    return f(static_cast<FakeDevice&>(*device.get()));
}

} // namespace

extern "C" {

TVK_EXPORT _HwFuncTable* getMandatoryFuncs()
{
    // Static so the returned pointer stays valid. Each call rereads the ini and overwrites the
    // table.
    static _HwFuncTable table;
    table = *hwkit::funcTable<&fake>();
    const std::string ini = iniPath();
    const int size = iniInt(ini, "Fake", "TableSize", 0);
    // TableSize lets tests announce a table size other than the real one.
    table.size = size > 0 ? static_cast<uint32_t>(size) : sizeof(_HwFuncTable);
    if (iniInt(ini, "Fake", "MissingFunction", 0))
        table.hwCheckBusy = nullptr;
    return &table;
}

TVK_EXPORT int fakeHwSet(int id, const char* key, int value)
{
    const std::string k = key;
    // Only keys of the form "fail.<function>" are accepted. An id of -1 sets the failure for every
    // device.
    if (k.rfind("fail.", 0) != 0)
        return -1;
    const std::string function = k.substr(5);
    if (id == -1) {
        fake().setGlobalFailure(function, value);
        return 0;
    }
    return withFakeDevice(id, [&](FakeDevice& d) {
        d.failures[function] = value;
        if (value == 0)
            d.failures.erase(function);
        return 0;
    });
}

TVK_EXPORT int fakeHwGet(int id, const char* key, int64_t* value)
{
    return withFakeDevice(id, [&](FakeDevice& d) {
        const std::string k = key;
        // Converted to millivolts, rounding half away from zero. For example, 1.2345 V gives 1235,
        // and -0.0015 V gives -2.
        if (k == "extDac.mV")
            *value = static_cast<int64_t>(d.extDac * 1000.0 + (d.extDac < 0 ? -0.5 : 0.5));
        else
            *value = d.counters[k];
        return 0;
    });
}

TVK_EXPORT int fakeHwLastDacs(int id, uint16_t* dacs, int size, int* dacCount, int* senseOn, int* extDacOn,
                              int* codes, int codesSize)
{
    return withFakeDevice(id, [&](FakeDevice& d) {
        *dacCount = static_cast<int>(d.dacs.size());
        // At most size values are copied, while dacCount always reports how many were set.
        for (int i = 0; i < size && i < static_cast<int>(d.dacs.size()); ++i)
            dacs[i] = d.dacs[static_cast<size_t>(i)];
        *senseOn = d.senseOn;
        *extDacOn = d.extDacOn;
        // Missing codes are filled in with zeros up to codesSize.
        for (int i = 0; i < codesSize; ++i)
            codes[i] = i < static_cast<int>(d.codes.size()) ? d.codes[static_cast<size_t>(i)] : 0;
        return 0;
    });
}

TVK_EXPORT int fakeHwLastPixels(int id, uint8_t* cfg, uint32_t size)
{
    return withFakeDevice(id, [&](FakeDevice& d) {
        if (size != d.pixels.size())
            return -2;
        std::memcpy(cfg, d.pixels.data(), size);
        return 0;
    });
}

TVK_EXPORT int fakeHwQueueFrame(int id, const uint16_t* counts, uint32_t pixelCount, const uint16_t* scope,
                                uint32_t sampleCount)
{
    return withFakeDevice(id, [&](FakeDevice& d) {
        // The counts must cover the whole matrix, and a capture may hold at most 65536 samples.
        if (!counts || pixelCount != d.pixels.size() || (scope && sampleCount > 65536))
            return -2;
        FakeDevice::Scripted s;
        s.counts.assign(counts, counts + pixelCount);
        // A null scope means no capture, which differs from a non-null scope with zero samples.
        s.withScope = scope != nullptr;
        if (scope)
            s.scope.assign(scope, scope + sampleCount);
        d.queued.push_back(std::move(s));
        return 0;
    });
}

TVK_EXPORT void* fakeHwTag(int id)
{
    // The lock is held only while the tag is read. The caller uses the tag after it is released.
    hwkit::LockedDevice device = fake().lockDevice(id);
    return device ? device->tag() : nullptr;
}

TVK_EXPORT int fakeHwFireTag(void* tag, int event)
{
    // Fires with any tag, whether or not a device still owns it.
    fire(tag, event);
    return 0;
}

TVK_EXPORT int fakeHwFire(int id, int event)
{
    // Returns -1 when no device has the id or its tag is null. The lock is already released when
    // the callback runs, so the callback may call into the device.
    void* tag = fakeHwTag(id);
    if (!tag)
        return -1;
    fire(tag, event);
    return 0;
}

} // extern "C"
