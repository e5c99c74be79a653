// The shared fake manager (fake_mgr_table.h) offering a list of filter chains, which a test changes at will,
// and for the chain choosers the editor's event with its subscribers and the log.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fake_mgr_table.h"

inline std::vector<ombrel_test::FakeChain>& gFakeChains = ombrel_test::FakeMgr::get().chains;

inline _MgrFuncTable fakeChainTable()
{
    _MgrFuncTable t{};
    t.mgrGetFirstFilterChain = ombrel_test::FakeMgr::mgrGetFirstFilterChain;
    t.mgrGetNextFilterChain = ombrel_test::FakeMgr::mgrGetNextFilterChain;
    return t;
}

// The editor's event listed by the manager, or not (the editor is not loaded).
inline void setFakeChainEvent(bool listed)
{
    ombrel_test::FakeMgr& f = ombrel_test::FakeMgr::get();
    std::lock_guard lock(f.m);
    f.events.clear();
    if (listed) {
        _EventDesc& e = f.events[20];
        std::snprintf(e.plugin, sizeof e.plugin, "chainedit");
        std::snprintf(e.name, sizeof e.name, "FilterChainsChanged");
    }
}

// Only the editor's event can be subscribed to, listed or not.
inline int fakeRegister(const char* plugin, const char* name, EventCallback cb)
{
    if (std::string(plugin) != "chainedit" || std::string(name) != "FilterChainsChanged")
        return MGR_ERR_NO_EVENT;
    return ombrel_test::FakeMgr::mgrRegisterCallback(plugin, name, cb);
}

// The chain list with the editor's event (listed) and a log.
inline _MgrFuncTable fakeChainTableWithEvent()
{
    using F = ombrel_test::FakeMgr;
    setFakeChainEvent(true);
    _MgrFuncTable t = fakeChainTable();
    t.mgrGetRegFirstCBEvent = F::mgrGetRegFirstCBEvent;
    t.mgrGetRegNextCBEvent = F::mgrGetRegNextCBEvent;
    t.mgrRegisterCallback = fakeRegister;
    t.mgrUnregisterCallback = F::mgrUnregisterCallback;
    t.mgrLogMsg = F::mgrLogMsg;
    return t;
}

// The callbacks subscribed, in the order made.
inline std::vector<EventCallback> fakeSubscribers()
{
    std::vector<EventCallback> callbacks;
    for (const ombrel_test::FakeSubscription& s : ombrel_test::FakeMgr::get().subscriptionsNow())
        callbacks.push_back(s.callback);
    return callbacks;
}

// Forgets the subscriptions and the log lines.
inline void clearFakeRecords()
{
    ombrel_test::FakeMgr& f = ombrel_test::FakeMgr::get();
    std::lock_guard lock(f.m);
    f.subscriptions.clear();
    f.log.clear();
}
