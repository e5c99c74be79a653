#include "frame_buffer_pool.h"

#include <algorithm>
#include <cstdlib>
#include <new>

FrameBufferPool::~FrameBufferPool()
{
    for (void* block : kept_)
        std::free(block);
}

void FrameBufferPool::keepFor(size_t blockBytes, size_t blocks)
{
    const size_t ceiling = blockBytes == 0 ? 0 : std::min(blocks, kMaxKeptBytes / blockBytes);
    std::lock_guard<std::mutex> guard(mutex_);
    // Freed with the lock held: only a change of acquisition does this, and nothing here can fail.
    const size_t surplus = blockBytes != blockBytes_ ? kept_.size() : kept_.size() - std::min(kept_.size(), ceiling);
    // The buffers kept longest go first: the latest are the likeliest to be still in the caches.
    std::for_each(kept_.begin(), kept_.begin() + std::ptrdiff_t(surplus), [](void* block) { std::free(block); });
    kept_.erase(kept_.begin(), kept_.begin() + std::ptrdiff_t(surplus));
    blockBytes_ = blockBytes;
    if (ceiling == 0) {
        std::vector<void*>().swap(kept_);
        ceiling_ = 0;
        return;
    }
    try {
        kept_.reserve(ceiling);
        ceiling_ = ceiling;
    } catch (const std::bad_alloc&) {
        ceiling_ = kept_.capacity(); // keeps fewer rather than fail an acquisition over its spare buffers
    }
}

void* FrameBufferPool::take(size_t bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (bytes != blockBytes_ || kept_.empty())
        return nullptr;
    void* block = kept_.back();
    kept_.pop_back();
    return block;
}

bool FrameBufferPool::give(void* block, size_t bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!block || bytes != blockBytes_ || kept_.size() >= ceiling_)
        return false;
    kept_.push_back(block); // within the capacity reserved for the ceiling
    return true;
}

size_t FrameBufferPool::keptCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return kept_.size();
}

size_t FrameBufferPool::ceiling() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return ceiling_;
}
