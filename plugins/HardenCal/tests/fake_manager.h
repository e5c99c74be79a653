// The shared fake manager (fake_mgr_table.h) with the slots the calibration uses: devices with a shape and the
// frames of their last acquisition, frames of the frame store with attributes, the registered functions and
// the log, whose lines of the plug-in itself the tests compare without their source.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>

#include "fake_mgr_table.h"

namespace hcaltest {

using FakeDevice = ombrel_test::FakeDevice;
using FakeFrame = ombrel_test::FakeFrame;

// The log's lines: the plug-in's own text as it is, another source's as "<source>: <text>".
struct FakeManager : ombrel_test::FakeMgr {
    bool logged(const std::string& line)
    {
        std::lock_guard lock(m);
        return std::any_of(log.begin(), log.end(),
                           [&](const ombrel_test::FakeLogEntry& e) { return lineOf(e) == line; });
    }
    // The last line, or "" without one.
    std::string lastLine()
    {
        std::lock_guard lock(m);
        return log.empty() ? "" : lineOf(log.back());
    }
    static std::string lineOf(const ombrel_test::FakeLogEntry& e)
    {
        return e.source == "HardenCal" ? e.text : e.line();
    }
};

inline FakeManager& fake()
{
    static FakeManager m;
    return m;
}

// A one-chip device on the "dummy" interface; infoFails: its description cannot be read.
inline FakeDevice& addDevice(unsigned id, const std::string& chipboard, bool infoFails = false)
{
    FakeDevice& d = fake().addDevice(id, chipboard, "dummy");
    if (infoFails)
        d.infoResult = TVK_ERR_GENERIC;
    return d;
}

inline _MgrFuncTable fakeTable()
{
    using F = ombrel_test::FakeMgr;
    fake();
    _MgrFuncTable t = F::baseTable();
    t.mgrAddFuncItem = F::mgrAddFuncItem;
    t.mgrRemoveFuncItem = F::mgrRemoveFuncItem;
    t.tvkCtrlGetTarvikInfo = F::tvkCtrlGetTarvikInfo;
    t.tvkCtrlGetFrameDouble = F::tvkCtrlGetFrameDouble;
    t.tvkCtrlGetFrameAttrib = F::tvkCtrlGetFrameAttrib;
    t.tvkCtrlGetAcqInfo = F::tvkCtrlGetAcqInfo;
    t.mgrGetFrameType = F::mgrGetFrameType;
    t.mgrSetFrameType = F::mgrSetFrameType;
    t.mgrGetFrameSize = F::mgrGetFrameSize;
    t.mgrGetFrameAttrib = F::mgrGetFrameAttrib;
    t.mgrGetFrameData = F::mgrGetFrameData;
    t.mgrGetLockedFrameBuff = F::mgrGetLockedFrameBuff;
    t.mgrCreateFrame = F::mgrCreateFrame;
    t.mgrCloseFrame = F::mgrCloseFrame;
    t.mgrSaveFrame = F::mgrSaveFrame;
    t.mgrUnlockFrame = F::mgrUnlockFrame;
    return t;
}

} // namespace hcaltest
