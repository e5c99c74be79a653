// The shared fake manager (fake_mgr_table.h) as the skeleton tests use it: devices whose description the test
// changes (or makes unreadable), a configuration folder, the records of what a plug-in registers, and the
// preview functions of a recording "tvkctrlui" with the calls they received. One fake per test program; the
// test resets it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_mgr_table.h"

namespace fakemgr {

using Subscription = ombrel_test::FakeSubscription;
using MenuItem = ombrel_test::FakeMenuItem;
using LogEntry = ombrel_test::FakeLogEntry;

// One call of a preview function: its name, the inputs as the slots carried them.
struct PreviewCall {
    std::string function;
    std::vector<_FuncSlot> in;
};

struct State : ombrel_test::FakeMgr {
    // Guarded by m as the rest.
    std::vector<PreviewCall> previewCalls;
    std::string lastError = "Preview failed."; // what "PrevWndGetLastErr" reports
    int lastErrorResult = 0;
    uint32_t nextPreviewId = 7;

    void reset(const std::string& configsDir = "") override
    {
        FakeMgr::reset(configsDir);
        std::lock_guard lock(m);
        previewCalls.clear();
        lastError = "Preview failed.";
        lastErrorResult = 0;
    }
};

// Made before the table is handed out, so the slots answer from it.
inline State& state()
{
    static State s;
    return s;
}

inline const char* kInterface = "fake usb";

inline void setDevice(int devId, const char* chipboard, int readResult = 0)
{
    std::lock_guard lock(state().m);
    ombrel_test::FakeDevice& d = state().addDevice(static_cast<unsigned>(devId), chipboard, kInterface);
    d.info.maxTestPulseCount = 1000;
    d.info.maxTestPulseHeight = 2.5;
    d.info.maxTestPulsePeriod = 1e-3;
    d.infoResult = readResult;
}

// ---- the recording "tvkctrlui" ----

inline const char* const kPreviewFunctions[] = {
    "PrevWndCreate",     "PrevWndCreateDevID", "PrevWndDestroy",    "PrevWndAutoUpdate", "PrevWndShowTvkFrame",
    "PrevWndSetCaption", "PrevWndShow",        "PrevWndSetErrorCb", "PrevWndSetCloseCb", "PrevWndGetLastErr"};
inline const uint32_t kPreviewInCounts[] = {4, 3, 1, 2, 2, 2, 2, 2, 2, 1};

// The user data of each function is its index in kPreviewFunctions.
inline int previewFunction(void* userData, const _FuncSlot* in, void* const* out)
{
    const size_t index = reinterpret_cast<uintptr_t>(userData);
    const char* name = kPreviewFunctions[index];
    std::lock_guard lock(state().m);
    state().previewCalls.push_back({name, std::vector<_FuncSlot>(in, in + kPreviewInCounts[index])});
    if (std::strcmp(name, "PrevWndCreate") == 0 || std::strcmp(name, "PrevWndCreateDevID") == 0) {
        *static_cast<uint32_t*>(out[0]) = state().nextPreviewId;
        return 0;
    }
    if (std::strcmp(name, "PrevWndGetLastErr") == 0) {
        std::snprintf(static_cast<char*>(out[0]), 4096, "%s", state().lastError.c_str());
        return state().lastErrorResult;
    }
    return 0;
}

// Registers the ten preview functions (or only those named in `only`, when not empty).
inline void offerPreviews(const std::vector<std::string>& only = {})
{
    std::lock_guard lock(state().m);
    std::vector<_FuncItem>& functions = state().functions;
    for (size_t i = 0; i < std::size(kPreviewFunctions); ++i) {
        const std::string name = kPreviewFunctions[i];
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end())
            continue;
        _FuncItem item{};
        item.callback = previewFunction;
        item.inCount = kPreviewInCounts[i];
        std::snprintf(item.plugin, sizeof item.plugin, "tvkctrlui");
        std::snprintf(item.function, sizeof item.function, "%s", name.c_str());
        item.userData = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
        std::erase_if(functions, [&](const _FuncItem& f) { return name == f.function; });
        functions.push_back(item);
    }
}

inline std::vector<PreviewCall> previewCalls()
{
    std::lock_guard lock(state().m);
    return state().previewCalls;
}

inline std::vector<LogEntry> logEntries() { return state().logEntries(); }
inline std::vector<Subscription> subscriptions() { return state().subscriptionsNow(); }

// The subscriptions as "<source> <event>", in the order made.
inline std::vector<std::string> subscribedEvents()
{
    std::vector<std::string> events;
    for (const Subscription& sub : subscriptions())
        events.push_back(sub.source + " " + sub.event);
    return events;
}

inline void fire(const std::string& source, const std::string& event, intptr_t arg)
{
    state().fire(source, event, arg);
}

// Clears every record and every device; the configuration folder as given.
inline void reset(const std::string& configs) { state().reset(configs); }

inline _MgrFuncTable table(uint32_t version = MGR_INTERFACE_VERSION)
{
    using F = ombrel_test::FakeMgr;
    state();
    _MgrFuncTable t = F::baseTable(version);
    t.mgrRegisterCallback = F::mgrRegisterCallback;
    t.mgrAddMenuItem = F::mgrAddMenuItem;
    t.mgrAddTvkMenuItem = F::mgrAddTvkMenuItem;
    t.mgrAddMsgHandler = F::mgrAddMsgHandler;
    t.mgrGetFuncItem = F::mgrGetFuncItem;
    t.tvkCtrlGetDevInfo = F::tvkCtrlGetDevInfo;
    return t;
}

} // namespace fakemgr
