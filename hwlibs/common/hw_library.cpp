/*
 * Implements the kit's shared pieces: the settings-file path and readability check, the per-thread
 * general error text, the locked-device handle and the Library base with its device list. Every
 * table function runs through guardGeneral or callDevice, which turn anything thrown into the
 * library's error code plus a text. That text goes into the device's own lastError_ when the
 * failure happened inside its call, and otherwise into the calling thread's general text.
 * Enumeration holds enumeration_ throughout, each lookup takes list_ only briefly, and a device
 * call holds that device's call lock for its whole run, exception description included.
 */
#include "hw_library.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#include "platform/fault.h"
#include "platform/file_read.h"
#include "platform/module.h"
#include "platform/text_copy.h"

namespace hwkit {

std::string settingsPathOf(const void* address)
{
    // An empty module path yields an empty result, which callers take as no settings file.
    std::string path = plat::modulePathOf(address);
    if (path.empty())
        return {};
    // Only a dot after the last slash counts as an extension: in "/opt/lib.d/tvk" the dot at 8
    // precedes the slash at 10, so ".ini" is appended, while "/opt/libx.so" becomes
    // "/opt/libx.ini".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.replace(dot + 1, std::string::npos, "ini");
    else
        path += ".ini";
    return path;
}

std::string settingsFileProblem(const std::string& path)
{
    std::string content;
    std::string message;
    const plat::ReadOutcome outcome = plat::readRegularFile(path, content, &message);
    // A missing file is no problem; only the other read failures produce a message.
    if (outcome == plat::ReadOutcome::Ok || outcome == plat::ReadOutcome::Missing)
        return {};
    return "Cannot read the settings file \"" + path + "\": " + plat::readFailureReason(path, message) + ".";
}

namespace {

// One buffer per thread, so one thread's failure never overwrites the text another thread is about
// to read.
thread_local char tGeneralError[kErrorTextSize];

// The text of the exception being handled; call only from a catch block.
void describeCurrentException(char (&out)[kErrorTextSize]) noexcept
{
    try {
        // Rethrowing the in-flight exception lets the clauses below classify it; with no active
        // exception the language calls std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        plat::copyText(out, "Memory allocation failed.");
    } catch (const plat::Win32Exception& fault) {
        if (fault.module()[0] != '\0')
            std::snprintf(out, sizeof out, "Unexpected error in module %.2048s: %s", fault.module(), fault.what());
        else
            std::snprintf(out, sizeof out, "Unexpected error: %s", fault.what());
    } catch (const std::exception& e) {
        std::snprintf(out, sizeof out, "Unexpected error: %s", e.what());
    } catch (...) {
        plat::copyText(out, "Unexpected error.");
    }
}

} // namespace

const char* generalError()
{
    return tGeneralError;
}

int setGeneralError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to the buffer and terminates it; the would-be length it returns is
    // ignored.
    std::vsnprintf(tGeneralError, sizeof tGeneralError, format, args);
    va_end(args);
    // Returning code lets a caller fail and set the text in one statement: return
    // setGeneralError(...).
    return code;
}

LockedDevice::LockedDevice(Device* device) : device_(device)
{
    // A null device gives an empty handle that locks nothing; the destructor tests the same
    // pointer, so every unlock pairs with a lock.
    if (device_)
        device_->callLock().lock();
}

LockedDevice::~LockedDevice()
{
    if (device_)
        device_->callLock().unlock();
}

Library::Library(int errorCode) : errorCode_(errorCode) {}

Library::~Library() = default;

int Library::endOfList()
{
    return HW_NO_MORE_DEVICES;
}

int Library::itemCount()
{
    return 0;
}

int Library::addDevice(std::unique_ptr<Device> device)
{
    // The device gets the library's error code before it is published under list_.
    device->errorCode_ = errorCode_;
    std::lock_guard<std::mutex> guard(list_);
    devices_.push_back(std::move(device));
    // Ids are positions: the first device gets 0, and each id is the list size before the push.
    return static_cast<int>(devices_.size()) - 1;
}

void Library::retireDevice(int id)
{
    std::lock_guard<std::mutex> guard(list_);
    // Out-of-range ids and already retired slots are ignored, so retiring twice does nothing.
    if (id < 0 || static_cast<size_t>(id) >= devices_.size() || !devices_[static_cast<size_t>(id)])
        return;
    // The slot becomes null, which find returns as nullptr and the enumeration skips; the object
    // lives on in retired_.
    retired_.push_back(std::move(devices_[static_cast<size_t>(id)]));
}

const char* Library::unknownIdText(const char*)
{
    return "Invalid HW ID";
}

const char* Library::unknownIdLastError()
{
    return nullptr;
}

int Library::deviceCount() const
{
    std::lock_guard<std::mutex> guard(list_);
    return static_cast<int>(devices_.size());
}

Device* Library::find(int id) const
{
    std::lock_guard<std::mutex> guard(list_);
    if (id < 0 || static_cast<size_t>(id) >= devices_.size())
        return nullptr;
    // The pointer is used after list_ is released; it remains valid because devices are moved to
    // retired_, not destroyed, while the library lives.
    return devices_[static_cast<size_t>(id)].get();
}

LockedDevice Library::lockDevice(int id)
{
    return LockedDevice(find(id));
}

int Library::getFirst(int* id)
{
    return guardGeneral([&] {
        if (!id)
            return setGeneralError(errorCode_, "Invalid parameter.");
        std::lock_guard<std::mutex> guard(enumeration_);
        // cursor_ is shared with getNext; enumeration_ stays held through discover() and the scan.
        cursor_ = 0;
        if (const int r = discover(); r != 0)
            return r;
        const int count = deviceCount();
        // Skips retired slots: with slot 0 retired and slot 1 live, the first id handed out is 1.
        while (cursor_ < count && !find(cursor_))
            ++cursor_;
        if (cursor_ >= count) {
            *id = 0;
            // Unlike getNext, the end here is HW_NO_MORE_DEVICES itself with *id set to 0, so a
            // library's endOfList() text is said only by hwGetNext.
            return static_cast<int>(HW_NO_MORE_DEVICES);
        }
        *id = cursor_;
        return 0;
    });
}

int Library::getNext(int* id)
{
    return guardGeneral([&] {
        if (!id)
            return setGeneralError(errorCode_, "Invalid parameter.");
        std::lock_guard<std::mutex> guard(enumeration_);
        const int count = deviceCount();
        // Once cursor_ reaches count it stays there, so every call after the last keeps answering
        // endOfList().
        if (cursor_ < count)
            ++cursor_;
        while (cursor_ < count && !find(cursor_))
            ++cursor_;
        if (cursor_ >= count)
            return endOfList();
        *id = cursor_;
        return 0;
    });
}

int Library::setCallback(HwCallback callback)
{
    // An atomic store, so callback() can read it from any thread without a lock.
    callback_ = callback;
    return 0;
}

int Library::hwInfoCount()
{
    return guardGeneral([this] { return itemCount(); });
}

const char* Library::lastError(int id)
{
    // A copy per thread, taken under the device's call lock: another thread's failing call may write the
    // device's text at any time, and the caller reads the returned text after this call.
    thread_local char text[kErrorTextSize];
    try {
        // Looked up without setting the general error: that text is what an unknown id is answered with.
        if (LockedDevice device = lockDevice(id)) {
            plat::copyText(text, device->lastError());
            return text;
        }
        // A library may answer unknown ids with a fixed text; null falls through to the caller's
        // general text.
        if (const char* fixed = unknownIdLastError())
            return fixed;
    } catch (...) {
    }
    // Reached for an unknown id without a fixed text, and when the lookup or copy throws.
    return tGeneralError;
}

int Library::callDevice(int id, const char* function, DeviceOp op, void* context) noexcept
{
    try {
        LockedDevice device = lockDevice(id);
        // The function name lets a library name the call in its text; the base ignores it.
        if (!device)
            return setGeneralError(errorCode_, "%s", unknownIdText(function));
        // A failure that the device throws is reported while its lock is still held.
        try {
            // A nonzero beforeCall result is returned as it is, and op never runs.
            if (const int r = device->beforeCall(function); r != 0)
                return r;
            return op(*device.get(), context);
        } catch (...) {
            // Written into the device's own text while its call lock is still held, so a
            // concurrent lastError() copy never sees it half written.
            describeCurrentException(device->lastError_);
            return errorCode_;
        }
    } catch (...) {
        // What lockDevice throws lands here; no device lock is held, and the text goes to the
        // thread's general buffer.
        describeCurrentException(tGeneralError);
        return errorCode_;
    }
}

// The non-template core of guardGeneral: the callable arrives as a plain function pointer plus
// context, so this try block is compiled only once.
int Library::runGeneral(int (*op)(void*), void* context) noexcept
{
    try {
        return op(context);
    } catch (...) {
        describeCurrentException(tGeneralError);
        return errorCode_;
    }
}

} // namespace hwkit
