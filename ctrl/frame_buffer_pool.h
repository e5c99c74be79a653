// Buffers of a device's frames kept for its next frames. A frame made for the device takes a kept buffer when
// there is one and hands its buffer back when it gives it up (deleted, emptied or given another buffer), so
// that a long acquisition does not pay the allocator and the first touch of fresh pages for every frame.
// A buffer comes back only from the frame that held it, once that frame no longer uses it: a frame that a
// store or a plug-in still holds keeps its buffer. What is kept has a ceiling: the frames the device's
// current acquisition makes, and kMaxKeptBytes; a buffer beyond it goes back to the C allocator.
//
// Shared (std::shared_ptr) by the device and its frames, so that a frame that outlives its device can still
// hand its buffer back. Any thread may call any method.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class FrameBufferPool {
public:
    // Above this, freed buffers are not kept whatever an acquisition makes.
    static constexpr size_t kMaxKeptBytes = size_t(1) << 30;

    FrameBufferPool() = default;
    ~FrameBufferPool(); // frees what is kept
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    // From now on buffers of blockBytes are kept, at most blocks of them (and kMaxKeptBytes); kept buffers of
    // another size, and those above the new ceiling, are freed. Zero blocks frees everything kept.
    void keepFor(size_t blockBytes, size_t blocks);
    // A kept buffer of bytes, holding what its last frame left in it; null when none is kept.
    void* take(size_t bytes);
    // Keeps a buffer of at least bytes from the C allocator when bytes is the kept size and the ceiling leaves
    // room; false when it is not kept and stays the caller's to free.
    bool give(void* block, size_t bytes);

    size_t keptCount() const;
    size_t ceiling() const; // buffers that may be kept

private:
    // Guards the three members below; calls nothing but the C allocator while held.
    mutable std::mutex mutex_;
    size_t blockBytes_ = 0;
    size_t ceiling_ = 0;
    std::vector<void*> kept_; // its capacity holds the ceiling, so that give never allocates
};
