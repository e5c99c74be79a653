// One simulated device behind a manager function table, with the slots a probing run uses: a single
// chip of type 1 whose digital test and test pulses show a chosen set of bad pixels, an equalizer whose
// dependency scan ends at once through the callbacks it was given (or none), a preview plug-in that records
// its calls (or none), faults to inject, and the device's last message.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tvk_mgr.h"

namespace probetest {

// Every manager function in the table reaches this object only through current(), so a test sets
// current() to its device before the table is used and clears it afterwards; only one device can
// be simulated at a time.
struct FakeDevice {
    // Settings of the test.
    std::string interfaceName = "dorvel";
    // Indices into the 65536-pixel frame. The digital test writes 1 at each of them and the test
    // pulses write 0, and the good count is 65536 less their number: 200 bad pixels give 65336.
    std::set<int> badPixels;      // digitally bad and dead in the ANIN test
    int digitalFailures = 0;      // the first n digital tests fail
    bool reconnectFails = false;
    // Makes the lock call report 0 in *locked. Only locks that are taken raise locks, so a run
    // that gives back each lock it took leaves locks equal to releases.
    bool busy = false;            // the device lock cannot be taken
    bool withEqualizer = true;
    bool scanFails = false;
    bool withPreview = true;
    int messageCode = 0;          // the device's last message, as tvkCtrlGetInfoMsg gives it
    std::string message;

    // What happened.
    std::atomic<int> reconnects{0};
    std::atomic<int> digitalTests{0};
    std::atomic<int> pulseAcqs{0};
    std::atomic<int> locks{0};
    std::atomic<int> releases{0};
    // Frame names from tvkCtrlSaveFrame and image names from DepScanSaveImage, in the order of the
    // calls.
    std::vector<std::string> saved; // guarded by mutex
    // One line per DepScanStart: its inputs 1 to 5 as numbers and input 6 as text,
    // blank-separated. Guarded by mutex.
    std::vector<std::string> scans;
    std::vector<std::string> previewCalls; // "<function> <inputs>"
    std::atomic<uint32_t> frameId{0};      // raised by every acquisition
    std::mutex mutex;
    std::vector<uint16_t> dacs{400, 100};
    // Bit value 2 set means the test input is off. The pulse acquisition counts nothing for such a
    // pixel, so with the default 3 no pixel counts until the run clears that bit.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(65536, 3); // enabled, test input off

    std::vector<int16_t> frame = std::vector<int16_t>(65536, 0);
    // Stored by DepScanSetCbFinished and DepScanSetCbError; DepScanStart calls one of them at
    // once.
    void (*onFinished)(uint32_t) = nullptr;
    void (*onError)(uint32_t) = nullptr;

    // A function-local static, so the captureless lambdas of table(), which convert to plain
    // function pointers, can still find the device.
    static FakeDevice*& current()
    {
        static FakeDevice* d = nullptr;
        return d;
    }

    _MgrFuncTable table() const
    {
        _MgrFuncTable t{};
        t.version = MGR_INTERFACE_VERSION;
        t.tvkCtrlGetDevInfo = [](unsigned, _DevInfo* info) {
            *info = _DevInfo{};
            info->chipCount = 1;
            info->chipType = 1;
            info->pixelCount = 65536;
            info->rowLength = 256;
            std::strcpy(info->chipboardId, "F1");
            // Points into the current device's string, so it stays valid only while that device
            // lives and the string is left unchanged.
            info->interfaceName = current()->interfaceName.c_str();
            return 0;
        };
        t.tvkCtrlTryLockDevice = [](unsigned, int* locked, unsigned) {
            *locked = current()->busy ? 0 : 1;
            if (*locked)
                ++current()->locks;
            return 0;
        };
        t.tvkCtrlReleaseDevice = [](unsigned) {
            ++current()->releases;
            return 0;
        };
        t.tvkCtrlReconnectTvk = [](unsigned) {
            ++current()->reconnects;
            // -5 reports the failed reconnect; the call is counted either way.
            return current()->reconnectFails ? -5 : 0;
        };
        t.tvkCtrlAbortOperation = [](unsigned) { return 0; };
        t.tvkCtrlGetInfoMsg = [](int, int* code, const char** text) {
            *code = current()->messageCode;
            *text = current()->message.c_str();
            return 0;
        };
        t.tvkCtrlPerformDigitalTest = [](unsigned, int* good, uint32_t*, int, double) {
            FakeDevice* d = current();
            // Pre-increment: with digitalFailures 3, calls 1 to 3 return -1 and call 4 succeeds. A
            // failing call leaves frame and frameId untouched.
            if (++d->digitalTests <= d->digitalFailures)
                return -1;
            std::fill(d->frame.begin(), d->frame.end(), 0);
            for (int p : d->badPixels)
                d->frame[static_cast<size_t>(p)] = 1;
            *good = 65536 - static_cast<int>(d->badPixels.size());
            ++d->frameId;
            return 0;
        };
        t.tvkCtrlPerformTestPulseAcq = [](unsigned, double, double, uint32_t count, uint32_t) {
            FakeDevice* d = current();
            ++d->pulseAcqs;
            ++d->frameId;
            // Every pixel first gets the pulse count, say 1000. Pixels whose test input is off and
            // bad pixels are then set back to 0.
            std::fill(d->frame.begin(), d->frame.end(), static_cast<int16_t>(count));
            for (size_t p = 0; p < d->frame.size(); ++p)
                if (d->pixels[p] & 2) // the test input is off: no pulse counted
                    d->frame[p] = 0;
            for (int p : d->badPixels)
                d->frame[static_cast<size_t>(p)] = 0;
            return 0;
        };
        t.tvkCtrlGetFrame16 = [](unsigned, int16_t* buffer, uint32_t size, int) {
            // Only a whole frame of 65536 values is accepted; any other size gives -1 and copies
            // nothing.
            if (size != 65536)
                return -1;
            std::memcpy(buffer, current()->frame.data(), size * sizeof(int16_t));
            return 0;
        };
        t.tvkCtrlGetFrameID = [](unsigned, int, uint32_t* id) {
            *id = current()->frameId;
            return 0;
        };
        t.tvkCtrlSaveFrame = [](unsigned, const char* name, int, uint32_t) {
            // This is the same lock DepScanSaveImage takes, so both writers of saved are
            // serialised.
            std::lock_guard<std::mutex> guard(current()->mutex);
            current()->saved.push_back(name);
            return 0;
        };
        t.tvkCtrlGetDACsNames = [](unsigned, const char*** names, const int** bits, int* count) {
            // Static arrays, so the pointers handed out stay valid after the call. THL's 10 bits
            // make 1023 the largest value of the widest DAC.
            static const char* n[] = {"THL", "VCAS"};
            static const int b[] = {10, 8};
            *names = n;
            *bits = b;
            *count = 2;
            return 0;
        };
        t.tvkCtrlGetDACs = [](unsigned, uint16_t* dacs, int size, int) {
            if (size != 2)
                return -1;
            std::memcpy(dacs, current()->dacs.data(), 4);
            return 0;
        };
        t.tvkCtrlSetDACs = [](unsigned, const uint16_t* dacs, int size, int, int, int) {
            if (size != 2)
                return -1;
            std::memcpy(current()->dacs.data(), dacs, 4);
            return 0;
        };
        t.tvkCtrlGetPixelsCfg = [](unsigned, uint8_t* cfg, uint32_t size, int) {
            if (size != 65536)
                return -1;
            std::memcpy(cfg, current()->pixels.data(), size);
            return 0;
        };
        t.tvkCtrlSetPixelsCfg = [](unsigned, uint8_t* cfg, uint32_t size, int) {
            if (size != 65536)
                return -1;
            std::memcpy(current()->pixels.data(), cfg, size);
            return 0;
        };
        t.mgrGetFuncItem = [](const char* plugin, const char* name, _FuncItem* item) {
            // Only the equalizer and tvkctrlui plug-ins exist, each only while its flag is on; any
            // other request gives -302.
            const bool equalizer = current()->withEqualizer && std::strcmp(plugin, "equalizer") == 0;
            if (!equalizer && !(current()->withPreview && std::strcmp(plugin, "tvkctrlui") == 0))
                return -302;
            *item = _FuncItem{};
            item->callback = equalizer ? &equalizerFunction : &previewFunction;
            // The function's name becomes the user data, so one callback serves every function of
            // a plug-in and tells them apart by it. The caller's name string must outlive the
            // item.
            item->userData = const_cast<char*>(name);
            return 0;
        };
        return t;
    }

    // The preview functions: each call recorded with its integer inputs; the preview created is 5.
    static int previewFunction(void* userData, const _FuncSlot* in, void* const* out)
    {
        FakeDevice* d = current();
        const std::string name = static_cast<const char*>(userData);
        // Every call records its first input, and the two show calls add their second, giving
        // lines such as "PrevWndShowTvkFrame 5 2".
        std::string call = name + " " + std::to_string(in[0].u);
        if (name == "PrevWndCreateDevID")
            *static_cast<uint32_t*>(out[0]) = 5;
        else if (name == "PrevWndShow" || name == "PrevWndShowTvkFrame")
            call += " " + std::to_string(in[1].u);
        std::lock_guard<std::mutex> guard(d->mutex);
        d->previewCalls.push_back(call);
        return 0;
    }

    // The equalizer's functions, told apart by their names in the user data.
    static int equalizerFunction(void* userData, const _FuncSlot* in, void* const* out)
    {
        FakeDevice* d = current();
        const std::string name = static_cast<const char*>(userData);
        if (name == "DepScanSetCbFinished")
            d->onFinished = reinterpret_cast<void (*)(uint32_t)>(in[1].p);
        else if (name == "DepScanSetCbError")
            d->onError = reinterpret_cast<void (*)(uint32_t)>(in[1].p);
        else if (name == "DepScanStart") {
            {
                std::lock_guard<std::mutex> guard(d->mutex);
                // Gives lines such as "3 1 0 1023 1 <folder>/W1_02(B)_01_DACs.txt". The inner
                // block drops the lock before the callback runs, so a callback that calls
                // DepScanSaveImage does not take the same mutex twice.
                d->scans.push_back(std::to_string(in[1].u) + " " + std::to_string(in[2].i) + " " +
                                   std::to_string(in[3].i) + " " + std::to_string(in[4].i) + " " +
                                   std::to_string(in[5].i) + " " + static_cast<const char*>(in[6].p));
            }
            // The scan ends inside DepScanStart: the error callback runs when scanFails is set,
            // else the finished one, given in[0]. With no callback stored, no end is signalled.
            if (auto cb = d->scanFails ? d->onError : d->onFinished)
                cb(static_cast<uint32_t>(in[0].u));
        } else if (name == "DepScanGetLastErr") {
            // The caller's out[0] buffer must hold this text and its terminator.
            std::strcpy(static_cast<char*>(out[0]), "the scan broke");
        } else if (name == "DepScanSaveImage") {
            std::lock_guard<std::mutex> guard(d->mutex);
            d->saved.push_back(static_cast<const char*>(in[1].p));
        }
        return 0;
    }
};

} // namespace probetest
