/*
 * Registers the built-in events, lets plugins add and remove their own, subscribes callbacks and
 * fires them. Each event's subscriber list is copy-on-write: every change under the event's mutex
 * builds a new list and swaps the shared pointer in. A firer therefore walks a snapshot without
 * holding a lock. Unsubscribing also clears the subscriber's active flag, so a walk over an older
 * snapshot skips it. addEvent takes the plugin registry's lock before the owner's lock. findEvent
 * and removeEvent look events up by the key from eventKey.
 */
#include "event_registry.h"

#include <iterator>
#include <strings.h>

#include "platform/module.h"
#include "plugin_call.h"
#include "plugin_mgr.h"

namespace {

// A source not yet known as a plugin is registered with a null module before its event is added.
struct BuiltinEventDesc {
    const char* source;
    const char* name;
    const char* description;
};

// In registration order; the index is the BuiltinEvent value and the id is index + 1.
constexpr BuiltinEventDesc kBuiltinEvents[] = {
    {"tvkmgr", "Exit", "Application is shutting down"},
    {"tvkmgr", "Start", "Application was started"},
    {"tvkmgr", "FrameCreated", "New frame was created"},
    {"tvkmgr", "FrameDelete", "Frame will be deleted"},
    {"tvkmgr", "FrameDataChanged", "Frame data were changed"},
    {"tvkmgr", "FrameAttrChanged", "Frame attributes were changed"},
    {"tvkctrl", "AcqStarted", "Acquistion was started"},
    {"tvkctrl", "AcqCompleted", "Acquistion was completed"},
    {"tvkctrl", "InfoMsg", "Info and error messages"},
    {"tvkctrl", "DACs set", "Tarvik DACs were set"},
    {"tvkctrl", "ExtDACSet", "Tarvik Ext DAC was set"},
    {"tvkctrl", "PixCfg", "Tarvik pixel configs were changed"},
    {"tvkctrl", "TvkDevNew", "New tarvik device connected"},
    {"tvkctrl", "TvkDevChanged", "Tarvik device reconnected/changed"},
};
// Keeps this table and the BuiltinEvent enum the same length, so adding to one without the other
// fails to compile.
static_assert(std::size(kBuiltinEvents) == static_cast<size_t>(BuiltinEvent::Count));

// Only the plugin part is lowercased: ("TvkCtrl", "AcqStarted") gives "tvkctrl:AcqStarted".
// Lookups therefore ignore the case of the plugin but not of the event name.
std::string eventKey(std::string_view plugin, std::string_view eventName)
{
    return toLowerAscii(plugin) + ":" + std::string(eventName);
}

// A null out is allowed, so callers may walk ids without asking for descriptions.
void fill(const EventInfo& event, _EventDesc* out)
{
    if (!out)
        return;
    copyText(out->plugin, event.ownerName());
    copyText(out->name, event.name());
    copyText(out->description, event.description());
}

} // namespace

// ---- EventInfo ----

void EventInfo::subscribe(EventCallback callback)
{
    std::lock_guard lock(m_);
    // Copies rather than appends in place, so snapshots already handed out keep the old list. A
    // callback subscribed twice gets two entries and is called twice per fire.
    auto list = std::make_shared<SubscriberList>(*subscribers_);
    list->push_back(std::make_shared<Subscriber>(callback));
    subscribers_ = std::move(list);
}

void EventInfo::unsubscribe(EventCallback callback)
{
    std::lock_guard lock(m_);
    // Rebuilds the list without every entry of this callback, duplicates included. The flag is
    // cleared so a walk over an older snapshot no longer calls them.
    auto list = std::make_shared<SubscriberList>();
    list->reserve(subscribers_->size());
    for (const auto& subscriber : *subscribers_) {
        if (subscriber->callback == callback)
            subscriber->active.store(false);
        else
            list->push_back(subscriber);
    }
    subscribers_ = std::move(list);
}

void EventInfo::dropSubscribers()
{
    std::lock_guard lock(m_);
    // Flags go false before the list is emptied, so a fire already walking the old list stops
    // calling these subscribers.
    for (const auto& subscriber : *subscribers_)
        subscriber->active.store(false);
    subscribers_ = std::make_shared<const SubscriberList>();
}

std::shared_ptr<const EventInfo::SubscriberList> EventInfo::snapshot() const
{
    std::lock_guard lock(m_);
    // The returned list is never changed afterwards, so the caller may read it after the lock is
    // released.
    return subscribers_;
}

std::vector<EventCallback> EventInfo::subscribers() const
{
    const auto list = snapshot();
    std::vector<EventCallback> callbacks;
    callbacks.reserve(list->size());
    for (const auto& subscriber : *list)
        callbacks.push_back(subscriber->callback);
    return callbacks;
}

// ---- EventMgr ----

void EventMgr::registerBuiltins()
{
    for (size_t i = 0; i < std::size(kBuiltinEvents); ++i) {
        const BuiltinEventDesc& builtin = kBuiltinEvents[i];
        if (!plugins_.findPlugin(builtin.source))
            plugins_.registerPlugin(builtin.source, nullptr);
        _EventDesc desc{};
        copyText(desc.plugin, builtin.source);
        copyText(desc.name, builtin.name);
        copyText(desc.description, builtin.description);
        int id = 0;
        // A failed addEvent leaves id at 0, and that 0 is what builtinIds_ records for this event.
        addEvent(&desc, &id);
        builtinIds_[i] = static_cast<uint32_t>(id);
    }
}

int EventMgr::addEvent(const _EventDesc* desc, int* outId)
{
    if (!desc || !outId)
        return TVK_ERR_PARAM;
    const std::string pluginText = fieldText(desc->plugin);
    // Both locks stay held until the event sits in the registry and in its owner's events_.
    std::lock_guard pluginsLock(plugins_.mutex());
    const std::shared_ptr<PluginInfo> owner = plugins_.ownerOrLog(pluginText);
    if (!owner)
        return MGR_ERR_NO_PLUGIN;
    std::lock_guard ownerLock(owner->m_);
    auto event = std::make_shared<EventInfo>(owner, owner->name(), fieldText(desc->name), fieldText(desc->description));
    const int added = add(event);
    // A duplicate is logged and reported as MGR_ERR_EVENT_EXISTS; any other nonzero result is
    // passed back as it is.
    if (added == REG_ERR_DUPLICATE) {
        plugins_.log().logMsg("tvkmgr", "Event %s is already registered by plugin %s.", 0, event->name().c_str(),
                              pluginText.c_str());
        return MGR_ERR_EVENT_EXISTS;
    }
    if (added != 0)
        return added;
    *outId = static_cast<int>(event->id());
    owner->events_.push_back(std::move(event));
    return 0;
}

int EventMgr::removeEvent(const char* plugin, const char* eventName)
{
    // A null plugin or name becomes empty text, so the lookup fails and the failure is logged.
    const std::string pluginText = plugin ? plugin : "";
    const std::string name = eventName ? eventName : "";
    const std::shared_ptr<EventInfo> event = removeByName(eventKey(pluginText, name));
    if (!event) {
        plugins_.log().logMsg("tvkmgr", "Event %s is is not registered by plugin %s.", 0, name.c_str(),
                              pluginText.c_str());
        return MGR_ERR_NO_EVENT;
    }
    // Subscribers are dropped before the event leaves its owner, so a fire in progress on this
    // event calls nobody further.
    event->dropSubscribers();
    return plugins_.detachFromOwner(event, &PluginInfo::events_);
}

std::shared_ptr<EventInfo> EventMgr::findEvent(std::string_view plugin, std::string_view eventName) const
{
    return find(eventKey(plugin, eventName));
}

int EventMgr::subscribe(const char* plugin, const char* eventName, EventCallback callback)
{
    if (!callback)
        return TVK_ERR_PARAM;
    const auto event = findEvent(plugin ? plugin : "", eventName ? eventName : "");
    if (!event) {
        plugins_.log().logMsg("tvkmgr", "Event %s is is not registered by plugin %s.", 0, eventName ? eventName : "",
                              plugin ? plugin : "");
        return MGR_ERR_NO_EVENT;
    }
    event->subscribe(callback);
    return 0;
}

int EventMgr::unsubscribe(const char* plugin, const char* eventName, EventCallback callback)
{
    const auto event = findEvent(plugin ? plugin : "", eventName ? eventName : "");
    if (!event) {
        plugins_.log().logMsg("tvkmgr", "Event %s is is not registered by plugin %s.", 0, eventName ? eventName : "",
                              plugin ? plugin : "");
        return MGR_ERR_NO_EVENT;
    }
    event->unsubscribe(callback);
    return 0;
}

int EventMgr::fire(uint32_t eventId, intptr_t arg)
{
    return fireWhere(eventId, arg, [](const EventInfo::Subscriber&) { return true; });
}

int EventMgr::fireToModule(uint32_t eventId, const std::string& modulePath)
{
    // Always passes 1 as the argument. It selects subscribers whose callback address lies in a
    // module whose path equals modulePath, ignoring case; an address whose module path comes back
    // empty never matches.
    return fireWhere(eventId, 1, [&](const EventInfo::Subscriber& subscriber) {
        const std::string module = plat::modulePathOf(reinterpret_cast<const void*>(subscriber.callback));
        return !module.empty() && strcasecmp(module.c_str(), modulePath.c_str()) == 0;
    });
}

// The walk holds its own copy of the list and no lock: a subscriber may subscribe, unsubscribe (itself or
// others) or remove the event; whoever is unsubscribed meanwhile is not called any more.
int EventMgr::fireWhere(uint32_t eventId, intptr_t arg, const std::function<bool(const EventInfo::Subscriber&)>& selected)
{
    const auto event = findById(eventId);
    if (!event)
        return REG_ERR_NOT_FOUND;
    const auto subscribers = event->snapshot();
    const std::string what = "a callback of event " + event->getName();
    for (const auto& subscriber : *subscribers) {
        // The flag is read at call time, so a subscriber unsubscribed by an earlier callback of
        // this same walk is skipped.
        if (!subscriber->active.load() || !selected(*subscriber))
            continue;
        guardedPluginCall(plugins_.log(), what.c_str(), 0, [&] { subscriber->callback(arg); });
    }
    return 0;
}

// Returns 1 when no event is registered; id and out may each be null.
int EventMgr::getFirstEvent(uint32_t* id, _EventDesc* out) const
{
    const auto event = first();
    if (!event)
        return 1;
    if (id)
        *id = event->id();
    fill(*event, out);
    return 0;
}

int EventMgr::getNextEvent(uint32_t* id, _EventDesc* out) const
{
    // id is the cursor, read and overwritten: passing the first event's id yields the one after
    // it. A null id or no following event returns 1 and leaves id unchanged.
    if (!id)
        return 1;
    const auto event = next(*id);
    if (!event)
        return 1;
    *id = event->id();
    fill(*event, out);
    return 0;
}
