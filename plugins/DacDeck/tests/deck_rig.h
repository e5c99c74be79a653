// The device-control library with detector-model (or test hardware) devices reached through a manager function
// table, as the panel sees it (ctrl_library_rig.h). The DAC and external-DAC slots pass through counters, and
// a hook may run inside a set (to move a slider while the set runs) or refuse it with a code.
#pragma once

#include "ctrl_library_rig.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace decktest {

struct Hooks {
    std::atomic<int> setDacsCalls{0};
    std::atomic<int> refuseSetDacs{0};
    std::function<void()> duringSet; // run once inside the next set, then cleared
    decltype(_MgrFuncTable::tvkCtrlSetDACs) realSetDacs = nullptr;
    decltype(_MgrFuncTable::tvkCtrlGetSingleDACAnalog) realSense = nullptr;
    std::mutex sensedMutex;  // guards sensed
    std::vector<int> sensed; // DAC indices sensed, in order

    static Hooks& instance()
    {
        static Hooks hooks;
        return hooks;
    }
};

inline int countedSetDacs(unsigned dev, const uint16_t* dacs, int size, int chip, int refChip, int refFlags)
{
    Hooks& h = Hooks::instance();
    ++h.setDacsCalls;
    if (h.refuseSetDacs)
        return h.refuseSetDacs;
    const int rc = h.realSetDacs(dev, dacs, size, chip, refChip, refFlags);
    if (auto during = std::exchange(h.duringSet, nullptr))
        during();
    return rc;
}

inline int recordedSense(unsigned dev, double* values, int size, int dac, int chip, int samples)
{
    Hooks& h = Hooks::instance();
    {
        std::lock_guard<std::mutex> guard(h.sensedMutex);
        h.sensed.push_back(dac);
    }
    return h.realSense(dev, values, size, dac, chip, samples);
}

class DeckRig : public ombrel_test::CtrlLibraryRig {
public:
    // hwIni: the settings of the detector model, or with fake set those of the test hardware library.
    explicit DeckRig(const std::string& hwIni, bool fake = false)
        : CtrlLibraryRig(std::string("dacdeck-") + testing::UnitTest::GetInstance()->current_test_info()->name(),
                         OMBREL_APP_DIR_FOR_TESTS, fake ? FAKEHW_LIBRARY_PATH : HWMODEL_LIBRARY_PATH,
                         fake ? "fakehw" : "tvkHwModel", hwIni)
    {
        Hooks& h = Hooks::instance();
        {
            std::lock_guard<std::mutex> guard(h.sensedMutex);
            h.sensed.clear();
        }
        h.setDacsCalls = 0;
        h.refuseSetDacs = 0;
        h.duringSet = nullptr;
        bind(&_MgrFuncTable::tvkCtrlGetDACsNames, "getDACsNames");
        bind(&_MgrFuncTable::tvkCtrlGetDevInfo, "getDevInfo");
        bind(&_MgrFuncTable::tvkCtrlGetDACs, "getDACs");
        bind(&_MgrFuncTable::tvkCtrlSetDACs, "setDACs");
        bind(&_MgrFuncTable::tvkCtrlGetSingleDACAnalog, "getSingleDACAnalog");
        bind(&_MgrFuncTable::tvkCtrlSetDACRefCoef, "setDACRefCoef");
        bind(&_MgrFuncTable::tvkCtrlTryLockDevice, "tryLockDevice");
        bind(&_MgrFuncTable::tvkCtrlReleaseDevice, "releaseDevice");
        bind(&_MgrFuncTable::tvkCtrlSetExtDAC, "setExtDAC");
        bind(&_MgrFuncTable::tvkCtrlGetExtDAC, "getExtDAC");
        h.realSetDacs = table_.tvkCtrlSetDACs;
        table_.tvkCtrlSetDACs = countedSetDacs;
        h.realSense = table_.tvkCtrlGetSingleDACAnalog;
        table_.tvkCtrlGetSingleDACAnalog = recordedSense;
        start();
    }
    ~DeckRig() { Hooks::instance().duringSet = nullptr; }

    // The table without the counting wrapper: what the test itself reads or sets on the device.
    _MgrFuncTable direct() const
    {
        _MgrFuncTable t = table_;
        t.tvkCtrlSetDACs = Hooks::instance().realSetDacs;
        return t;
    }

    static std::vector<int> sensed()
    {
        Hooks& h = Hooks::instance();
        std::lock_guard<std::mutex> guard(h.sensedMutex);
        return h.sensed;
    }
};

} // namespace decktest
