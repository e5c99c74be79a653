// The frame object: data, attributes, locks, references and notifications. Files are in frame_file.cpp and
// the frame_*_file.cpp beside it.
#include "tvk_frame_info.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame_buffer_pool.h"
#include "frame_convert.h"
#include "frame_internal.h"
#include "platform/text_copy.h"
#include "pluginfw/tvk_utils.h"

using frameconv::elementSize;
using frameconv::isFrameType;

// Each callback is loaded atomically at the moment it is used, so another thread may swap or clear
// it at any time. cbErrMsg receives every message built by fail. cbNoRef receives the uid of a
// frame whose references reached zero in close.
std::atomic<TvkFrameInfo::CbErrMsg> TvkFrameInfo::cbErrMsg{nullptr};
std::atomic<TvkFrameInfo::CbNoRef> TvkFrameInfo::cbNoRef{nullptr};
// cbDataChanged receives the uid after setData, setDataVal and every successful unlock.
// cbAttrChanged receives a _FrameAttribChange built by notifyAttrChange.
std::atomic<TvkFrameInfo::CbDataChanged> TvkFrameInfo::cbDataChanged{nullptr};
std::atomic<TvkFrameInfo::CbAttrChanged> TvkFrameInfo::cbAttrChanged{nullptr};

namespace {

// addAttrib refuses any size above 0xFFFFFFFF minus this value, so adding it to a size in the
// failure message cannot wrap.
constexpr uint32_t kAttribOverhead = 68; // reported with a failed attribute allocation, as callers expect

// Names and descriptions go into description files, one block header line each.
bool isStorableName(const char* name) { return std::strpbrk(name, "\"\r\n") == nullptr; }
// Descriptions may hold a double quote; names may not.
bool isStorableDescription(const char* text) { return std::strpbrk(text, "\r\n") == nullptr; }

} // namespace

TvkFrameInfo::TvkFrameInfo() = default;

// releaseData runs before the members are destroyed. The buffer therefore goes back to pool_ while
// this frame's share still keeps the pool alive, even after its device is gone.
TvkFrameInfo::~TvkFrameInfo() { releaseData(); }

// Returns null instead of throwing when memory runs out, so every caller must check the result.
TvkFrameInfo* TvkFrameInfo::createInstance() { return new (std::nothrow) TvkFrameInfo(); }

void TvkFrameInfo::deleteInstance(TvkFrameInfo* frame) { delete frame; }

// Makes a deep copy of the data buffer, texts and attributes, holding the source's data lock and
// then its attribute lock. The copy gets no pool, so its buffer is freed rather than kept when it
// goes. Uid, persistence and registration are not copied. On any failure the unique_ptr deletes
// the partial copy and null is returned.
TvkFrameInfo* TvkFrameInfo::duplicateInstance(const TvkFrameInfo* src)
{
    if (!src)
        return nullptr;
    std::unique_ptr<TvkFrameInfo> copy(new (std::nothrow) TvkFrameInfo());
    if (!copy)
        return nullptr;
    // std::string copies, map insertion and new Attrib may throw std::bad_alloc; each ends here as
    // a null result.
    try {
        DataGuard dataGuard(src);
        std::lock_guard<std::recursive_mutex> attrGuard(src->attrLock_);
        copy->devId_ = src->devId_.load();
        copy->dscFileName_ = src->dscFileName_;
        copy->dataFileName_ = src->dataFileName_;
        copy->fileFlags_ = src->fileFlags_;
        copy->width_ = src->width_;
        copy->height_ = src->height_;
        copy->type_ = src->type_;
        copy->pixelCount_ = src->pixelCount_;
        if (src->data_) {
            // At least one byte is allocated, so a source holding a zero-byte buffer still gives
            // the copy a non-null data_.
            copy->data_ = std::malloc(src->bufSize_ ? src->bufSize_ : 1);
            if (!copy->data_)
                return nullptr;
            std::memcpy(copy->data_, src->data_, src->bufSize_);
        }
        copy->bufSize_ = src->bufSize_;
        copy->initialised_ = src->initialised_.load();
        copy->name_ = src->name_;
        copy->creatorName_ = src->creatorName_;
        copy->logPath_ = src->logPath_;
        // Each attribute's data goes into a block of its own. A zero-size attribute keeps null
        // data.
        for (const auto& [name, a] : src->attribs_) {
            AttribPtr c(new Attrib);
            c->name = a->name;
            c->description = a->description;
            c->type = a->type;
            if (a->size) {
                c->data = std::malloc(a->size);
                if (!c->data)
                    return nullptr;
                std::memcpy(c->data, a->data, a->size);
            }
            c->size = a->size;
            copy->attribs_.emplace(name, std::move(c));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The copy starts with a single reference, held by the caller.
    copy->refCount_ = 1;
    return copy.release();
}

// ---- errors and notifications ----

int TvkFrameInfo::fail(int code, const char* format, ...)
{
    char text[kLastErrSize];
    // The text is "Frame <uid>: " followed by the formatted message, and all of it is cut to
    // kLastErrSize. A negative snprintf result is treated as an empty prefix.
    int n = std::snprintf(text, sizeof text, "Frame %u: ", uid_.load());
    if (n < 0)
        n = 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + n, sizeof text - size_t(n), format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> g(errLock_);
        // The callback below gets the local copy and runs after errLock_ is released.
        std::memcpy(lastErr_, text, sizeof text);
    }
    if (CbErrMsg cb = cbErrMsg.load())
        cb(text);
    // Returning the code lets callers write `return fail(...)` in one step.
    return code;
}

// Returns the member buffer itself, not a copy, so any later fail overwrites what the caller sees.
const char* TvkFrameInfo::getLastErr() const { return lastErr_; }

void TvkFrameInfo::notifyAttrChange(const char* name, uint32_t size, int kind) const
{
    CbAttrChanged cb = cbAttrChanged.load();
    if (!cb)
        return;
    // change is zero-filled, so a null name (the all-removed case) arrives as an empty text.
    _FrameAttribChange change{};
    change.frameId = uid_.load();
    if (name)
        plat::copyText(change.name, sizeof change.name, name);
    change.size = size;
    change.kind = kind;
    cb(&change);
}

// ---- initialisation and size ----

void TvkFrameInfo::emptyLocked()
{
    // The buffer must be released while pool_ is still set, so that it goes back to the old pool.
    // Resetting pool_ first would simply free it. type_ is left as it was. The attributes are
    // dropped without a notification.
    releaseData();
    pool_.reset();
    bufSize_ = 0;
    pixelCount_ = 0;
    width_ = 0;
    height_ = 0;
    initialised_ = false;
    removeAllAttribsSilently();
}

void TvkFrameInfo::removeAllAttribsSilently()
{
    std::lock_guard<std::recursive_mutex> g(attrLock_);
    attribs_.clear();
}

// The pool keeps the buffer only if give accepts it, for example when bufSize_ matches the kept
// size and the ceiling is not reached. Otherwise the buffer is freed. bufSize_ itself is left for
// the caller to overwrite.
void TvkFrameInfo::releaseData()
{
    if (data_ && !(pool_ && pool_->give(data_, bufSize_)))
        std::free(data_);
    data_ = nullptr;
}

void TvkFrameInfo::replaceBuffer(void* data, int type, uint32_t width, uint32_t height)
{
    releaseData();
    data_ = data;
    type_ = type;
    width_ = width;
    height_ = height;
    pixelCount_ = width * height;
    // This is computed in 32 bits; callers check beforehand that the byte count fits. For example,
    // 256 x 256 I16 gives 65536 pixels and 131072 bytes.
    bufSize_ = pixelCount_ * elementSize(type);
}

int TvkFrameInfo::allocateLocked(uint32_t width, uint32_t height, int type)
{
    if (width == 0 || height == 0)
        return fail(FRAME_ERR_SIZE, "Invalid frame size");
    // The product is formed in 64 bits so that a huge width times height is refused rather than
    // wrapped.
    uint64_t pixels = uint64_t(width) * height;
    uint64_t bytes = pixels * elementSize(type);
    if (bytes > 0xFFFFFFFFu)
        return fail(FRAME_ERR_SIZE, "Invalid frame size");
    // A buffer kept from an earlier frame of the device is already in memory: neither the allocator nor the
    // first touch of its pages is paid again.
    void* data = pool_ ? pool_->take(size_t(bytes)) : nullptr;
    // A buffer from the pool still holds its earlier frame's values, unlike calloc's zeroed
    // memory. Whatever fills the frame must write every pixel.
    if (!data)
        data = std::calloc(size_t(pixels), elementSize(type));
    if (!data)
        return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", uint32_t(bytes));
    replaceBuffer(data, type, width, height);
    initialised_ = true;
    // A newly allocated frame always has exactly one reference, whatever opens were made before.
    refCount_ = 1;
    return 0;
}

int TvkFrameInfo::init(uint32_t width, uint32_t height, int type, bool keep)
{
    DataGuard g(this);
    // A persistent frame cannot be re-made here, but init with a device has no such check.
    if (persistent_)
        return fail(TVK_ERR_GENERIC, "Unexpected error during frame operation.");
    // The frame is emptied before the type check, so even a refused type leaves it empty. pool_
    // stays reset, so this buffer never comes from a pool; the test "made a frame of its own"
    // relies on the old buffer going back.
    emptyLocked();
    if (!isFrameType(type))
        return failParam("frameType");
    persistent_ = keep;
    return allocateLocked(width, height, type);
}

int TvkFrameInfo::init(TvkFrameSource* dev, int type, bool keep)
{
    DataGuard g(this);
    // The old buffer goes back to its own pool before a new one is taken.
    emptyLocked();
    if (!dev)
        return failParam("tvkDev");
    if (!isFrameType(type))
        return failParam("frameType");
    uint32_t side;
    // One chip gives a 256 x 256 frame and four chips give 512 x 512. Any other count fails.
    switch (dev->frameChipCount()) {
    case 1: side = 256; break;
    case 4: side = 512; break;
    default: return fail(FRAME_ERR_SIZE, "Invalid frame size"); // no layout is known for other counts
    }
    devId_ = dev->frameDeviceIndex();
    persistent_ = keep;
    // The pool is set before allocateLocked, so the buffer is taken from the device's pool. The
    // shared pointer keeps that pool alive for as long as the frame lives.
    pool_ = dev->frameBufferPool();
    return allocateLocked(side, side, type);
}

int TvkFrameInfo::getSize(uint32_t* width, uint32_t* height)
{
    DataGuard g(this);
    if (!initialised_)
        return fail(FRAME_ERR_NOT_INIT, "Frame was not properly initialized.");
    if (width)
        *width = width_;
    if (height)
        *height = height_;
    return 0;
}

int TvkFrameInfo::setSize(uint32_t width, uint32_t height)
{
    DataGuard g(this);
    if (persistent_)
        return fail(TVK_ERR_GENERIC, "Unexpected error during frame operation.");
    uint64_t pixels = uint64_t(width) * height;
    // With the same pixel count only the shape changes: the buffer and its data stay and nothing
    // goes back to the pool. For example, 256 x 256 reshaped to 512 x 128 keeps 65536 pixels.
    if (pixels == pixelCount_) {
        width_ = width;
        height_ = height;
        return 0;
    }
    // The size uses the current type. For example, 128 x 128 I16 gives 16384 pixels and 32768
    // bytes, unequal to 65536 pixels, so the 131072-byte buffer is replaced and returned to the
    // pool.
    uint64_t bytes = pixels * elementSize(type_);
    if (pixels > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu)
        return fail(FRAME_ERR_SIZE, "Invalid frame size");
    void* data = nullptr;
    // A zero pixel count leaves no buffer, and the frame then counts as uninitialised.
    if (bytes) {
        // The new buffer first, so that a failure keeps the old data.
        data = std::calloc(size_t(bytes), 1);
        if (!data)
            return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", uint32_t(bytes));
    }
    releaseData();
    data_ = data;
    width_ = width;
    height_ = height;
    pixelCount_ = uint32_t(pixels);
    bufSize_ = uint32_t(bytes);
    if (!data_)
        initialised_ = false; // a frame without a buffer
    return 0;
}

int TvkFrameInfo::getBuffType()
{
    DataGuard g(this);
    return type_;
}

int TvkFrameInfo::setBuffType(int newType)
{
    DataGuard g(this);
    if (!initialised_)
        return fail(FRAME_ERR_NOT_INIT, "Frame was not properly initialized.");
    if (!isFrameType(newType))
        return failParam("newType");
    // The same type returns at once and keeps the buffer and the pool link untouched.
    if (newType == type_)
        return 0;
    uint64_t bytes = uint64_t(pixelCount_) * elementSize(newType);
    if (bytes > 0xFFFFFFFFu)
        return fail(FRAME_ERR_SIZE, "Invalid frame size");
    // Every pixel is converted into a fresh block, and replaceBuffer then returns the old block to
    // the pool. For example, I16 to double on 65536 pixels needs 524288 bytes.
    void* data = std::malloc(size_t(bytes));
    if (!data)
        return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", uint32_t(bytes));
    frameconv::convert(data, newType, data_, type_, pixelCount_);
    replaceBuffer(data, newType, width_, height_);
    return 0;
}

// ---- data ----

int TvkFrameInfo::getData(void* buffer, uint32_t* size, int type)
{
    DataGuard g(this);
    if (!initialised_)
        return fail(FRAME_ERR_NOT_INIT, "Frame was not properly initialized.");
    if (!isFrameType(type))
        return failParam("type");
    if (!buffer)
        return failParam("buffer");
    if (!size)
        return failParam("size");
    // required is counted in bytes of the requested type, not the stored type. For example, 65536
    // pixels read as I16 need 131072 bytes.
    uint64_t required = uint64_t(pixelCount_) * elementSize(type);
    uint32_t given = *size;
    *size = required > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(required);
    if (given < required)
        return fail(TVK_ERR_BUFFER_SMALL, "Supplied buffer is too small (size: %u, required: %llu)", given,
                    static_cast<unsigned long long>(required));
    frameconv::convert(buffer, type, data_, type_, pixelCount_);
    return 0;
}

int TvkFrameInfo::setData(const void* data, uint32_t size)
{
    DataGuard g(this);
    if (!initialised_)
        return fail(FRAME_ERR_NOT_INIT, "Frame was not properly initialized.");
    // size must equal bufSize_ exactly, counted in bytes of the stored type.
    if (size != bufSize_)
        return failParam("The size of input buffer has to be same as size of internal buffer");
    if (!data && size)
        return failParam("data");
    if (size)
        std::memcpy(data_, data, size);
    // The callback runs while the data lock is still held.
    if (CbDataChanged cb = cbDataChanged.load())
        cb(uid_.load());
    return 0;
}

int TvkFrameInfo::setDataVal(int value)
{
    DataGuard g(this);
    if (!initialised_)
        return fail(FRAME_ERR_NOT_INIT, "Frame was not properly initialized.");
    // Every byte is set to the low byte of value. For example, value 1 in an I16 frame makes each
    // pixel 0x0101, which is 257.
    if (bufSize_)
        std::memset(data_, value & 0xFF, bufSize_);
    if (CbDataChanged cb = cbDataChanged.load())
        cb(uid_.load());
    return 0;
}

int TvkFrameInfo::getLockedBuffer(void** buffer, uint32_t* size, uint32_t timeoutMs)
{
    if (!buffer)
        return failParam("buffer");
    if (!size)
        return failParam("size");
    // On success the frame stays locked and the caller must call unlock once it is done with the
    // pointer.
    int rc = lock(timeoutMs);
    if (rc)
        return rc;
    if (!initialised_) {
        // The lock is released directly, not through unlock, so no data-changed callback fires for
        // a buffer that was never handed out.
        dataLock_.unlock(); // nothing to hand out: do not leave the frame locked
        return fail(FRAME_ERR_NOT_INIT, "Frame was not properly initialized.");
    }
    *buffer = data_;
    *size = bufSize_;
    return 0;
}

// ---- locking ----

int TvkFrameInfo::lock(uint32_t timeoutMs)
{
    if (timeoutMs == kWaitForever) {
        dataLock_.lock();
        return 0;
    }
    // A timed wait that runs out records a message through fail; an infinite wait cannot fail.
    if (dataLock_.tryLockFor(std::chrono::milliseconds(timeoutMs)))
        return 0;
    return fail(TVK_ERR_LOCK_TIMEOUT, "Failed to get lock in %u ms.", timeoutMs);
}

int TvkFrameInfo::unlock()
{
    // The unlock fails, with a message, when dataLock_ refuses it, which its error names as the
    // caller not owning the lock.
    if (!dataLock_.unlock())
        return fail(TVK_ERR_NOT_LOCK_OWNER, "Frame unlock failed.");
    // The callback runs after every successful unlock, since the holder may have written the
    // buffer.
    if (CbDataChanged cb = cbDataChanged.load())
        cb(uid_.load());
    return 0;
}

std::thread::id TvkFrameInfo::getLockOwner() const { return dataLock_.owner(); }

// ---- references ----

uint32_t TvkFrameInfo::open()
{
    DataGuard g(this);
    // The count is changed under the data lock, the same lock close uses, and the new count is
    // returned.
    return ++refCount_;
}

int TvkFrameInfo::close(uint32_t* refCount, bool force)
{
    int rc = 0;
    bool reachedZero = false;
    uint32_t count;
    {
        DataGuard g(this);
        // force clears persistence first, so a forced close can drop a persistent frame's last
        // reference.
        if (force)
            persistent_ = false;
        count = refCount_;
        // A persistent frame keeps its last reference and returns FRAME_ERR_PERSISTENT without
        // recording a message. For example, a count of 2 drops to 1 without a callback, while 1 on
        // a frame that is not persistent drops to 0 and fires cbNoRef.
        if (count <= 1 && persistent_) {
            rc = FRAME_ERR_PERSISTENT;
        } else if (count == 0) {
            rc = failParam("frame has no reference to close");
        } else {
            count = --refCount_;
            reachedZero = count == 0;
        }
    }
    // *refCount is written before the callback, because the callback may delete this frame.
    if (refCount)
        *refCount = count;
    // cbNoRef runs after the data lock is released and may delete the frame, for example in a
    // store that deletes on the last reference. Nothing after it touches a member.
    if (reachedZero)
        if (CbNoRef cb = cbNoRef.load())
            cb(uid_.load());
    return rc;
}

// This counter is independent of the reference count and uses no lock, only an atomic operation.
uint32_t TvkFrameInfo::incRawAccessCounter() { return uint32_t(rawAccess_.fetch_add(1) + 1); }
uint32_t TvkFrameInfo::decRawAccessCounter() { return uint32_t(rawAccess_.fetch_sub(1) - 1); }
uint32_t TvkFrameInfo::getRawAccessCount() const { return uint32_t(rawAccess_.load()); }

uint32_t TvkFrameInfo::getRefCount() const { return refCount_.load(); }
uint32_t TvkFrameInfo::getUID() const { return uid_.load(); }
int TvkFrameInfo::setUID(uint32_t uid)
{
    // The uid and device id are atomic and set without the data lock.
    uid_ = uid;
    return 0;
}
uint32_t TvkFrameInfo::getDevID() const { return devId_.load(); }
int TvkFrameInfo::setDevID(uint32_t devId)
{
    devId_ = devId;
    return 0;
}
bool TvkFrameInfo::getRegFlag() const { return registered_.load(); }
int TvkFrameInfo::setRegFlag(bool registered)
{
    registered_ = registered;
    return 0;
}
bool TvkFrameInfo::isInit() const { return initialised_.load(); }

uint32_t TvkFrameInfo::getFileFlags() const
{
    // The file flags and names are read under the data lock and returned as copies.
    DataGuard g(this);
    return fileFlags_;
}

std::string TvkFrameInfo::getDataFileName() const
{
    DataGuard g(this);
    return dataFileName_;
}

std::string TvkFrameInfo::getDscFileName() const
{
    DataGuard g(this);
    return dscFileName_;
}

// ---- names ----

// Stores a copy of text in one of the texts guarded by the attribute lock.
int TvkFrameInfo::setText(std::string& member, const char* text, const char* what)
{
    if (!text)
        return failParam(what);
    // Assigning the string may throw std::bad_alloc; the message reports the text's length plus
    // its terminator.
    try {
        std::lock_guard<std::recursive_mutex> g(attrLock_);
        member = text;
    } catch (const std::bad_alloc&) {
        return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", uint32_t(std::strlen(text) + 1));
    }
    return 0;
}

int TvkFrameInfo::setName(const char* name)
{
    return setText(name_, name, "name");
}

int TvkFrameInfo::setCreatorName(const char* name)
{
    return setText(creatorName_, name, "name");
}

int TvkFrameInfo::setLogPath(const char* path)
{
    return setText(logPath_, path, "path");
}

int TvkFrameInfo::getName(char* buf)
{
    if (!buf)
        return failParam("buf");
    std::lock_guard<std::recursive_mutex> g(attrLock_);
    // buf must hold 512 characters; the creator name takes 32 and the log path 512.
    plat::copyText(buf, 512, name_);
    return 0;
}

int TvkFrameInfo::getCreatorName(char* buf)
{
    if (!buf)
        return failParam("buf");
    std::lock_guard<std::recursive_mutex> g(attrLock_);
    plat::copyText(buf, 32, creatorName_);
    return 0;
}

int TvkFrameInfo::getLogPath(char* buf)
{
    if (!buf)
        return failParam("buf");
    std::lock_guard<std::recursive_mutex> g(attrLock_);
    plat::copyText(buf, 512, logPath_);
    return 0;
}

// ---- attributes ----

int TvkFrameInfo::addAttrib(const char* name, const char* description, _Data_Types type, const void* data,
                            uint32_t count, int external)
{
    if (!name || !isStorableName(name))
        return failParam("name");
    if (!description)
        description = "";
    if (!isStorableDescription(description))
        return failParam("description");
    if (int(type) < TYPE_BOOL || int(type) > TYPE_STRING)
        return failParam("type");
    // For example, 4 elements of a 4-byte type give 16 bytes.
    uint64_t size = uint64_t(typeElementSize(type)) * count;
    if (size > 0xFFFFFFFFu - kAttribOverhead)
        return failParam("count");
    uint32_t size32 = uint32_t(size);
    // Failures are reported once the attribute lock is released: nothing is called out while it is held.
    int refused = 0;
    try {
        std::lock_guard<std::recursive_mutex> g(attrLock_);
        // A name that already exists is refused, and the existing attribute stays unchanged.
        if (attribs_.count(name)) {
            refused = FRAME_ERR_ATTRIB_EXISTS;
        } else {
            AttribPtr a(new Attrib);
            a->name = name;
            a->description = description;
            a->type = type;
            // External data is recorded without being copied, so its pointer must not be null.
            // Internal data is zero-filled, and a null data pointer leaves it all zeros.
            if (external) {
                if (!data)
                    refused = TVK_ERR_ALLOC;
            } else if (size32) {
                a->data = std::calloc(size32, 1);
                if (!a->data)
                    refused = TVK_ERR_ALLOC;
                else if (data)
                    std::memcpy(a->data, data, size32);
            }
            if (!refused) {
                a->size = size32;
                auto it = attribs_.emplace(name, std::move(a)).first;
                if (external)
                    it->second->data = const_cast<void*>(data); // adopted only once nothing can fail
            }
        }
    } catch (const std::bad_alloc&) {
        refused = TVK_ERR_ALLOC;
    }
    if (refused == FRAME_ERR_ATTRIB_EXISTS)
        return fail(FRAME_ERR_ATTRIB_EXISTS, "Attribute %s already exists.", name);
    if (refused)
        return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", size32 + kAttribOverhead);
    // The notification is sent only after the lock is released.
    notifyAttrChange(name, size32, FRAME_ATTR_ADDED_OR_REMOVED);
    return 0;
}

int TvkFrameInfo::removeAttrib(const char* name)
{
    if (!name)
        return failParam("name");
    uint32_t size;
    {
        std::lock_guard<std::recursive_mutex> g(attrLock_);
        auto it = attribs_.find(name);
        // A missing name returns FRAME_ERR_NO_ATTRIB without recording a message; setAttribData
        // and getAttribData do the same.
        if (it == attribs_.end())
            return FRAME_ERR_NO_ATTRIB;
        size = it->second->size;
        attribs_.erase(it);
    }
    notifyAttrChange(name, size, FRAME_ATTR_ADDED_OR_REMOVED);
    return 0;
}

int TvkFrameInfo::removeAllAttribs(bool notify)
{
    removeAllAttribsSilently();
    // A single notification with no name and size 0 stands for every attribute removed.
    if (notify)
        notifyAttrChange(nullptr, 0, FRAME_ATTR_ALL_REMOVED);
    return 0;
}

int TvkFrameInfo::setAttribData(const char* name, const void* data, uint32_t size)
{
    if (!name)
        return failParam("name");
    int refused = 0;
    {
        std::lock_guard<std::recursive_mutex> g(attrLock_);
        auto it = attribs_.find(name);
        if (it == attribs_.end())
            return FRAME_ERR_NO_ATTRIB;
        Attrib& a = *it->second;
        if (!data && size) {
            refused = TVK_ERR_PARAM;
        } else if (size != a.size) {
            void* block = nullptr;
            // A new size reallocates the block; a failed realloc keeps the old block and size.
            // Size 0 frees the block and leaves data null.
            if (size) {
                block = std::realloc(a.data, size);
                if (!block)
                    refused = TVK_ERR_ALLOC;
            } else {
                std::free(a.data);
            }
            if (!refused) {
                a.data = block;
                a.size = size;
            }
        }
        if (!refused && size)
            std::memmove(a.data, data, size);
    }
    // Reported with the attribute lock released.
    if (refused == TVK_ERR_PARAM)
        return failParam("data");
    if (refused)
        return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", size);
    notifyAttrChange(name, size, FRAME_ATTR_VALUE_SET);
    return 0;
}

int TvkFrameInfo::getAttribData(const char* name, void* data, uint32_t* size, _Data_Types* type)
{
    if (!name)
        return failParam("name");
    if (!size)
        return failParam("size");
    const uint32_t given = *size;
    uint32_t required = 0;
    {
        std::lock_guard<std::recursive_mutex> g(attrLock_);
        auto it = attribs_.find(name);
        if (it == attribs_.end())
            return FRAME_ERR_NO_ATTRIB;
        const Attrib& a = *it->second;
        required = a.size;
        *size = a.size;
        // Success needs room for all the bytes and a non-null data pointer, unless the attribute
        // is empty. type may be null.
        if (given >= a.size && (data || !a.size)) {
            if (a.size)
                std::memcpy(data, a.data, a.size);
            if (type)
                *type = _Data_Types(a.type);
            return 0;
        }
    }
    // Reported with the attribute lock released.
    if (given < required)
        return fail(TVK_ERR_BUFFER_SMALL, "Supplied buffer is too small (size: %u, required: %u)", given, required);
    // Reached when the buffer was large enough but data was null.
    return failParam("data");
}

// Cursor ids are indexes into cursorNames_, given once per distinct name and never removed. The
// same name always gets the same id, even after its attribute was removed and added again. Called
// with the attribute lock held.
int TvkFrameInfo::cursorOf(const std::string& name)
{
    auto it = cursorIds_.find(name);
    if (it != cursorIds_.end())
        return it->second;
    int id = int(cursorNames_.size());
    cursorNames_.push_back(name);
    cursorIds_.emplace(name, id);
    return id;
}

void TvkFrameInfo::fillExtAttrib(const Attrib& a, _ExtFrameAttrib* out) const
{
    // The whole struct is zeroed first, so unused text bytes are zero. No attribute data is
    // included.
    std::memset(out, 0, sizeof *out);
    plat::copyText(out->name, sizeof out->name, a.name);
    plat::copyText(out->description, sizeof out->description, a.description);
    out->type = a.type;
    out->size = a.size;
}

int TvkFrameInfo::getFirstAttrib(int* cursor, _ExtFrameAttrib* out)
{
    if (!cursor)
        return failParam("cursor");
    if (!out)
        return failParam("out");
    try {
        std::lock_guard<std::recursive_mutex> g(attrLock_);
        // Returns 1 when there are no attributes. The map is ordered by name, so iteration runs in
        // name order.
        if (attribs_.empty())
            return 1;
        const Attrib& a = *attribs_.begin()->second;
        *cursor = cursorOf(a.name);
        fillExtAttrib(a, out);
    } catch (const std::bad_alloc&) {
        return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", uint32_t(sizeof(std::string)));
    }
    return 0;
}

int TvkFrameInfo::getNextAttrib(int* cursor, _ExtFrameAttrib* out)
{
    if (!cursor)
        return failParam("cursor");
    if (!out)
        return failParam("out");
    try {
        std::unique_lock<std::recursive_mutex> g(attrLock_);
        if (*cursor < 0 || size_t(*cursor) >= cursorNames_.size()) {
            g.unlock(); // reported with the attribute lock released
            return failParam("cursor");
        }
        const std::string& current = cursorNames_[size_t(*cursor)];
        // The cursor's attribute may have been removed since; that gives FRAME_ERR_NO_ATTRIB.
        if (!attribs_.count(current))
            return FRAME_ERR_NO_ATTRIB;
        // The next name after the current one in map order is taken, so attributes added later in
        // that order are still reached.
        auto it = attribs_.upper_bound(current);
        if (it == attribs_.end())
            return 1;
        const Attrib& a = *it->second;
        *cursor = cursorOf(a.name);
        fillExtAttrib(a, out);
    } catch (const std::bad_alloc&) {
        return fail(TVK_ERR_ALLOC, "Memory allocation of %u bytes failed.", uint32_t(sizeof(std::string)));
    }
    return 0;
}

// Only updates attributes that already exist: setAttribData gives FRAME_ERR_NO_ATTRIB for a
// missing one. Updating stops at the first failure and leaves the earlier values set. The order is
// Polarity, Hw timer, Acq mode, DACs, Acq time.
int TvkFrameInfo::updateTvkAttribs(TvkFrameSource* dev)
{
    if (!dev)
        return failParam("tvkDev");
    int32_t polarity = dev->framePolarity();
    int rc = setAttribData("Polarity", &polarity, sizeof polarity);
    if (rc)
        return rc;
    int32_t hwTimer = dev->frameHwTimer();
    if ((rc = setAttribData("Hw timer", &hwTimer, sizeof hwTimer)))
        return rc;
    int32_t acqMode = dev->frameAcqMode();
    if ((rc = setAttribData("Acq mode", &acqMode, sizeof acqMode)))
        return rc;
    std::vector<uint16_t> dacs = dev->frameDacs();
    // The size is the DAC count times 2 bytes. An empty list gives size 0, which frees the
    // attribute's block.
    if ((rc = setAttribData("DACs", dacs.data(), uint32_t(dacs.size() * sizeof(uint16_t)))))
        return rc;
    double acqTime = dev->frameAcqTime();
    return setAttribData("Acq time", &acqTime, sizeof acqTime);
}
