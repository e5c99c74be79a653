// What every plug-in that reacts to device events needs for its frame path: the events it subscribes to,
// its per-device records as the handlers see them, the refresh a handler asks of a window, and the
// frames it owns for a while (a filtered copy, a loaded frame, a reference it opened).
//
// Threads: a device event ("AcqCompleted" and the like) runs its handlers on the thread that raised it,
// usually the acquiring one, while the GUI thread makes and removes the records. A handler reaches a
// record only through DeviceConsumers::run, which counts it as running for the time of the call; remove
// and closeBeforeWindows wait for the handlers counted, so a record (and what it refers to) outlives every
// handler that uses it. Handlers never wait for the GUI thread: they post to it (a window's refresh
// through a RefreshGate), so that the GUI thread may wait for them.
//
// Exit, in two explicit steps, whatever the order of the subscriptions: closeBeforeWindows (no handler
// starts from then on and none is running when it returns), then the windows and data objects go, then
// closeAfterWindows drops the records. A skeleton calls them around its own closing of the windows
// (MultDataPluginMgr::setExitSteps).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tvk_mgr.h"

// One frame id owned by this code for a while: closed through the manager (mgrCloseFrame) when the
// owner is reset, given another frame or goes. Move-only, so that one frame is closed once.
class OwnedFrame {
public:
    explicit OwnedFrame(const _MgrFuncTable* mgr, uint32_t id = 0) : mgr_(mgr), id_(id) {}
    ~OwnedFrame() { reset(); }
    OwnedFrame(OwnedFrame&& other) noexcept : mgr_(other.mgr_), id_(other.release()) {}
    OwnedFrame& operator=(OwnedFrame&& other) noexcept
    {
        if (this != &other) {
            reset();
            mgr_ = other.mgr_;
            id_ = other.release();
        }
        return *this;
    }
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;

    uint32_t id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    // The frame held so far is closed and the slot handed to a call that returns a new frame id
    // (mgrGetFilteredFrame, mgrLoadFrame): what it writes there is owned from then on, also when the call
    // reports a failure but left an id.
    uint32_t* receive()
    {
        reset();
        return &id_;
    }
    // Closes the frame held (if any) and owns id instead.
    void reset(uint32_t id = 0)
    {
        if (id_ && mgr_ && mgr_->mgrCloseFrame)
            mgr_->mgrCloseFrame(id_, nullptr);
        id_ = id;
    }
    // The frame is no longer owned here; its id is returned.
    uint32_t release() { return std::exchange(id_, 0); }

private:
    const _MgrFuncTable* mgr_;
    uint32_t id_;
};

// A window's refresh asked from any thread: at most one waits at a time, and a refresh that starts
// clears the request first, so that a change made while it runs asks again.
class RefreshGate {
public:
    // True when the caller is to post the refresh now; false when one is waiting already (it will read
    // this change too).
    bool request() { return !queued_.exchange(true); }
    // The refresh starts, or its window goes without it.
    void taken() { queued_ = false; }

private:
    std::atomic<bool> queued_{false};
};

// The per-device records of one plug-in, as its event handlers use them, and its subscriptions.
template <class Record>
class DeviceConsumers {
public:
    DeviceConsumers() = default;
    DeviceConsumers(const DeviceConsumers&) = delete;
    DeviceConsumers& operator=(const DeviceConsumers&) = delete;

    // Subscribes callback to the event and keeps the subscription until closeBeforeWindows; source and
    // event are kept as given (string literals).
    void subscribe(const _MgrFuncTable* table, const char* source, const char* event, EventCallback callback)
    {
        table->mgrRegisterCallback(source, event, callback);
        std::lock_guard<std::mutex> lock(mutex_);
        table_ = table;
        subscriptions_.push_back({source, event, callback});
    }

    // The record of devId, made by make() when there is none yet.
    template <class Make>
    std::shared_ptr<Record> findOrAdd(unsigned devId, Make make)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<Slot>& slot = slots_[devId];
        if (!slot)
            slot = std::make_shared<Slot>(Slot{make(), 0});
        return slot->record;
    }
    // record becomes devId's; a record of the same id is removed first (its handlers waited for).
    std::shared_ptr<Record> add(unsigned devId, std::shared_ptr<Record> record)
    {
        remove(devId);
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[devId] = std::make_shared<Slot>(Slot{record, 0});
        return record;
    }
    // devId's record goes (only when it is `only`, if given); returns once no handler runs on it.
    void remove(unsigned devId, const Record* only = nullptr)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto it = slots_.find(devId);
        if (it == slots_.end() || (only && it->second->record.get() != only))
            return;
        const std::shared_ptr<Slot> slot = it->second;
        slots_.erase(it);
        idle_.wait(lock, [&] { return slot->running == 0; });
    }
    std::shared_ptr<Record> find(unsigned devId) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = slots_.find(devId);
        return it == slots_.end() ? nullptr : it->second->record;
    }

    // A handler's use of a record: fn(record) runs for devId's record, outside the lock, counted as
    // running. False when nothing ran: devId names no record (or none in range) or the set is closed.
    template <class Fn>
    bool run(intptr_t devId, Fn&& fn)
    {
        if (devId < 0 || devId > intptr_t(UINT32_MAX))
            return false;
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = slots_.find(static_cast<unsigned>(devId));
            if (closed_ || it == slots_.end())
                return false;
            slot = it->second;
            ++slot->running;
            ++running_;
        }
        struct Done {
            DeviceConsumers& set;
            Slot& slot;
            ~Done()
            {
                std::lock_guard<std::mutex> lock(set.mutex_);
                --slot.running;
                if (--set.running_ == 0 || slot.running == 0)
                    set.idle_.notify_all();
            }
        } done{*this, *slot};
        fn(*slot->record);
        return true;
    }
    bool closed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    // The first exit step: every subscription is removed, no handler starts from now on, and none runs
    // when this returns.
    void closeBeforeWindows()
    {
        std::vector<Subscription> subscriptions;
        const _MgrFuncTable* table;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            subscriptions.swap(subscriptions_);
            table = table_;
            closed_ = true;
        }
        if (table && table->mgrUnregisterCallback)
            for (const Subscription& s : subscriptions)
                table->mgrUnregisterCallback(s.source, s.event, s.callback);
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }
    // The last exit step, once the windows and data objects are gone: the records are dropped.
    void closeAfterWindows()
    {
        std::map<unsigned, std::shared_ptr<Slot>> dropped; // freed after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(slots_);
    }

private:
    struct Slot {
        std::shared_ptr<Record> record;
        int running; // handlers in run() on this record
    };
    struct Subscription {
        const char* source;
        const char* event;
        EventCallback callback;
    };

    mutable std::mutex mutex_; // guards everything below; nothing else is called while it is held
    std::condition_variable idle_;
    std::map<unsigned, std::shared_ptr<Slot>> slots_;
    std::vector<Subscription> subscriptions_;
    const _MgrFuncTable* table_ = nullptr;
    int running_ = 0; // handlers in run() on any record
    bool closed_ = false;
};
