// A stand-in for the manager behind its function table, for tests that do not load the real manager: the log,
// the configuration folder, devices (description, hardware shape, last acquisition), frames by id, registered
// functions, events and their subscribers, menu items, message handlers and filter chains, each answered from
// the state below. A test binds the slots its code uses (`t.mgrLogMsg = FakeMgr::mgrLogMsg;`), or a function
// of its own that adds to one, and leaves the others null: the code under test reads a null slot as a manager
// that does not offer it, so a slot the test does not bind keeps that path. No Qt: the sanitizer builds use it.
//
// One fake per process, FakeMgr::get(). A test that needs more state derives from FakeMgr; the derived
// object, once made, is the one every slot answers from. Every slot records its name in calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/text_format.h"
#include "tvk_mgr.h"

namespace ombrel_test {

struct FakeLogEntry {
    std::string source;
    std::string text;
    int flags = 0;
    std::string line() const { return source + ": " + text; } // as the tests compare log lines
};
inline std::ostream& operator<<(std::ostream& os, const FakeLogEntry& e) { return os << e.line(); }

struct FakeSubscription {
    std::string source;
    std::string event;
    EventCallback callback;
};

struct FakeMenuItem {
    int devId; // -1: not a device's item
    std::string plugin;
    std::string name;
    std::string path;
    MenuItemCallback callback;
    void* userData;
};

struct FakeDevice {
    _DevInfo info{};           // its interfaceName is handed out as the member below
    std::string interfaceName;
    int infoResult = 0;        // what tvkCtrlGetDevInfo and tvkCtrlGetTarvikInfo return; non-zero: nothing filled
    struct Frame {
        std::vector<double> counts;
        std::optional<double> acqTime; // its "Acq time" attribute
    };
    std::vector<Frame> frames; // the last acquisition: kept frames, every one done
};

// A frame of the store: its values kept as doubles whatever its element type.
struct FakeFrame {
    struct Attrib {
        int type;
        std::vector<unsigned char> bytes;
    };
    int type = TYPE_U32;
    uint32_t width = 256;
    uint32_t height = 256;
    std::vector<double> data;
    std::map<std::string, Attrib> attribs;
    int refs = 1;
    bool locked = false;
    std::vector<unsigned char> lockBuffer; // what a lock of a frame of another type than double hands out

    void setAttrib(const std::string& name, const std::string& text) // as TYPE_UCHAR, zero included
    {
        attribs[name] = {TYPE_UCHAR, std::vector<unsigned char>(text.c_str(), text.c_str() + text.size() + 1)};
    }
    void setAttrib(const std::string& name, double value)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        attribs[name] = {TYPE_DOUBLE, std::vector<unsigned char>(p, p + sizeof value)};
    }
};

// A frame as mgrSaveFrame received it.
struct FakeSave {
    std::string file;
    uint32_t flags;
    FakeFrame frame;
};

struct FakeChain {
    int id;
    std::string name;
};

namespace fake_detail {

// Calls fn with a value of the C type of a frame element type; false for a type without elements.
template <class Fn>
bool withElementType(int type, Fn&& fn)
{
    switch (type) {
    case TYPE_CHAR: fn(int8_t{}); return true;
    case TYPE_UCHAR: case TYPE_BYTE: fn(uint8_t{}); return true;
    case TYPE_I16: fn(int16_t{}); return true;
    case TYPE_U16: fn(uint16_t{}); return true;
    case TYPE_BOOL: case TYPE_I32: fn(int32_t{}); return true;
    case TYPE_U32: fn(uint32_t{}); return true;
    case TYPE_FLOAT: fn(float{}); return true;
    case TYPE_DOUBLE: fn(double{}); return true;
    default: return false;
    }
}

inline size_t elementSize(int type)
{
    size_t size = 0;
    withElementType(type, [&](auto t) { size = sizeof t; });
    return size;
}

// The values as elements of type at out.
inline void toElements(const std::vector<double>& values, int type, void* out)
{
    withElementType(type, [&](auto t) {
        for (size_t i = 0; i < values.size(); ++i) {
            t = static_cast<decltype(t)>(values[i]);
            std::memcpy(static_cast<char*>(out) + i * sizeof t, &t, sizeof t);
        }
    });
}

// Elements of type at in back into the values.
inline void fromElements(const void* in, int type, std::vector<double>& values)
{
    withElementType(type, [&](auto t) {
        for (size_t i = 0; i < values.size(); ++i) {
            std::memcpy(&t, static_cast<const char*>(in) + i * sizeof t, sizeof t);
            values[i] = static_cast<double>(t);
        }
    });
}

// Walk of a map by key: the first key, or the one after *key. 0 found, 1 none.
template <class Map, class Key>
int walk(const Map& map, Key* key, bool first)
{
    const auto it = first ? map.begin() : map.upper_bound(*key);
    if (it == map.end())
        return 1;
    *key = it->first;
    return 0;
}

} // namespace fake_detail

class FakeMgr {
public:
    // The fake every slot answers from: the test's derived fake once it is made, else a plain one.
    static FakeMgr& get()
    {
        if (!installed()) {
            static FakeMgr plain;
        }
        return *installed();
    }

    FakeMgr() { installed() = this; }
    virtual ~FakeMgr()
    {
        FakeMgr* self = this;
        installed().compare_exchange_strong(self, nullptr);
    }
    FakeMgr(const FakeMgr&) = delete;
    FakeMgr& operator=(const FakeMgr&) = delete;

    // Guards every member below. The slots take it; a test takes it to read or change members while another
    // thread may call the table. Event subscribers and other callbacks run without it.
    std::mutex m;
    std::string configs;                       // mgrGetConfigsDir's answer, with its trailing '/'
    std::vector<std::string> calls;            // every slot called, by name, in order
    std::vector<FakeLogEntry> log;             // mgrLogMsg's entries, formatted
    std::map<unsigned, FakeDevice> devices;    // by device index
    std::map<uint32_t, FakeFrame> frames;      // the frame store, by id
    uint32_t nextFrameId = 1;
    std::vector<FakeSave> saved;               // mgrSaveFrame's frames, in order
    std::vector<_FuncItem> functions;          // registered functions, in order; ids from 1
    std::map<int, _EventDesc> events;          // what the event walk lists, by id
    std::vector<FakeSubscription> subscriptions;
    std::vector<FakeMenuItem> menuItems;       // ids from 1, in order
    std::vector<TvkMsgHandler> msgHandlers;
    std::vector<FakeChain> chains;             // what the chain walk lists, in order

    // Clears every record and all state; the configuration folder as given.
    virtual void reset(const std::string& configsDir = "")
    {
        std::lock_guard lock(m);
        configs = configsDir;
        calls.clear();
        log.clear();
        devices.clear();
        frames.clear();
        nextFrameId = 1;
        saved.clear();
        functions.clear();
        events.clear();
        subscriptions.clear();
        menuItems.clear();
        msgHandlers.clear();
        chains.clear();
    }

    // A one-chip device of 256 x 256 pixels (the caller holds m, or no other thread uses the fake).
    FakeDevice& addDevice(unsigned id, const std::string& chipboard, const std::string& interfaceName)
    {
        FakeDevice& d = devices[id];
        d = FakeDevice{};
        d.info.pixelCount = 65536;
        d.info.rowLength = 256;
        d.info.chipCount = 1;
        d.info.chipRows = 1;
        d.info.chipType = CHIPTYPE_T21;
        std::snprintf(d.info.chipboardId, sizeof d.info.chipboardId, "%s", chipboard.c_str());
        d.interfaceName = interfaceName;
        return d;
    }
    // A registered function by name (the caller holds m, or no other thread uses the fake).
    const _FuncItem* function(const std::string& name) const
    {
        for (const _FuncItem& f : functions)
            if (name == f.function)
                return &f;
        return nullptr;
    }

    std::vector<FakeLogEntry> logEntries()
    {
        std::lock_guard lock(m);
        return log;
    }
    // The log as "<source>: <text>" lines.
    std::vector<std::string> logLines()
    {
        std::lock_guard lock(m);
        std::vector<std::string> lines;
        for (const FakeLogEntry& e : log)
            lines.push_back(e.line());
        return lines;
    }
    void clearLog()
    {
        std::lock_guard lock(m);
        log.clear();
    }
    int callCount(const std::string& slot)
    {
        std::lock_guard lock(m);
        return static_cast<int>(std::count(calls.begin(), calls.end(), slot));
    }
    std::vector<FakeSubscription> subscriptionsNow()
    {
        std::lock_guard lock(m);
        return subscriptions;
    }
    // Fires an event as the manager does: every subscriber of (source, event), in subscription order.
    void fire(const std::string& source, const std::string& event, intptr_t arg)
    {
        for (const FakeSubscription& sub : subscriptionsNow())
            if (sub.source == source && sub.event == event)
                sub.callback(arg);
    }

    // A table with the version, the configuration folder, the log and the walk of devices bound: what every
    // plug-in asks for first. The test binds the rest it uses.
    static _MgrFuncTable baseTable(uint32_t version = MGR_INTERFACE_VERSION)
    {
        get();
        _MgrFuncTable t{};
        t.version = version;
        t.mgrGetConfigsDir = mgrGetConfigsDir;
        t.mgrLogMsg = mgrLogMsg;
        t.tvkCtrlGetFirstTvk = tvkCtrlGetFirstTvk;
        t.tvkCtrlGetNextTvk = tvkCtrlGetNextTvk;
        return t;
    }

    // ---- the slots: the manager ----

    static int mgrGetConfigsDir(char* buf)
    {
        Call c("mgrGetConfigsDir");
        std::snprintf(buf, MGR_PATH_SIZE, "%s", c.f.configs.c_str());
        return 0;
    }
    static int mgrLogMsg(const char* source, const char* fmt, int flags, ...)
    {
        va_list args;
        va_start(args, flags);
        std::string text = plat::vformat(fmt, args);
        va_end(args);
        Call c("mgrLogMsg");
        c.f.log.push_back({source ? source : "", std::move(text), flags});
        return 0;
    }
    static int mgrAddMenuItem(const char* plugin, const char* name, const char* path, MenuItemCallback callback,
                              void* userData, int* outId, int)
    {
        Call c("mgrAddMenuItem");
        return c.f.addMenu(-1, plugin, name, path, callback, userData, outId);
    }
    static int mgrAddTvkMenuItem(int devId, const char* plugin, const char* name, const char* subPath,
                                 MenuItemCallback callback, void* userData, int* outId, int)
    {
        Call c("mgrAddTvkMenuItem");
        return c.f.addMenu(devId, plugin, name, subPath, callback, userData, outId);
    }
    static int mgrAddMsgHandler(TvkMsgHandler handler)
    {
        Call c("mgrAddMsgHandler");
        c.f.msgHandlers.push_back(handler);
        return 0;
    }
    // A second function of the same name is refused.
    static int mgrAddFuncItem(_FuncItem* item)
    {
        Call c("mgrAddFuncItem");
        if (c.f.function(item->function))
            return MGR_ERR_FUNC_EXISTS;
        item->id = static_cast<int32_t>(c.f.functions.size() + 1);
        c.f.functions.push_back(*item);
        return 0;
    }
    static int mgrRemoveFuncItem(const char*, const char* name)
    {
        Call c("mgrRemoveFuncItem");
        return std::erase_if(c.f.functions, [&](const _FuncItem& f) { return std::strcmp(f.function, name) == 0; })
                   ? 0 : MGR_ERR_NO_FUNC;
    }
    static int mgrGetFuncItem(const char* plugin, const char* name, _FuncItem* out)
    {
        Call c("mgrGetFuncItem");
        for (const _FuncItem& item : c.f.functions)
            if (std::strcmp(item.plugin, plugin) == 0 && std::strcmp(item.function, name) == 0) {
                *out = item;
                return 0;
            }
        return MGR_ERR_NO_FUNC;
    }
    static int mgrGetRegFirstCBEvent(int* id, _EventDesc* out)
    {
        return eventAt("mgrGetRegFirstCBEvent", id, out, true);
    }
    static int mgrGetRegNextCBEvent(int* id, _EventDesc* out)
    {
        return eventAt("mgrGetRegNextCBEvent", id, out, false);
    }
    static int mgrRegisterCallback(const char* source, const char* event, EventCallback callback)
    {
        Call c("mgrRegisterCallback");
        c.f.subscriptions.push_back({source, event, callback});
        return 0;
    }
    static int mgrUnregisterCallback(const char* source, const char* event, EventCallback callback)
    {
        Call c("mgrUnregisterCallback");
        std::erase_if(c.f.subscriptions, [&](const FakeSubscription& s) {
            return s.source == source && s.event == event && s.callback == callback;
        });
        return 0;
    }
    static int mgrGetFirstFilterChain(int* id, _FilterChainDesc* out)
    {
        Call c("mgrGetFirstFilterChain");
        return c.f.chainAt(0, id, out);
    }
    static int mgrGetNextFilterChain(int* id, _FilterChainDesc* out)
    {
        Call c("mgrGetNextFilterChain");
        for (size_t i = 0; i < c.f.chains.size(); ++i)
            if (c.f.chains[i].id == *id)
                return c.f.chainAt(i + 1, id, out);
        return MGR_ERR_NO_CHAIN;
    }

    // ---- devices ----

    static int tvkCtrlGetFirstTvk(unsigned* devId, int* count)
    {
        Call c("tvkCtrlGetFirstTvk");
        if (count)
            *count = static_cast<int>(c.f.devices.size());
        return fake_detail::walk(c.f.devices, devId, true);
    }
    static int tvkCtrlGetNextTvk(unsigned* devId)
    {
        Call c("tvkCtrlGetNextTvk");
        return fake_detail::walk(c.f.devices, devId, false);
    }
    static int tvkCtrlGetDevInfo(unsigned devId, _DevInfo* info)
    {
        return withDevice("tvkCtrlGetDevInfo", devId, [&](FakeMgr& f, const FakeDevice& d) {
            *info = d.info;
            info->interfaceName = f.interfaceNames_.insert(d.interfaceName).first->c_str();
            return 0;
        });
    }
    static int tvkCtrlGetTarvikInfo(unsigned devId, int* chips, int* rows, char* chipboard, char* interfaceName)
    {
        return withDevice("tvkCtrlGetTarvikInfo", devId, [&](FakeMgr&, const FakeDevice& d) {
            if (chips)
                *chips = d.info.chipCount;
            if (rows)
                *rows = d.info.chipRows;
            if (chipboard)
                std::snprintf(chipboard, 64, "%s", d.info.chipboardId);
            if (interfaceName)
                std::snprintf(interfaceName, 64, "%s", d.interfaceName.c_str());
            return 0;
        });
    }
    static int tvkCtrlGetFrameDouble(unsigned devId, double* buffer, uint32_t size, int index)
    {
        return withAcqFrame("tvkCtrlGetFrameDouble", devId, index, [&](const FakeDevice::Frame& frame) {
            if (size < frame.counts.size())
                return int(TVK_ERR_BUFFER_SMALL);
            std::copy(frame.counts.begin(), frame.counts.end(), buffer);
            return 0;
        });
    }
    // Of a frame of the last acquisition, "Acq time" only.
    static int tvkCtrlGetFrameAttrib(unsigned devId, int index, const char* name, void* data, uint32_t* size,
                                     int* type)
    {
        return withAcqFrame("tvkCtrlGetFrameAttrib", devId, index, [&](const FakeDevice::Frame& frame) {
            if (std::strcmp(name, "Acq time") != 0 || !frame.acqTime)
                return int(FRAME_ERR_NO_ATTRIB);
            if (*size >= sizeof(double))
                std::memcpy(data, &*frame.acqTime, sizeof(double));
            *size = sizeof(double);
            *type = TYPE_DOUBLE;
            return 0;
        });
    }
    // The last acquisition: kept frames (kind 0), every one done; without frames there is none.
    static int tvkCtrlGetAcqInfo(unsigned devId, int* frameIndex, int* frameCount, int* kind, int* framesDone)
    {
        Call c("tvkCtrlGetAcqInfo");
        const auto it = c.f.devices.find(devId);
        if (it == c.f.devices.end())
            return TVK_ERR_DEV_INDEX;
        const int n = static_cast<int>(it->second.frames.size());
        if (n == 0)
            return TVK_ERR_GENERIC;
        for (auto [out, value] : {std::pair{frameIndex, n - 1}, {frameCount, n}, {kind, 0}, {framesDone, n}})
            if (out)
                *out = value;
        return 0;
    }

    // ---- frames ----

    // A zero-filled frame of the element type in the low byte of type, one reference.
    static int mgrCreateFrame(uint32_t* outId, uint32_t width, uint32_t height, int type, const char*)
    {
        Call c("mgrCreateFrame");
        FakeFrame& frame = c.f.frames[*outId = c.f.nextFrameId++];
        frame.type = type & 0xFF;
        frame.width = width;
        frame.height = height;
        frame.data.assign(static_cast<size_t>(width) * height, 0.0);
        return 0;
    }
    static int mgrDuplicateFrame(uint32_t id, uint32_t* outId)
    {
        return withFrame("mgrDuplicateFrame", id, [&](FakeMgr& f, FakeFrame& frame) {
            FakeFrame copy = frame;
            copy.refs = 1;
            copy.locked = false;
            f.frames[*outId = f.nextFrameId++] = std::move(copy);
            return 0;
        });
    }
    static int mgrGetFirstFrame(uint32_t* id)
    {
        Call c("mgrGetFirstFrame");
        return fake_detail::walk(c.f.frames, id, true);
    }
    static int mgrGetNextFrame(uint32_t* id)
    {
        Call c("mgrGetNextFrame");
        return fake_detail::walk(c.f.frames, id, false);
    }
    static int mgrOpenFrame(uint32_t id, uint32_t* refCount)
    {
        return withFrame("mgrOpenFrame", id, [&](FakeMgr&, FakeFrame& frame) {
            ++frame.refs;
            if (refCount)
                *refCount = static_cast<uint32_t>(frame.refs);
            return 0;
        });
    }
    // At no reference left the frame leaves the store.
    static int mgrCloseFrame(uint32_t id, uint32_t* refCount)
    {
        return withFrame("mgrCloseFrame", id, [&](FakeMgr& f, FakeFrame& frame) {
            const int left = std::max(--frame.refs, 0);
            if (left == 0)
                f.frames.erase(id);
            if (refCount)
                *refCount = static_cast<uint32_t>(left);
            return 0;
        });
    }
    static int mgrGetFrameType(uint32_t id, int* type)
    {
        return withFrame("mgrGetFrameType", id, [&](FakeMgr&, FakeFrame& frame) {
            *type = frame.type;
            return 0;
        });
    }
    // The values stay; only the type they are handed out in changes.
    static int mgrSetFrameType(uint32_t id, int type)
    {
        return withFrame("mgrSetFrameType", id, [&](FakeMgr&, FakeFrame& frame) {
            frame.type = type;
            return 0;
        });
    }
    static int mgrGetFrameSize(uint32_t id, uint32_t* width, uint32_t* height)
    {
        return withFrame("mgrGetFrameSize", id, [&](FakeMgr&, FakeFrame& frame) {
            *width = frame.width;
            *height = frame.height;
            return 0;
        });
    }
    // The values converted to type; a buffer too small is refused.
    static int mgrGetFrameData(uint32_t id, void* buffer, uint32_t* size, int type)
    {
        return withFrame("mgrGetFrameData", id, [&](FakeMgr&, FakeFrame& frame) {
            const size_t element = fake_detail::elementSize(type);
            const uint32_t need = static_cast<uint32_t>(frame.data.size() * element);
            if (element == 0)
                return int(TVK_ERR_PARAM);
            if (*size < need)
                return int(TVK_ERR_BUFFER_SMALL);
            fake_detail::toElements(frame.data, type, buffer);
            *size = need;
            return 0;
        });
    }
    // A frame of doubles hands out its own values; one of another type a copy in its type, taken back by the
    // unlock. A locked frame is not locked again.
    static int mgrGetLockedFrameBuff(uint32_t id, void** buffer, uint32_t* size, uint32_t)
    {
        return withFrame("mgrGetLockedFrameBuff", id, [&](FakeMgr&, FakeFrame& frame) {
            const size_t element = fake_detail::elementSize(frame.type);
            if (frame.locked)
                return int(TVK_ERR_LOCK_TIMEOUT);
            if (element == 0)
                return int(TVK_ERR_PARAM);
            frame.locked = true;
            if (frame.type == TYPE_DOUBLE) {
                *buffer = frame.data.data();
            } else {
                frame.lockBuffer.resize(frame.data.size() * element);
                fake_detail::toElements(frame.data, frame.type, frame.lockBuffer.data());
                *buffer = frame.lockBuffer.data();
            }
            *size = static_cast<uint32_t>(frame.data.size() * element);
            return 0;
        });
    }
    static int mgrUnlockFrame(uint32_t id)
    {
        Call c("mgrUnlockFrame");
        FakeFrame* frame = c.f.frame(id);
        if (!frame || !frame->locked)
            return TVK_ERR_NOT_LOCK_OWNER;
        frame->locked = false;
        if (frame->type != TYPE_DOUBLE)
            fake_detail::fromElements(frame->lockBuffer.data(), frame->type, frame->data);
        frame->lockBuffer.clear();
        return 0;
    }
    static int mgrSaveFrame(uint32_t id, const char* fileName, uint32_t flags)
    {
        return withFrame("mgrSaveFrame", id, [&](FakeMgr& f, FakeFrame& frame) {
            f.saved.push_back({fileName, flags, frame});
            return 0;
        });
    }
    static int mgrGetFrameAttrib(uint32_t id, const char* name, void* buffer, uint32_t* size, int* type)
    {
        return withFrame("mgrGetFrameAttrib", id, [&](FakeMgr&, FakeFrame& frame) {
            const auto it = frame.attribs.find(name);
            if (it == frame.attribs.end())
                return int(FRAME_ERR_NO_ATTRIB);
            const uint32_t need = static_cast<uint32_t>(it->second.bytes.size());
            std::memcpy(buffer, it->second.bytes.data(), std::min(*size, need));
            *size = need;
            *type = it->second.type;
            return 0;
        });
    }

private:
    // One slot call: the fake with m held, the call recorded.
    struct Call {
        explicit Call(const char* slot) : f(get()), lock(f.m) { f.calls.push_back(slot); }
        FakeMgr& f;
        std::lock_guard<std::mutex> lock;
    };

    static std::atomic<FakeMgr*>& installed()
    {
        static std::atomic<FakeMgr*> current{nullptr};
        return current;
    }
    template <class Fn>
    static int withDevice(const char* slot, unsigned devId, Fn&& fn)
    {
        Call c(slot);
        const auto it = c.f.devices.find(devId);
        if (it == c.f.devices.end())
            return TVK_ERR_DEV_INDEX;
        return it->second.infoResult != 0 ? it->second.infoResult : fn(c.f, it->second);
    }
    // A frame of the device's last acquisition.
    template <class Fn>
    static int withAcqFrame(const char* slot, unsigned devId, int index, Fn&& fn)
    {
        Call c(slot);
        const auto it = c.f.devices.find(devId);
        if (it == c.f.devices.end())
            return TVK_ERR_DEV_INDEX;
        if (index < 0 || static_cast<size_t>(index) >= it->second.frames.size())
            return TVK_ERR_NO_LAST_FRAME;
        return fn(it->second.frames[static_cast<size_t>(index)]);
    }
    template <class Fn>
    static int withFrame(const char* slot, uint32_t id, Fn&& fn)
    {
        Call c(slot);
        FakeFrame* frame = c.f.frame(id);
        return frame ? fn(c.f, *frame) : int(FRAME_ERR_NOT_FOUND);
    }
    // The first event listed, or the one after *id.
    static int eventAt(const char* slot, int* id, _EventDesc* out, bool first)
    {
        Call c(slot);
        if (fake_detail::walk(c.f.events, id, first) != 0)
            return 1;
        *out = c.f.events.at(*id);
        return 0;
    }
    int addMenu(int devId, const char* plugin, const char* name, const char* path, MenuItemCallback callback,
                void* userData, int* outId)
    {
        menuItems.push_back({devId, plugin, name, path ? path : "", callback, userData});
        *outId = static_cast<int>(menuItems.size());
        return 0;
    }
    int chainAt(size_t i, int* id, _FilterChainDesc* out) const
    {
        if (i >= chains.size())
            return 1;
        *id = chains[i].id;
        std::snprintf(out->name, sizeof out->name, "%s", chains[i].name.c_str());
        return 0;
    }
    FakeFrame* frame(uint32_t id)
    {
        const auto it = frames.find(id);
        return it == frames.end() ? nullptr : &it->second;
    }

    // Interface names as handed out: they live as long as the process, as a library's does for the code that
    // keeps the pointer.
    std::set<std::string> interfaceNames_;
};

} // namespace ombrel_test
