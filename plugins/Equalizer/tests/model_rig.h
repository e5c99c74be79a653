// A device-control library with detector-model devices, reached through a manager function table as a
// plug-in sees it (ctrl_library_rig.h): the table's device slots are the library's own functions, mgrLogMsg
// records the messages and the frame slots keep the engines' frames in the shared fake manager, where a save
// is recorded with its name and data.
#pragma once

#include "ctrl_library_rig.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hwlibs/model/model_control.h"
#include "platform/module.h"
#include "tvk_mgr.h"

namespace eqtest {

class ModelRig : public ombrel_test::CtrlLibraryRig {
public:
    explicit ModelRig(const std::string& modelIni)
        : CtrlLibraryRig(std::string("eq-") + testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                             "." + testing::UnitTest::GetInstance()->current_test_info()->name(),
                         OMBREL_APP_DIR_FOR_TESTS, HWMODEL_LIBRARY_PATH, "tvkHwModel", modelIni)
    {
        using F = ombrel_test::FakeMgr;
        table_.mgrCreateFrame = F::mgrCreateFrame;
        table_.mgrGetLockedFrameBuff = F::mgrGetLockedFrameBuff;
        table_.mgrUnlockFrame = F::mgrUnlockFrame;
        table_.mgrSaveFrame = F::mgrSaveFrame;
        table_.mgrCloseFrame = F::mgrCloseFrame;
        bind(&_MgrFuncTable::tvkCtrlGetDACsNames, "getDACsNames");
        bind(&_MgrFuncTable::tvkCtrlGetDevInfo, "getDevInfo");
        bind(&_MgrFuncTable::tvkCtrlGetPolarity, "getPolarity");
        bind(&_MgrFuncTable::tvkCtrlSetPolarity, "setPolarity");
        bind(&_MgrFuncTable::tvkCtrlGetDACs, "getDACs");
        bind(&_MgrFuncTable::tvkCtrlSetDACs, "setDACs");
        bind(&_MgrFuncTable::tvkCtrlGetPixelsCfg, "getPixelsCfg");
        bind(&_MgrFuncTable::tvkCtrlSetPixelsCfg, "setPixelsCfg");
        bind(&_MgrFuncTable::tvkCtrlGetAcqSpacing, "getAcqSpacing");
        bind(&_MgrFuncTable::tvkCtrlSetAcqSpacing, "setAcqSpacing");
        bind(&_MgrFuncTable::tvkCtrlGetAutoConvToSM, "getAutoConvToSM");
        bind(&_MgrFuncTable::tvkCtrlSetAutoConvToSM, "setAutoConvToSM");
        bind(&_MgrFuncTable::tvkCtrlPerformIntegralAcq, "performIntegralAcq");
        bind(&_MgrFuncTable::tvkCtrlPerformTestPulseAcq, "performTestPulseAcq");
        bind(&_MgrFuncTable::tvkCtrlGetFrame32, "getFrame32");
        bind(&_MgrFuncTable::tvkCtrlSetDACRefCoef, "setDACRefCoef");
        bind(&_MgrFuncTable::tvkCtrlGetDACRefCoef, "getDACRefCoef");
        bind(&_MgrFuncTable::tvkCtrlPerformFrameAcq, "performFrameAcq");
        bind(&_MgrFuncTable::tvkCtrlGetFrame16, "getFrame16");
        bind(&_MgrFuncTable::tvkCtrlSaveFrame, "saveFrame");
        bind(&_MgrFuncTable::tvkCtrlGetSingleDACAnalog, "getSingleDACAnalog");
        start();
    }
    ~ModelRig() { ombrel_test::keepLoaded(std::move(modelLib_)); }

    // A control function of the model library that the device-control library loaded.
    template <typename Fn>
    Fn model(const char* name)
    {
        if (!modelLib_.isOpen() && !modelLib_.open(folder_ + "/hwlibs/tvkHwModel.so"))
            throw std::runtime_error(modelLib_.error());
        return reinterpret_cast<Fn>(modelLib_.symbol(name));
    }

    // The frames saved, in order, and the number of frames closed.
    static std::vector<ombrel_test::FakeSave> savedFrames()
    {
        ombrel_test::FakeMgr& f = ombrel_test::FakeMgr::get();
        std::lock_guard lock(f.m);
        return f.saved;
    }
    static int closedFrames() { return ombrel_test::FakeMgr::get().callCount("mgrCloseFrame"); }

private:
    plat::Module modelLib_;
};

// What a run must give back to device 0 exactly: DACs, pixel configuration (as the device-control library
// keeps it and as the model last received it), acquisition spacing and super-matrix conversion.
struct DeviceState {
    std::vector<uint16_t> dacs;
    std::vector<uint8_t> pixels, modelPixels;
    int spacing = -1, conversion = -1;

    static DeviceState of(ModelRig& rig)
    {
        const _MgrFuncTable* t = rig.table();
        _DevInfo info{};
        const char** names = nullptr;
        const int* bits = nullptr;
        int count = 0;
        DeviceState s;
        if (t->tvkCtrlGetDevInfo(0, &info) != 0 || t->tvkCtrlGetDACsNames(0, &names, &bits, &count) != 0)
            return s;
        s.dacs.resize(static_cast<size_t>(count * info.chipCount));
        s.pixels.resize(static_cast<size_t>(info.pixelCount));
        s.modelPixels.resize(s.pixels.size());
        t->tvkCtrlGetDACs(0, s.dacs.data(), static_cast<int>(s.dacs.size()), -1);
        t->tvkCtrlGetPixelsCfg(0, s.pixels.data(), static_cast<uint32_t>(s.pixels.size()), -1);
        rig.model<ModelLastPixelsFn>("modelLastPixels")(0, s.modelPixels.data(), static_cast<uint32_t>(s.modelPixels.size()));
        t->tvkCtrlGetAcqSpacing(0, &s.spacing);
        t->tvkCtrlGetAutoConvToSM(0, &s.conversion);
        return s;
    }
    bool operator==(const DeviceState&) const = default;
};

inline void PrintTo(const DeviceState& s, std::ostream* os)
{
    *os << "{" << s.dacs.size() << " DACs, " << s.pixels.size() << " pixels, spacing " << s.spacing
        << ", conversion " << s.conversion << "}";
}

} // namespace eqtest
