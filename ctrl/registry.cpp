/*
 * Keeps the process's device slots, the loaded hardware libraries and the last status message.
 * init clears any earlier state, loads each regular .so file in the module's hwlibs folder in
 * sorted order and enumerates every library's devices into slots; findNew enumerates again and
 * adds only unknown ids; reconnect builds a fresh device for one slot; exit retires them all.
 * changeMutex_ (recursive) serialises init, exit, findNew and reconnect; slotsMutex_ guards
 * slots_, libraries_ and initialised_; msgMutex_ guards the message and the folder override. A
 * device index is a position in slots_, and the iteration calls skip null slots.
 */
#include "registry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <set>

#include "hwlib.h"
#include "platform/module.h"

namespace {

// Longest message kept: setMessage cuts longer formatted text to this many characters, leaving
// room for the terminator.
constexpr size_t kMaxMessage = 4095;

} // namespace

DeviceRegistry& DeviceRegistry::instance()
{
    // Never destroyed: devices and libraries are released by exit, not by the end of the process.
    static DeviceRegistry* registry = new DeviceRegistry;
    return *registry;
}

// A set override wins; otherwise the folder of the module holding this code, found from the
// address of instance. The lock is dropped before the platform lookup.
std::string DeviceRegistry::moduleFolder() const
{
    {
        std::lock_guard<std::mutex> guard(msgMutex_);
        if (!folderOverride_.empty())
            return folderOverride_;
    }
    return plat::moduleFolderOf(reinterpret_cast<const void*>(&DeviceRegistry::instance));
}

void DeviceRegistry::setModuleFolderOverride(std::string folder)
{
    std::lock_guard<std::mutex> guard(msgMutex_);
    folderOverride_ = std::move(folder);
}

// Stores code and text under msgMutex_, then hands callbacks_.infoMsg with index -1 to
// notifyDevice outside that lock. It returns code, so callers can write "return setMessage(...)".
int DeviceRegistry::setMessage(int code, const char* format, ...)
{
    char text[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> guard(msgMutex_);
        msgCode_ = code;
        msgText_ = text;
    }
    notifyDevice(callbacks_.infoMsg, -1);
    return code;
}

void DeviceRegistry::message(int* code, std::string* text) const
{
    std::lock_guard<std::mutex> guard(msgMutex_);
    if (code)
        *code = msgCode_;
    if (text)
        *text = msgText_;
}

// The returned shared_ptr keeps the device alive for the caller even if reconnect or exit clears
// the slot meanwhile; it is null for an index out of range or an empty slot.
std::shared_ptr<TvkDevice> DeviceRegistry::device(unsigned devIndex) const
{
    std::lock_guard<std::mutex> guard(slotsMutex_);
    if (devIndex >= slots_.size())
        return nullptr;
    return slots_[devIndex];
}

size_t DeviceRegistry::slotCount() const
{
    std::lock_guard<std::mutex> guard(slotsMutex_);
    return slots_.size();
}

// exitLocked runs first, so a repeated init starts from nothing. The libraries are copied under
// slotsMutex_ and enumerated without it, since enumerate takes that lock itself. initialised_ is
// set only at the end, so firstDevice and nextDevice report "not initialized" while devices are
// still being added. The result is 0 even when no library loads; loadLibraries leaves the message.
int DeviceRegistry::init()
{
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    exitLocked();
    const std::string folder = moduleFolder();
    std::error_code ignored;
    std::filesystem::create_directory(folder + "/configs", ignored);
    std::filesystem::create_directory(folder + "/plugins", ignored);

    loadLibraries();
    std::vector<std::shared_ptr<HwLibrary>> libraries;
    {
        std::lock_guard<std::mutex> guard(slotsMutex_);
        libraries = libraries_;
    }
    for (const auto& library : libraries) {
        int added = 0;
        int errors = 0;
        if (enumerate(library, false, &added, &errors) == TVK_ERR_ALLOC)
            continue;
        // A library with nothing set up (no device, no error) stays quiet.
        if (added > 0 || errors > 0)
            setMessage(0, "Number of successfully initialized devices (%s): %d", library->path().c_str(), added);
    }
    std::lock_guard<std::mutex> guard(slotsMutex_);
    initialised_ = true;
    return 0;
}

void DeviceRegistry::loadLibraries()
{
    const std::string folder = moduleFolder() + "/hwlibs";
    std::vector<std::string> files;
    std::error_code ec;
    // With the error_code overloads a missing or unreadable folder just ends the loop, which then
    // reports that no library was found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        std::error_code typeError;
        if (path.extension() == ".so" && it->is_regular_file(typeError))
            files.push_back(path.string());
    }
    if (files.empty()) {
        setMessage(TVK_ERR_NO_HWLIB, "No HW library (%s) was found", (folder + "/*.so").c_str());
        return;
    }
    std::sort(files.begin(), files.end()); // a stable order of device indices
    for (const std::string& file : files) {
        int code = 0;
        std::string text;
        // A library that fails to load leaves its message and the rest still load; each later
        // setMessage overwrites the earlier one.
        std::shared_ptr<HwLibrary> library = HwLibrary::load(file, &code, &text);
        if (!library) {
            setMessage(code, "%s", text.c_str());
            continue;
        }
        std::lock_guard<std::mutex> guard(slotsMutex_);
        libraries_.push_back(std::move(library));
    }
}

bool DeviceRegistry::isKnown(const HwLibrary* library, int hwId) const
{
    std::lock_guard<std::mutex> guard(slotsMutex_);
    return std::any_of(slots_.begin(), slots_.end(), [&](const std::shared_ptr<TvkDevice>& d) {
        return d && d->library() == library && d->hwId() == hwId;
    });
}

// Walks hwGetFirst and hwGetNext while they return HW_OK, building a TvkDevice for each id; with
// onlyNew, ids already in a slot for this library are skipped and the device gets the callbacks at
// construction. Only TVK_ERR_ALLOC is returned as an error; other failures count in errors and
// leave a message.
int DeviceRegistry::enumerate(const std::shared_ptr<HwLibrary>& library, bool onlyNew, int* added, int* errors)
{
    const _HwFuncTable& table = library->table();
    const std::string moduleDir = moduleFolder();
    table.hwSetCb(&TvkDevice::hwEventCallback);
    int id = 0;
    int r = table.hwGetFirst(&id);
    // HW_NO_MORE_DEVICES from hwGetFirst means that the library has no device: no error.
    bool failed = r != HW_OK && r != HW_NO_MORE_DEVICES;
    std::set<int> seen;
    while (r == HW_OK) {
        // Ids 1, 2, 1: the third stops the walk with one error and returns 0, keeping the devices
        // for 1 and 2 already in their slots.
        if (!seen.insert(id).second) { // a library that repeats itself would enumerate forever
            ++*errors;
            setMessage(TVK_ERR_LIB_INIT, "Device initialization error: %s", ("device id " + std::to_string(id) + " enumerated twice").c_str());
            return 0;
        }
        if (!onlyNew || !isKnown(library.get(), id)) {
            std::shared_ptr<TvkDevice> dev;
            try {
                dev = std::make_shared<TvkDevice>(id, library, onlyNew ? &callbacks_ : nullptr, moduleDir);
            } catch (const std::bad_alloc&) {
                return setMessage(TVK_ERR_ALLOC, "Allocation of %u bytes failed", static_cast<unsigned>(sizeof(TvkDevice)));
            }
            if (!dev->isInitialised()) {
                // Named with its library and id, so that a user can tell which of several cards failed.
                std::string text;
                dev->message(nullptr, &text);
                if (text.empty())
                    text = "no reason given";
                ++*errors;
                setMessage(TVK_ERR_LIB_INIT, "Device initialization error: %s (device %d of %s)", text.c_str(), id,
                           std::filesystem::path(library->path()).filename().c_str());
                dev->close();
            } else {
                // A null slot is reserved first, so the index is fixed while attach runs without
                // slotsMutex_ held; the iteration calls skip it until the device is stored.
                int index = 0;
                {
                    std::lock_guard<std::mutex> guard(slotsMutex_);
                    index = static_cast<int>(slots_.size());
                    slots_.push_back(nullptr);
                }
                dev->attach(index, &callbacks_);
                {
                    std::lock_guard<std::mutex> guard(slotsMutex_);
                    slots_[static_cast<size_t>(index)] = dev;
                }
                ++*added;
                if (onlyNew)
                    notifyDevice(callbacks_.devNew, index);
            }
        }
        r = table.hwGetNext(&id);
        // A negative result marks failure and, not being HW_OK, ends the loop; any other result
        // that is not HW_OK ends it without an error.
        if (r < 0)
            failed = true;
    }
    if (failed) {
        ++*errors;
        setMessage(TVK_ERR_LIB_INIT, "Device initialization error: %s", hwText(table.hwGetLastErrorGeneral()).c_str());
    }
    return 0;
}

int DeviceRegistry::exit()
{
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    return exitLocked();
}

// Slots and libraries are moved out under slotsMutex_, so lookups find nothing from here on. Every
// device is aborted before any is retired, each retire waits at most kExitWaitMs, and failure
// texts collect in one string. The first non-zero result is returned and reported.
int DeviceRegistry::exitLocked()
{
    std::vector<std::shared_ptr<TvkDevice>> devices;
    std::vector<std::shared_ptr<HwLibrary>> libraries;
    {
        std::lock_guard<std::mutex> guard(slotsMutex_);
        initialised_ = false;
        devices.swap(slots_);
        libraries.swap(libraries_);
    }
    // Stop every running operation first, so that the devices come free together.
    for (const auto& dev : devices)
        if (dev)
            dev->abort();
    int result = 0;
    std::string failures;
    for (const auto& dev : devices) {
        if (!dev)
            continue;
        const int r = dev->retire(std::chrono::milliseconds(kExitWaitMs), &failures);
        if (result == 0)
            result = r;
    }
    devices.clear();
    // A library is unloaded when its last device is gone; a device still in use keeps it loaded.
    libraries.clear();
    if (result != 0)
        setMessage(result, "%s", failures.c_str());
    return result;
}

// Gives the first non-null slot and the count of non-null slots; with none, *devIndex stays 0 and
// the result is TVK_NO_MORE_DEVICES. The lock is dropped before setMessage, which calls out to the
// info callback.
int DeviceRegistry::firstDevice(unsigned* devIndex, int* count)
{
    std::unique_lock<std::mutex> guard(slotsMutex_);
    if (!initialised_) {
        guard.unlock();
        setMessage(TVK_ERR_NOT_INITIALIZED, "Tarvik control library was not initialized.");
        return TVK_ERR_GENERIC;
    }
    if (devIndex)
        *devIndex = 0;
    if (count)
        *count = static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const auto& d) { return d != nullptr; }));
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i]) {
            if (devIndex)
                *devIndex = static_cast<unsigned>(i);
            return 0;
        }
    }
    return TVK_NO_MORE_DEVICES;
}

int DeviceRegistry::nextDevice(unsigned* devIndex)
{
    std::unique_lock<std::mutex> guard(slotsMutex_);
    if (!initialised_) {
        guard.unlock();
        setMessage(TVK_ERR_NOT_INITIALIZED, "Tarvik control library was not initialized.");
        return TVK_ERR_GENERIC;
    }
    if (!devIndex)
        return TVK_ERR_PARAM;
    // Searches from the slot after *devIndex: with slots [A, null, C] and *devIndex 0 the result
    // is 2.
    for (size_t i = static_cast<size_t>(*devIndex) + 1; i < slots_.size(); ++i) {
        if (slots_[i]) {
            *devIndex = static_cast<unsigned>(i);
            return 0;
        }
    }
    return TVK_NO_MORE_DEVICES;
}

// Only ids not already in a slot of the same library are added; the first allocation failure stops
// it, while other errors only leave messages and the result stays 0.
int DeviceRegistry::findNew()
{
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    std::vector<std::shared_ptr<HwLibrary>> libraries;
    {
        std::lock_guard<std::mutex> guard(slotsMutex_);
        libraries = libraries_;
    }
    for (const auto& library : libraries) {
        int added = 0;
        int errors = 0;
        if (enumerate(library, true, &added, &errors) == TVK_ERR_ALLOC)
            return TVK_ERR_ALLOC;
    }
    return 0;
}

// The old device must be locked within 100 ms or nothing changes. It is then marked retired, its
// slot cleared, closed and unlocked, in that order. Its library is found by pointer in libraries_;
// if that is gone the slot stays empty with TVK_ERR_GENERIC.
int DeviceRegistry::reconnect(unsigned devIndex)
{
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    std::shared_ptr<TvkDevice> old = device(devIndex);
    if (!old)
        return TVK_ERR_DEV_INDEX;
    if (!old->lockFor(std::chrono::milliseconds(100)))
        return TVK_ERR_GENERIC;
    // Callers waiting on the old device's lock get it after this and see it retired (TVK_ERR_DEV_INDEX); the object
    // itself goes when their references do.
    old->markRetired();
    {
        std::lock_guard<std::mutex> guard(slotsMutex_);
        slots_[devIndex].reset();
    }
    std::string failures;
    if (const int r = old->close(&failures))
        setMessage(r, "%s", failures.c_str());
    old->unlockAll();
    const int hwId = old->hwId();
    std::shared_ptr<HwLibrary> library;
    {
        std::lock_guard<std::mutex> guard(slotsMutex_);
        for (const auto& lib : libraries_)
            if (lib.get() == old->library())
                library = lib;
    }
    // The reference is dropped before the new device is built, so the old object goes here unless
    // a caller still holds it.
    old.reset();
    if (!library)
        return TVK_ERR_GENERIC;

    std::shared_ptr<TvkDevice> dev;
    try {
        dev = std::make_shared<TvkDevice>(hwId, library, &callbacks_, moduleFolder());
    } catch (const std::bad_alloc&) {
        return setMessage(TVK_ERR_ALLOC, "Allocation of %u bytes failed", static_cast<unsigned>(sizeof(TvkDevice)));
    }
    // The new device takes the same index and is stored even when not initialised, so the slot
    // stays occupied; devChanged is sent only on success.
    dev->attach(static_cast<int>(devIndex), &callbacks_);
    const bool ok = dev->isInitialised();
    {
        std::lock_guard<std::mutex> guard(slotsMutex_);
        slots_[devIndex] = std::move(dev);
    }
    if (!ok)
        return TVK_ERR_GENERIC;
    notifyDevice(callbacks_.devChanged, static_cast<int>(devIndex));
    return 0;
}
