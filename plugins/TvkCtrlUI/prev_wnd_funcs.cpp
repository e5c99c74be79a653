/*
 * Implements the preview service and the eleven extern "C" functions the manager calls, plus the
 * table that registers them. Each function unpacks its _FuncSlot inputs and checks ids and ranges.
 * It then either asks PrevWndService::create for a new window or finds the id in the service's
 * registry and acts on that entry's state or host. create copies the factory and GUI dispatch
 * under factoryMutex_ and runs the factory through callAndWait, bounded by createBoundMs_, so no
 * window can be made before setFactory has run. The event-callback hooks walk the registry and
 * pick entries by device index and per-preview flags.
 */
#include "prev_wnd_funcs.h"

#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "pluginfw/plugin_table.h"
#include "tvk_types.h"
#include "uikit/picture_data.h"

// Both members are replaced under the same lock, so create never copies a factory paired with the
// dispatch of a different call.
void PrevWndService::setFactory(PreviewFactory factory, GuiDispatch dispatch)
{
    std::lock_guard l(factoryMutex_);
    factory_ = std::move(factory);
    dispatch_ = std::move(dispatch);
}

namespace {

// Taking int64_t lets values be compared before any narrowing. Since each side is at most INT_MAX,
// their product (about 4.6e18 at most) fits in int64_t and cannot overflow before the kMaxPixels
// comparison.
bool sizeAcceptable(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX &&
           width * height < PictureData::kMaxPixels;
}

} // namespace

int PrevWndService::create(const PrevCreateRequest& request)
{
    // Only free previews (negative devIndex) have their size checked. A device-bound request skips
    // this check whatever width and height it carries.
    if (request.devIndex < 0 && !sizeAcceptable(request.width, request.height))
        return -1;
    PreviewFactory factory;
    GuiDispatch dispatch;
    {
        // Copied under the lock and called outside it, so a concurrent setFactory cannot replace
        // the function while it runs, and the lock is never held across the wait for the GUI
        // thread.
        std::lock_guard l(factoryMutex_);
        factory = factory_;
        dispatch = dispatch_;
    }
    // With no factory set yet, no window can be made; the caller sees -1, as for a failed
    // creation.
    if (!factory)
        return -1;
    // The lambda captures its own copies of the factory and the request. -1 is the result when the
    // GUI thread does not start the request within the bound. The bound is loaded on each call, so
    // setCreateBound affects every later create.
    return callAndWait(dispatch, [factory = std::move(factory), request] { return factory(request); },
                       std::chrono::milliseconds(createBoundMs_.load()), -1);
}

void PrevWndService::destroyAllPreviews()
{
    // Each entry handed out by takeAll is destroyed through its host; the hosts, not this loop, do
    // the GUI-side work.
    for (PreviewEntry& e : registry_.takeAll())
        e.host->destroy();
}

void PrevWndService::rebindDevicePreviews(int devIndex)
{
    // Matches on the state's device index only; unlike the two hooks below, there is no check that
    // devIndex is non-negative.
    for (PreviewEntry& e : registry_.all())
        if (e.state->devIndex() == devIndex)
            e.host->rebind();
}

void PrevWndService::autoUpdateDevicePreviews(int devIndex)
{
    for (PreviewEntry& e : registry_.all()) {
        // Skips other devices, a negative devIndex (so the call matches nothing), previews
        // currently reporting, and previews whose API auto update has been turned off with
        // PrevWndAutoUpdate.
        if (e.state->devIndex() != devIndex || devIndex < 0 || e.state->reporting() || !e.state->apiAutoUpdate())
            continue;
        // The host holds the newest frame first; then requestRefresh marks a refresh as wanted. It
        // returns true only when the refresh is to be queued now; otherwise the window's timer
        // performs the pending refresh.
        e.host->holdLatestFrame();
        if (e.state->requestRefresh())
            e.host->refresh();
    }
}

void PrevWndService::pixCfgChangedPreviews(int devIndex)
{
    // Same device filter as auto update but without the API flag. Only previews that follow the
    // pixel configuration (masked pixels hidden or a service frame shown) are told of the change.
    for (PreviewEntry& e : registry_.all())
        if (e.state->devIndex() == devIndex && devIndex >= 0 && !e.state->reporting() && e.state->followsPixCfg())
            e.host->pixCfgChanged();
}

PrevWndService& prevWndService()
{
    // Function-local static: built on first use, with initialization made thread-safe by the
    // language, and kept until program exit.
    static PrevWndService service;
    return service;
}

// ---- the registered functions ----

namespace {

// Any nonzero integer slot counts as true.
bool boolOf(const _FuncSlot& s) { return s.i != 0; }
// A null pointer slot reads as an empty string; otherwise the text up to its terminating zero is
// copied into the std::string.
std::string textOf(const _FuncSlot& s) { return s.p ? static_cast<const char*>(s.p) : ""; }

// Slot 0 carries the preview id in a 64-bit field. Anything above UINT32_MAX is refused before
// narrowing, since 0x100000001 would otherwise alias id 1.
std::optional<PreviewEntry> entryOf(const _FuncSlot* in)
{
    if (!in || in[0].u > UINT32_MAX)
        return std::nullopt;
    return prevWndService().registry().find(static_cast<uint32_t>(in[0].u));
}

// A negative id from create is passed on as -1 with nothing written. Otherwise the id is stored
// through out[0], which every caller has checked for null.
int writeId(int id, void* const* out)
{
    if (id < 0)
        return -1;
    *static_cast<uint32_t*>(out[0]) = static_cast<uint32_t>(id);
    return 0;
}

} // namespace

extern "C" {

// Slots: width, height, destroy-on-close flag, ini path. out[0] receives the new id as uint32_t.
int PrevWndCreate(void*, const _FuncSlot* in, void* const* out)
{
    if (!in || !out || !out[0])
        return -1;
    PrevCreateRequest r;
    // Both sizes must be positive and fit an int before narrowing; for example, width 0 or
    // 3000000000 returns -1 here. create then checks the pixel count.
    if (in[0].i <= 0 || in[0].i > INT_MAX || in[1].i <= 0 || in[1].i > INT_MAX)
        return -1;
    r.width = static_cast<int>(in[0].i);
    r.height = static_cast<int>(in[1].i);
    r.destroyOnClose = boolOf(in[2]);
    r.iniPath = textOf(in[3]);
    return writeId(prevWndService().create(r), out);
}

// Slots: device index (0..INT_MAX), destroy-on-close flag, ini path. Width and height keep the
// request's defaults.
int PrevWndCreateDevID(void*, const _FuncSlot* in, void* const* out)
{
    if (!in || !out || !out[0] || in[0].i < 0 || in[0].i > INT_MAX)
        return -1;
    PrevCreateRequest r;
    r.devIndex = static_cast<int>(in[0].i);
    r.destroyOnClose = boolOf(in[1]);
    r.iniPath = textOf(in[2]);
    return writeId(prevWndService().create(r), out);
}

int PrevWndDestroy(void*, const _FuncSlot* in, void* const*)
{
    if (!in || in[0].u > UINT32_MAX)
        return -1;
    // The entry leaves the registry before its host is destroyed, so a second call with the same
    // id finds nothing and returns -1.
    auto e = prevWndService().registry().take(static_cast<uint32_t>(in[0].u));
    if (!e)
        return -1;
    e->host->destroy();
    return 0;
}

int PrevWndAutoUpdate(void*, const _FuncSlot* in, void* const*)
{
    auto e = entryOf(in);
    if (!e)
        return -1;
    e->state->setApiAutoUpdate(boolOf(in[1]));
    return 0;
}

int PrevWndShowTvkFrame(void*, const _FuncSlot* in, void* const*)
{
    auto e = entryOf(in);
    // The frame id gets the same 32-bit range check as the preview id. The host's own result
    // becomes the function's result.
    if (!e || in[1].u > UINT32_MAX)
        return -1;
    return e->host->showFrame(static_cast<uint32_t>(in[1].u));
}

int PrevWndIsVisible(void*, const _FuncSlot* in, void* const* out)
{
    auto e = entryOf(in);
    // Writes the state's visibility flag as an int32 of 0 or 1, as last set by PrevWndShow or by
    // the window.
    if (!e || !out || !out[0])
        return -1;
    *static_cast<int32_t*>(out[0]) = e->state->visible() ? 1 : 0;
    return 0;
}

int PrevWndSetCaption(void*, const _FuncSlot* in, void* const*)
{
    auto e = entryOf(in);
    if (!e)
        return -1;
    e->host->setCaption(textOf(in[1]));
    return 0;
}

int PrevWndShow(void*, const _FuncSlot* in, void* const*)
{
    auto e = entryOf(in);
    if (!e)
        return -1;
    // The state is updated before the host is asked, so PrevWndIsVisible reports the new value at
    // once, even before the GUI thread has acted.
    const bool visible = boolOf(in[1]);
    e->state->setVisible(visible);
    e->host->show(visible);
    return 0;
}

int PrevWndSetErrorCb(void*, const _FuncSlot* in, void* const*)
{
    auto e = entryOf(in);
    if (!e)
        return -1;
    // The pointer slot is reinterpreted as the callback type; a null slot clears the callback.
    e->state->setErrorCb(reinterpret_cast<CallbackFuncType>(in[1].p));
    return 0;
}

int PrevWndSetCloseCb(void*, const _FuncSlot* in, void* const*)
{
    auto e = entryOf(in);
    if (!e)
        return -1;
    e->state->setCloseCb(reinterpret_cast<CallbackFuncType>(in[1].p));
    return 0;
}

int PrevWndGetLastErr(void*, const _FuncSlot* in, void* const* out)
{
    auto e = entryOf(in);
    if (!e || !out || !out[0])
        return -1;
    // out[0] must have room for kPrevLastErrSize bytes, the size the registration table declares
    // for this output.
    e->state->copyLastError(static_cast<char*>(out[0]), kPrevLastErrSize);
    return 0;
}

} // extern "C"

// ---- registration ----

namespace {

// Parameter descriptions shared by several records below.
const FuncParamSpec kIdParam{TYPE_U32, 1, "ID of existing preview window"};
const FuncParamSpec kCreatedParam{TYPE_U32, 1, "ID of created preview window"};
const FuncParamSpec kDestroyParam{TYPE_BOOL, 1, "Destroy window on close (TRUE) or hide (FALSE)"};
const FuncParamSpec kIniParam{TYPE_STRING, 1, "Path to ini filename for initialization"};

const std::vector<FuncRecord>& records()
{
    // Built once on first call. Each record gives the function, exported name, description, input
    // specs in slot order, and output specs. The input order must match the slot indices each
    // function reads, e.g. PrevWndCreate reads width from in[0] and the ini path from in[3].
    static const std::vector<FuncRecord> table = {
        {PrevWndCreate, "PrevWndCreate", "Creates preview window of specified size",
         {{TYPE_U32, 1, "Width of image"}, {TYPE_U32, 1, "Height of image"}, kDestroyParam, kIniParam},
         {kCreatedParam}},
        {PrevWndCreateDevID, "PrevWndCreateDevID", "Creates preview window bound to specified tarvik device",
         {{TYPE_U32, 1, "Tvk device ID"}, kDestroyParam, kIniParam}, {kCreatedParam}},
        {PrevWndDestroy, "PrevWndDestroy", "Destroys preview window", {kIdParam}, {}},
        {PrevWndAutoUpdate, "PrevWndAutoUpdate", "Enable/disable auto update (for previews bound to device)",
         {kIdParam, {TYPE_BOOL, 1, "Auto update"}}, {}},
        {PrevWndShowTvkFrame, "PrevWndShowTvkFrame", "Displays frame in preview",
         {kIdParam, {TYPE_U32, 1, "ID of existing frame"}}, {}},
        {PrevWndIsVisible, "PrevWndIsVisible", "Checks if specified window is now visible", {kIdParam},
         {{TYPE_BOOL, 1, "TRUE if window is now visible"}}},
        {PrevWndSetCaption, "PrevWndSetCaption", "Sets window caption",
         {kIdParam, {TYPE_STRING, 1, "Caption of specified preview window"}}, {}},
        {PrevWndShow, "PrevWndShow", "Shows or hides specified preview window",
         {kIdParam, {TYPE_BOOL, 1, "Visibility"}}, {}},
        {PrevWndSetErrorCb, "PrevWndSetErrorCb",
         "Sets error callback (notify user that error occurred (param. is preview ID))",
         {kIdParam, {TYPE_U32, 1, "OnError callback (type CallbackFuncType)"}}, {}},
        {PrevWndSetCloseCb, "PrevWndSetCloseCb",
         "Sets close callback (notify user that window was closed by user (param. is preview ID)",
         {kIdParam, {TYPE_U32, 1, "OnClose callback (type CallbackFuncType)"}}, {}},
        {PrevWndGetLastErr, "PrevWndGetLastErr", "Retrieves last error that occurred in specified preview window",
         {kIdParam}, {{TYPE_CHAR, int32_t(kPrevLastErrSize), "Error message"}}},
    };
    return table;
}

} // namespace

void registerPrevWndFunctions(const _MgrFuncTable* mgr)
{
    // Without a manager table or its add function, nothing is registered.
    if (mgr && mgr->mgrAddFuncItem)
        registerFuncRecords(mgr, "tvkctrlui", records());
}
