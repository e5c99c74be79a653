/*
 * Registers plug-in functions and filters and copies their descriptions back into the flat
 * _FuncItem records of the plug-in API. Each function is keyed by its plug-in name in lower case,
 * ':' and its function name. FunctionInfo keeps a function's callback and parameter lists. FuncMgr
 * checks and adds items, removes them from every chain and from its instance map, walks functions
 * by id, and creates, deletes and walks filter instances. Instance ids come from a counter guarded
 * by m_, and instanceOwners_ maps each created instance id to its filter. addFuncItem and
 * createInstanceWithNextId run the plug-in's instance creation while holding none of their locks.
 */
#include "function_registry.h"

#include "plugin_call.h"
#include "plugin_mgr.h"

namespace {

// Reads exactly count slots, so count must not exceed the slot array; addFuncItem checks inCount
// and outCount against FUNC_MAX_PARAMS before any FunctionInfo is built from the item.
std::vector<ParamInfo> params(const _FuncParam* slots, uint32_t count)
{
    std::vector<ParamInfo> result(count);
    for (uint32_t i = 0; i < count; ++i)
        result[i] = {slots[i].type, slots[i].count, fieldText(slots[i].name)};
    return result;
}

void fillParams(_FuncParam* slots, const std::vector<ParamInfo>& params)
{
    // Stops at FUNC_MAX_PARAMS, so a longer list is cut rather than written past the fixed slot
    // arrays.
    for (size_t i = 0; i < params.size() && i < FUNC_MAX_PARAMS; ++i) {
        slots[i].type = params[i].type;
        slots[i].count = params[i].count;
        copyText(slots[i].name, params[i].name);
    }
}

std::string functionKey(std::string_view plugin, std::string_view funcName)
{
    // Only the plug-in part is lowered: ("MyPlug", "Gain") gives "myplug:Gain", so plug-in lookups
    // ignore case while function names keep theirs.
    return toLowerAscii(plugin) + ":" + std::string(funcName);
}

// The filter behind a function, sharing its ownership; null for a plain function.
std::shared_ptr<FilterInfo> asFilter(const std::shared_ptr<FunctionInfo>& function)
{
    FilterInfo* filter = function ? function->asFilter() : nullptr;
    // The aliasing constructor makes the filter pointer share ownership with the function, so the
    // filter lives as long as either pointer.
    return filter ? std::shared_ptr<FilterInfo>(function, filter) : nullptr;
}

// Instance names end up in ini lines and chain texts: no line breaks, no '|'.
bool storableInstanceName(std::string_view name)
{
    return name.find_first_of("\r\n|") == std::string_view::npos;
}

} // namespace

// ---- FunctionInfo ----

FunctionInfo::FunctionInfo(const std::shared_ptr<PluginInfo>& owner, const std::string& ownerName,
                           const _FuncItem& item, void* userData)
    : BaseInfo(fieldText(item.function), fieldText(item.description)), owner_(owner), ownerName_(ownerName),
      key_(ownerName + ":" + name()), callback_(item.callback), userData_(userData), flags_(item.flags),
      inputs_(params(item.in, item.inCount)), outputs_(params(item.out, item.outCount))
{}

void FunctionInfo::fill(_FuncItem& out) const
{
    // Resetting first zeroes every slot and text field that the copies below leave untouched; the
    // id is narrowed to int32_t.
    out = _FuncItem{};
    out.callback = callback_;
    out.inCount = static_cast<uint32_t>(inputs_.size());
    out.outCount = static_cast<uint32_t>(outputs_.size());
    fillParams(out.in, inputs_);
    fillParams(out.out, outputs_);
    copyText(out.plugin, ownerName_);
    copyText(out.function, name());
    copyText(out.description, description());
    out.userData = userData_;
    out.flags = flags_;
    out.id = static_cast<int32_t>(id());
}

int FunctionInfo::call(Log& log, const _FuncSlot* in, void* const* out) const
{
    const std::string what = "function " + key_;
    // Returns whatever guardedPluginCall gives back for the callback, which receives the userData
    // stored at registration.
    return guardedPluginCall(log, what.c_str(), TVK_ERR_GENERIC, [&] { return callback_(userData_, in, out); });
}

// ---- FuncMgr: functions ----

int FuncMgr::addFuncItem(_FuncItem* item)
{
    Log& log = plugins_.log();
    if (!item)
        return TVK_ERR_PARAM;
    const std::string pluginText = fieldText(item->plugin);
    const std::string funcName = fieldText(item->function);
    // Checked before anything reads the in and out arrays, since params() trusts these counts.
    if (item->inCount > FUNC_MAX_PARAMS || item->outCount > FUNC_MAX_PARAMS) {
        log.logMsg("tvkmgr", "Function %s of plugin %s is refused: %u inputs and %u outputs (at most 8 each).", 0,
                   funcName.c_str(), pluginText.c_str(), item->inCount, item->outCount);
        return TVK_ERR_PARAM;
    }
    if (!item->callback) {
        log.logMsg("tvkmgr", "Function %s of plugin %s is refused: it has no callback.", 0, funcName.c_str(),
                   pluginText.c_str());
        return TVK_ERR_PARAM;
    }
    _FilterInstCallbacks callbacks{};
    // For an instance filter, userData points to the _FilterInstCallbacks, copied by value here; a
    // null userData leaves all four null, so the filter is refused.
    const bool withInstances = item->flags & FUNC_FILTER_INSTANCES;
    if (withInstances) {
        if (item->userData)
            callbacks = *static_cast<const _FilterInstCallbacks*>(item->userData);
        if (!callbacks.create || !callbacks.destroy || !callbacks.set || !callbacks.get) {
            log.logMsg("tvkmgr", "Filter %s of plugin %s is refused: its instance callbacks are missing.", 0,
                       funcName.c_str(), pluginText.c_str());
            return TVK_ERR_PARAM;
        }
    }

    // Without a known owner nothing is built, and MGR_ERR_NO_PLUGIN is returned.
    const std::shared_ptr<PluginInfo> owner = plugins_.ownerOrLog(pluginText);
    if (!owner)
        return MGR_ERR_NO_PLUGIN;
    std::shared_ptr<FunctionInfo> function;
    std::shared_ptr<FilterInfo> filter;
    if (withInstances) {
        filter = std::make_shared<FilterInfo>(owner, owner->name(), *item, callbacks);
        // The default instance runs plug-in code, so it is made before any registry lock is taken; when
        // the plug-in's create fails the filter simply has no default instance.
        filter->createInstance(log, FILTER_DEFAULT_INSTANCE_NAME, FILTER_DEFAULT_INSTANCE_ID);
        function = filter;
    } else {
        function = std::make_shared<FunctionInfo>(owner, owner->name(), *item, item->userData);
    }

    int result = 0;
    {
        // The registration check and the add happen under one hold of the registry lock, so no
        // other holder of that lock sees the owner change between them.
        std::lock_guard pluginsLock(plugins_.mutex());
        if (!plugins_.isRegistered(owner)) {
            log.logMsg("tvkmgr", "Plugin %s is not registered.", 0, pluginText.c_str());
            result = MGR_ERR_NO_PLUGIN;
        } else {
            std::lock_guard ownerLock(owner->m_);
            result = add(function);
            // A second function with the same key is refused and the registry's code is turned
            // into MGR_ERR_FUNC_EXISTS.
            if (result == REG_ERR_DUPLICATE) {
                log.logMsg("tvkmgr", "Function %s is already registered by plugin %s.", 0, funcName.c_str(),
                           pluginText.c_str());
                result = MGR_ERR_FUNC_EXISTS;
            } else if (result == 0) {
                // The new id goes back into the caller's item as well as onto the owner's list.
                item->id = static_cast<int32_t>(function->id());
                owner->functions_.push_back(function);
            }
        }
    }
    // A refused filter gives its default instance back to the plug-in.
    if (result != 0 && filter)
        FilterInstInfo::deleteWhenUnused(filter->instances().removeById(FILTER_DEFAULT_INSTANCE_ID));
    return result;
}

int FuncMgr::removeFuncItem(const char* plugin, const char* funcName)
{
    const std::string pluginText = plugin ? plugin : "";
    const std::string name = funcName ? funcName : "";
    // The function leaves the registry before any other lock is taken; the key lowers the plug-in
    // name, so its case does not matter.
    const std::shared_ptr<FunctionInfo> function = removeByName(functionKey(pluginText, name));
    if (!function) {
        plugins_.log().logMsg("tvkmgr", "Function %s is is not registered by plugin %s.", 0, name.c_str(),
                              pluginText.c_str());
        return MGR_ERR_NO_FUNC;
    }
    std::lock_guard pluginsLock(plugins_.mutex());
    // Chains and instance mappings are cleared before the owner drops the function, all under the
    // registry lock.
    detachFunction(*function);
    return plugins_.detachFromOwner(function, &PluginInfo::functions_);
}

void FuncMgr::detachFunction(const FunctionInfo& function)
{
    // Every function leaves every chain, whatever its flags, so that no chain keeps a removed one.
    plugins_.chains().removeFilterFromAll(&function);
    if (!function.asFilter())
        return;
    std::lock_guard lock(m_);
    // Erases every instance id mapped to this filter, so filterOfInstance and resolveInstance stop
    // finding its created instances; the default instance is never put in this map.
    for (auto it = instanceOwners_.begin(); it != instanceOwners_.end();) {
        if (it->second.get() == function.asFilter())
            it = instanceOwners_.erase(it);
        else
            ++it;
    }
}

std::shared_ptr<FunctionInfo> FuncMgr::findFunction(std::string_view plugin, std::string_view funcName) const
{
    return find(functionKey(plugin, funcName));
}

int FuncMgr::getFuncItem(const char* plugin, const char* funcName, _FuncItem* out) const
{
    const auto function = findFunction(plugin ? plugin : "", funcName ? funcName : "");
    if (!function)
        return REG_ERR_NOT_FOUND;
    if (out)
        function->fill(*out);
    return 0;
}

int FuncMgr::getFuncItemById(uint32_t id, _FuncItem* out) const
{
    const auto function = findById(id);
    if (!function)
        return REG_ERR_NOT_FOUND;
    if (out)
        function->fill(*out);
    return 0;
}

int FuncMgr::callFuncItem(const char* plugin, const char* funcName, const _FuncSlot* in, void* const* out, int* result)
{
    const auto function = findFunction(plugin ? plugin : "", funcName ? funcName : "");
    if (!function)
        return REG_ERR_NOT_FOUND;
    const int called = function->call(plugins_.log(), in, out);
    if (result)
        *result = called;
    return 0;
}

int FuncMgr::getFirstFunc(uint32_t* id, _FuncItem* out) const
{
    const auto function = first();
    // 1 means the list is empty, not an error, and getNextFunc uses it for the end of the list.
    if (!function)
        return 1;
    if (id)
        *id = function->id();
    if (out)
        function->fill(*out);
    return 0;
}

int FuncMgr::getNextFunc(uint32_t* id, _FuncItem* out) const
{
    // id is both the cursor and the result: the caller passes the last id seen and gets the
    // following one.
    if (!id)
        return 1;
    const auto function = next(*id);
    if (!function)
        return 1;
    *id = function->id();
    if (out)
        function->fill(*out);
    return 0;
}

// ---- FuncMgr: filter instances ----

uint32_t FuncMgr::nextInstanceId() const
{
    std::lock_guard lock(m_);
    return nextInstanceId_;
}

std::shared_ptr<FilterInfo> FuncMgr::filterOfInstance(uint32_t instId) const
{
    std::lock_guard lock(m_);
    const auto it = instanceOwners_.find(instId);
    return it == instanceOwners_.end() ? nullptr : it->second;
}

int FuncMgr::resolveInstance(uint32_t id, InstanceRef& ref) const
{
    // An id from FILTER_INSTANCE_ID_FIRST up names a created instance and is looked up in
    // instanceOwners_; a smaller id names a function, and stands for that filter's default
    // instance, so id becomes FILTER_DEFAULT_INSTANCE_ID.
    if (id >= FILTER_INSTANCE_ID_FIRST) {
        ref.filter = filterOfInstance(id);
    } else {
        ref.filter = asFilter(findById(id));
        id = FILTER_DEFAULT_INSTANCE_ID;
    }
    if (!ref.filter)
        return REG_ERR_NOT_FOUND;
    ref.instance = ref.filter->instances().findById(id);
    if (!ref.instance)
        return REG_ERR_NOT_FOUND;
    // On success the stored id is the instance's own, the default id for a function id.
    ref.instanceId = id;
    return 0;
}

int FuncMgr::createFilterInst(uint32_t funcId, const char* name, uint32_t* outInstId)
{
    const auto function = findById(funcId);
    if (!function)
        return REG_ERR_NOT_FOUND;
    const auto filter = asFilter(function);
    // An unknown id gives REG_ERR_NOT_FOUND, while a plain function or a null name gives
    // TVK_ERR_GENERIC.
    if (!filter || !name)
        return TVK_ERR_GENERIC;
    if (!storableInstanceName(name)) {
        plugins_.log().logMsg("tvkmgr", "Filter instance name \"%s\" of %s is refused: it holds a line break or '|'.",
                              0, name, function->getName().c_str());
        return TVK_ERR_GENERIC;
    }
    // restoreFilterInstances calls createInstanceWithNextId directly, so this name check applies
    // only to this entry point.
    return createInstanceWithNextId(filter, name, outInstId);
}

int FuncMgr::createInstanceWithNextId(const std::shared_ptr<FilterInfo>& filter, const std::string& name,
                                      uint32_t* outInstId)
{
    uint32_t id;
    {
        std::lock_guard lock(m_);
        // The counter stops below UINT32_MAX, so that value is never handed out.
        if (nextInstanceId_ == UINT32_MAX)
            return TVK_ERR_GENERIC;
        // The id is taken under the lock, which is then let go while the plug-in creates the
        // instance.
        id = nextInstanceId_++;
    }
    std::shared_ptr<FilterInstInfo> instance;
    const int created = filter->createInstance(plugins_.log(), name, id, &instance);
    {
        std::lock_guard lock(m_);
        if (created != 0) {
            // Gives the id back only if no other id was taken meanwhile: with 7 taken and the
            // counter at 8, a failure resets it to 7; if another caller took 8, the counter stays
            // at 9 and 7 is never used.
            if (nextInstanceId_ == id + 1)
                nextInstanceId_ = id; // nobody saw the id: the next instance takes it
            return created == MGR_ERR_INST_EXISTS ? static_cast<int>(MGR_ERR_INST_EXISTS) : TVK_ERR_GENERIC;
        }
        // The id is mapped only while the registry still holds this very filter; otherwise the new
        // instance is removed again below.
        if (findById(filter->id()) == filter) {
            instanceOwners_[id] = filter;
            if (outInstId)
                *outInstId = id;
            return 0;
        }
    }
    // The filter was removed while its instance was being made.
    FilterInstInfo::deleteWhenUnused(filter->instances().removeById(id));
    return TVK_ERR_GENERIC;
}

int FuncMgr::deleteFilterInst(uint32_t instId)
{
    std::shared_ptr<FilterInstInfo> instance;
    {
        // Under the plug-in registry's lock, so that no chain edit adds the instance meanwhile.
        std::lock_guard pluginsLock(plugins_.mutex());
        // Chains drop the instance first, then the map and the filter's list, all under the
        // registry lock.
        plugins_.chains().removeInstanceFromAll(instId);
        std::lock_guard lock(m_);
        const auto it = instanceOwners_.find(instId);
        if (it == instanceOwners_.end())
            return REG_ERR_NOT_FOUND;
        instance = it->second->instances().removeById(instId);
        instanceOwners_.erase(it);
        // When the filter's list no longer held the instance, the map entry has still been erased.
        if (!instance)
            return REG_ERR_NOT_FOUND;
    }
    // Final deletion runs after both locks are let go, and its result is returned.
    return FilterInstInfo::deleteWhenUnused(std::move(instance));
}

int FuncMgr::getFirstFilterInst(uint32_t funcId, uint32_t* instId, char* name) const
{
    const auto function = findById(funcId);
    if (!function)
        return REG_ERR_NOT_FOUND;
    const FilterInfo* filter = function->asFilter();
    // A plain function has no instances, which reads as an empty list, 1, not as an error.
    if (!filter)
        return 1;
    const auto instance = filter->instances().first();
    if (!instance)
        return 1;
    if (instId)
        *instId = instance->id();
    copyText(name, MGR_NAME_SIZE, instance->name());
    return 0;
}

int FuncMgr::getNextFilterInst(uint32_t funcId, uint32_t* instId, char* name) const
{
    const auto function = findById(funcId);
    if (!function)
        return REG_ERR_NOT_FOUND;
    const FilterInfo* filter = function->asFilter();
    if (!filter || !instId)
        return 1;
    // Steps from the instance id the caller passes in.
    const auto instance = filter->instances().next(*instId);
    if (!instance)
        return 1;
    *instId = instance->id();
    copyText(name, MGR_NAME_SIZE, instance->name());
    return 0;
}

int FuncMgr::setFilterPar(uint32_t id, int parIndex, const void* data, uint32_t size)
{
    InstanceRef ref;
    if (resolveInstance(id, ref) != 0)
        return REG_ERR_NOT_FOUND;
    // id may be a function id for the default instance or an instance id, as resolveInstance reads
    // it.
    return ref.filter->setParameter(plugins_.log(), ref.instance->handle(), parIndex, data, size);
}

int FuncMgr::getFilterPar(uint32_t id, int parIndex, _FilterParDesc* desc, uint32_t* size)
{
    InstanceRef ref;
    if (resolveInstance(id, ref) != 0)
        return REG_ERR_NOT_FOUND;
    // Unlike setFilterPar, this uses getRaw and passes the caller's desc and size pointers
    // straight through.
    return ref.filter->getRaw(plugins_.log(), ref.instance->handle(), parIndex, desc, size);
}
