// The buffer pool of a device's frames: what it keeps (the frames of the current acquisition, a byte ceiling),
// that a frame's buffer comes back only once the frame gives it up, that frames of a further acquisition
// hold exactly what the device sent in reused buffers (and nothing of an earlier frame where it sent nothing),
// and that frames a client still holds, on another thread too, never lose their buffer to a later frame.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "acq_fixture.h"
#include "frame_buffer_pool.h"
#include "registry.h"

using namespace acqtest;
using devtest::FakeDev;

namespace {

// ---- the pool alone ----

std::vector<void*> blocks(size_t count, size_t bytes)
{
    std::vector<void*> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(std::malloc(bytes));
    return out;
}

// Gives every block; those the pool refuses are freed here. Returns how many it kept.
size_t giveAll(FrameBufferPool& pool, const std::vector<void*>& given, size_t bytes)
{
    size_t kept = 0;
    for (void* b : given) {
        if (pool.give(b, bytes))
            ++kept;
        else
            std::free(b);
    }
    return kept;
}

TEST(FrameBufferPool, KeepsFreedBuffersUpToItsCeiling)
{
    constexpr size_t kFrame = 131072;
    struct Case {
        const char* name;
        size_t blockBytes;
        size_t blocks;  // frames of the acquisition
        size_t given;
        size_t ceiling; // expected
    };
    const Case cases[] = {
        {"the frames of the acquisition", kFrame, 3, 5, 3},
        {"all when fewer come back", kFrame, 8, 2, 8},
        {"none for an acquisition without such frames", kFrame, 0, 2, 0},
        {"no more bytes than the byte ceiling", FrameBufferPool::kMaxKeptBytes / 2, 1000, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBufferPool pool;
        pool.keepFor(c.blockBytes, c.blocks);
        EXPECT_EQ(pool.ceiling(), c.ceiling);
        EXPECT_EQ(giveAll(pool, blocks(c.given, 16), c.blockBytes), std::min(c.given, c.ceiling));
        EXPECT_EQ(pool.keptCount(), std::min(c.given, c.ceiling));
    }
}

TEST(FrameBufferPool, HandsOutOnlyBuffersOfTheKeptSize)
{
    FrameBufferPool pool;
    pool.keepFor(1024, 4);
    std::vector<void*> given = blocks(3, 1024);
    void* wrongSize = std::malloc(2048);
    EXPECT_FALSE(pool.give(wrongSize, 2048)) << "a 32-bit frame's buffer is not kept for 16-bit frames";
    std::free(wrongSize);
    ASSERT_EQ(giveAll(pool, given, 1024), 3u);
    EXPECT_EQ(pool.take(2048), nullptr);
    EXPECT_EQ(pool.take(1024), given[2]) << "the latest first: the likeliest to be in the caches";

    // A smaller ceiling frees the buffers kept longest; a new size frees them all.
    pool.keepFor(1024, 1);
    EXPECT_EQ(pool.keptCount(), 1u);
    EXPECT_EQ(pool.take(1024), given[1]);
    void* again = given[1];
    ASSERT_TRUE(pool.give(again, 1024));
    pool.keepFor(4096, 4);
    EXPECT_EQ(pool.keptCount(), 0u);
    EXPECT_EQ(pool.take(1024), nullptr);
    std::free(given[2]);
}

// ---- frames and the pool ----

class PoolSource : public TvkFrameSource {
public:
    uint32_t frameDeviceIndex() const override { return 0; }
    int frameChipCount() const override { return 1; }
    int32_t framePolarity() const override { return 1; }
    int32_t frameHwTimer() const override { return 0; }
    int32_t frameAcqMode() const override { return 1; }
    std::vector<uint16_t> frameDacs() const override { return {}; }
    double frameAcqTime() const override { return 0.0; }
    std::shared_ptr<FrameBufferPool> frameBufferPool() const override { return pool; }

    std::shared_ptr<FrameBufferPool> pool = std::make_shared<FrameBufferPool>();
};

void* bufferOf(TvkFrameInfo* frame)
{
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(frame->getLockedBuffer(&data, &size, TvkFrameInfo::kWaitForever), 0) << frame->getLastErr();
    frame->unlock();
    return data;
}

TEST(FramePool, AFrameHandsItsBufferBackOnlyWhenItGivesItUp)
{
    struct Case {
        const char* name;
        std::function<void(TvkFrameInfo*&)> act;
        bool returned;
    };
    const Case cases[] = {
        {"deleted", [](TvkFrameInfo*& f) { TvkFrameInfo::deleteInstance(f); f = nullptr; }, true},
        {"made a frame of its own", [](TvkFrameInfo*& f) { EXPECT_EQ(f->init(256, 256, TYPE_I16, false), 0); }, true},
        {"converted to another type", [](TvkFrameInfo*& f) { EXPECT_EQ(f->setBuffType(TYPE_DOUBLE), 0); }, true},
        {"resized", [](TvkFrameInfo*& f) { EXPECT_EQ(f->setSize(128, 128), 0); }, true},
        {"reshaped (same pixels, same data)", [](TvkFrameInfo*& f) { EXPECT_EQ(f->setSize(512, 128), 0); }, false},
        {"opened and closed by a client", [](TvkFrameInfo*& f) {
             f->open();
             uint32_t count = 0;
             EXPECT_EQ(f->close(&count, false), 0);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoolSource source;
        source.pool->keepFor(65536 * sizeof(int16_t), 4);
        TvkFrameInfo* frame = TvkFrameInfo::createInstance();
        ASSERT_EQ(frame->init(&source, TYPE_I16, false), 0) << frame->getLastErr();
        void* buffer = bufferOf(frame);
        c.act(frame);
        ASSERT_EQ(source.pool->keptCount(), c.returned ? 1u : 0u);
        TvkFrameInfo* next = TvkFrameInfo::createInstance();
        ASSERT_EQ(next->init(&source, TYPE_I16, false), 0);
        if (c.returned)
            EXPECT_EQ(bufferOf(next), buffer) << "the next frame of the device takes it";
        else
            EXPECT_NE(bufferOf(next), buffer) << "never while its frame still uses it";
        TvkFrameInfo::deleteInstance(next);
        TvkFrameInfo::deleteInstance(frame);
    }
}

TEST(FramePool, AFrameOutlivingItsDeviceStillHandsItsBufferBack)
{
    auto source = std::make_unique<PoolSource>();
    source->pool->keepFor(65536 * sizeof(int16_t), 1);
    std::weak_ptr<FrameBufferPool> pool = source->pool;
    TvkFrameInfo* frame = TvkFrameInfo::createInstance();
    ASSERT_EQ(frame->init(source.get(), TYPE_I16, false), 0);
    source.reset();
    ASSERT_FALSE(pool.expired()) << "the frame shares the pool";
    EXPECT_EQ(pool.lock()->keptCount(), 0u);
    TvkFrameInfo::deleteInstance(frame); // the last holder: the pool goes with the buffer it keeps
    EXPECT_TRUE(pool.expired());
}

// ---- acquisitions on the fake hardware ----

// Counts that differ for every frame and pixel, below the 13-bit counters' range.
std::vector<uint16_t> stamped(int stamp, size_t pixels = 65536)
{
    std::vector<uint16_t> counts(pixels);
    for (size_t j = 0; j < pixels; ++j)
        counts[j] = static_cast<uint16_t>((size_t(stamp) * 7919 + j) % 8001);
    return counts;
}

std::vector<int16_t> asI16(const std::vector<uint16_t>& counts)
{
    return std::vector<int16_t>(counts.begin(), counts.end());
}

std::vector<int16_t> dataOf(TvkFrameInfo* frame, size_t pixels = 65536)
{
    std::vector<int16_t> data(pixels, -1);
    uint32_t size = static_cast<uint32_t>(pixels * sizeof(int16_t));
    EXPECT_EQ(frame->getData(data.data(), &size, TYPE_I16), 0) << frame->getLastErr();
    return data;
}

// A frame store as the manager keeps one: ids from 1 on, a frame whose last reference goes is deleted (by
// the thread that closed it). Records the frames in the order they were made and, for each, how many
// buffers the device's pool kept right after the frame took its own.
struct Store {
    std::mutex mutex; // guards every member below
    std::map<uint32_t, TvkFrameInfo*> frames;
    std::vector<TvkFrameInfo*> created;
    std::vector<size_t> keptAfter;
    uint32_t nextId = 1;
};
Store* g_store = nullptr;

std::shared_ptr<FrameBufferPool> poolOf(unsigned dev)
{
    return DeviceRegistry::instance().device(dev)->frameBufferPool();
}

void storeFrame(TvkFrameInfo* frame)
{
    const size_t kept = poolOf(frame->getDevID())->keptCount();
    std::lock_guard<std::mutex> guard(g_store->mutex);
    frame->setUID(g_store->nextId);
    g_store->frames[g_store->nextId++] = frame;
    g_store->created.push_back(frame);
    g_store->keptAfter.push_back(kept);
}

void releaseFrame(uint32_t uid)
{
    TvkFrameInfo* frame = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_store->mutex);
        const auto it = g_store->frames.find(uid);
        if (it == g_store->frames.end())
            return;
        frame = it->second;
        g_store->frames.erase(it);
    }
    TvkFrameInfo::deleteInstance(frame);
}

class PoolAcqTest : public AcqTest {
protected:
    void SetUp() override
    {
        AcqTest::SetUp();
        g_store = &store_;
        setCbFrameCreated(&storeFrame);
        TvkFrameInfo::cbNoRef = &releaseFrame;
    }
    void TearDown() override
    {
        AcqTest::TearDown(); // the library's exit drops every frame it holds
        TvkFrameInfo::cbNoRef = nullptr;
        for (auto& [id, frame] : store_.frames)
            TvkFrameInfo::deleteInstance(frame);
        g_store = nullptr;
    }

    // The frames the store took since the last call, with the pool's count after each.
    std::vector<TvkFrameInfo*> takeCreated(std::vector<size_t>* keptAfter = nullptr)
    {
        std::lock_guard<std::mutex> guard(store_.mutex);
        if (keptAfter)
            *keptAfter = std::move(store_.keptAfter);
        store_.keptAfter.clear();
        return std::move(store_.created);
    }

    void queue(const std::vector<uint16_t>& counts, int hwId = 0)
    {
        using QueueFn = int (*)(int, const uint16_t*, uint32_t, const uint16_t*, uint32_t);
        const auto fn = reinterpret_cast<QueueFn>(control("fake").module.symbol("fakeHwQueueFrame"));
        ASSERT_NE(fn, nullptr);
        ASSERT_EQ(fn(hwId, counts.data(), static_cast<uint32_t>(counts.size()), nullptr, 0), 0);
    }

    Store store_;
};

// Each call of a series reuses the buffers of the call before it, as many as both made; the frames hold what
// the device sent for them, never what a buffer's earlier frame held.
TEST_F(PoolAcqTest, FramesOfTheNextCallReuseTheBuffersAndHoldWhatTheDeviceSent)
{
    initWith({FakeDev()});
    struct Call {
        int frames;
        std::vector<size_t> keptAfter; // buffers kept once each frame took its own
    };
    const Call calls[] = {
        {5, {0, 0, 0, 0, 0}}, // the device's first frames: nothing to reuse
        {2, {1, 0}},          // two of the five buffers kept, the other three freed
        {5, {1, 0, 0, 0, 0}}, // the two reused, three new
        {5, {4, 3, 2, 1, 0}}, // all five reused
        {1, {0}},
    };
    int stamp = 0;
    for (const Call& c : calls) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames after " + std::to_string(stamp) + " stamps");
        const int first = stamp;
        for (int f = 0; f < c.frames; ++f)
            queue(stamped(stamp++));
        ASSERT_EQ(performFrameAcq(0, c.frames, 0.0, 0, nullptr), 0) << deviceMessage(0);
        std::vector<size_t> keptAfter;
        takeCreated(&keptAfter);
        EXPECT_EQ(keptAfter, c.keptAfter);
        for (int f = 0; f < c.frames; ++f)
            ASSERT_EQ(frame16(0, f), asI16(stamped(first + f))) << "frame " << f;
    }
    ASSERT_EQ(closeFrames(0), 0);
    EXPECT_EQ(poolOf(0)->keptCount(), 0u) << "closeFrames gives the memory back";
    EXPECT_EQ(poolOf(0)->ceiling(), 0u);
}

// A read-out that fills the frame in parts (spacing sub-masks, the four chips remapped) fills a reused
// buffer whole; a frame whose exposure failed holds no earlier frame's counts.
TEST_F(PoolAcqTest, ReusedBuffersKeepNothingOfTheirEarlierFrame)
{
    struct Case {
        const char* name;
        unsigned dev; // 0: one chip, 1: four chips
        int spacing;
        const char* failing; // hardware function failing in the second call
    };
    const Case cases[] = {
        {"spacing 3", 0, 3, nullptr},
        {"four chips remapped", 1, 1, nullptr},
        {"four chips remapped, spacing 2", 1, 2, nullptr},
        {"failed read-out", 0, 1, "hwReadMatrix"},
        {"failed start", 0, 1, "hwStartAcquisition"},
        {"failed sub-mask", 1, 2, "hwSetPixelsCfg"},
    };
    initWith({FakeDev(1), FakeDev(4)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int chips = c.dev == 0 ? 1 : 4;
        const size_t pixels = size_t(chips) * 65536;
        for (int f = 0; f < 2; ++f)
            queue(stamped(f + 1, pixels), static_cast<int>(c.dev));
        ASSERT_EQ(performFrameAcq(c.dev, 2, 0.0, 0, nullptr), 0) << deviceMessage(c.dev);
        takeCreated();
        ASSERT_EQ(setAcqSpacing(c.dev, c.spacing), 0);
        const std::string failure = std::string("fail.") + (c.failing ? c.failing : "");
        if (c.failing)
            control("fake").set(static_cast<int>(c.dev), failure.c_str(), -5);
        const int r = performFrameAcq(c.dev, 2, 0.0, 0, nullptr);
        if (c.failing)
            control("fake").set(static_cast<int>(c.dev), failure.c_str(), 0);
        ASSERT_EQ(setAcqSpacing(c.dev, 1), 0);
        std::vector<size_t> keptAfter;
        const std::vector<TvkFrameInfo*> made = takeCreated(&keptAfter);
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(keptAfter[0], 1u) << "the frame took a buffer of the first call";
        if (c.failing) {
            EXPECT_NE(r, 0);
            EXPECT_EQ(dataOf(made[0], pixels), std::vector<int16_t>(pixels, 0)) << "an unfilled frame is empty";
        } else {
            ASSERT_EQ(r, 0) << deviceMessage(c.dev);
            for (int f = 0; f < 2; ++f)
                EXPECT_EQ(frame16(c.dev, f, static_cast<uint32_t>(pixels)), fakeCounts(chips, true)) << "frame " << f;
        }
    }
}

// A client holding frames of a call (a plug-in's reference) keeps them whole through further calls; their
// buffers serve later frames only once the client lets them go.
TEST_F(PoolAcqTest, FramesAClientHoldsKeepTheirBuffersThroughFurtherCalls)
{
    initWith({FakeDev()});
    for (int f = 0; f < 3; ++f)
        queue(stamped(f));
    ASSERT_EQ(performFrameAcq(0, 3, 0.0, 0, nullptr), 0) << deviceMessage(0);
    const std::vector<TvkFrameInfo*> first = takeCreated();
    ASSERT_EQ(first.size(), 3u);
    first[0]->open();
    first[1]->open();
    const std::set<void*> held = {bufferOf(first[0]), bufferOf(first[1])};

    for (int f = 0; f < 3; ++f)
        queue(stamped(10 + f));
    ASSERT_EQ(performFrameAcq(0, 3, 0.0, 0, nullptr), 0) << deviceMessage(0);
    std::vector<size_t> keptAfter;
    const std::vector<TvkFrameInfo*> second = takeCreated(&keptAfter);
    EXPECT_EQ(keptAfter, (std::vector<size_t>{0, 0, 0})) << "only the third frame's buffer came back";
    for (TvkFrameInfo* frame : second)
        EXPECT_EQ(held.count(bufferOf(frame)), 0u);
    EXPECT_EQ(dataOf(first[0]), asI16(stamped(0)));
    EXPECT_EQ(dataOf(first[1]), asI16(stamped(1)));

    uint32_t count = 0;
    ASSERT_EQ(first[0]->close(&count, false), 0);
    ASSERT_EQ(first[1]->close(&count, false), 0);
    EXPECT_EQ(poolOf(0)->keptCount(), 2u) << "let go: kept for the next call";
    ASSERT_EQ(performFrameAcq(0, 3, 0.0, 0, nullptr), 0) << deviceMessage(0);
    const std::vector<TvkFrameInfo*> third = takeCreated(&keptAfter);
    EXPECT_EQ(keptAfter, (std::vector<size_t>{2, 1, 0})) << "the second call's three came back, one beyond the "
                                                            "ceiling of three was freed";
    std::set<void*> reused;
    for (TvkFrameInfo* frame : third)
        reused.insert(bufferOf(frame));
    for (void* b : held)
        EXPECT_EQ(reused.count(b), 1u);
}

// A preview on another thread takes each finished frame, reads it for a while and lets it go, while the
// acquisitions go on: the frames it holds never change, and the buffers it lets go serve later frames.
struct Reader {
    std::mutex mutex; // guards queue and done
    std::condition_variable wake;
    std::deque<std::pair<TvkFrameInfo*, int>> queue; // frame, its stamp
    bool done = false;
    std::atomic<int> nextStamp{0};
    std::atomic<int> checked{0};
    std::atomic<int> damaged{0};
};
Reader* g_reader = nullptr;

void handOver(int devIndex)
{
    int done = 0;
    getAcqInfo(static_cast<unsigned>(devIndex), nullptr, nullptr, nullptr, &done);
    uint32_t id = 0;
    if (getFrameID(static_cast<unsigned>(devIndex), done - 1, &id) != 0)
        return;
    TvkFrameInfo* frame = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_store->mutex);
        frame = g_store->frames.at(id);
    }
    frame->open(); // the preview's reference, taken before the acquisition moves on
    std::lock_guard<std::mutex> guard(g_reader->mutex);
    g_reader->queue.emplace_back(frame, g_reader->nextStamp++);
    g_reader->wake.notify_one();
}

TEST_F(PoolAcqTest, FramesHeldOnAnotherThreadAreNeverRecycledWhileInUse)
{
    initWith({FakeDev()});
    Reader reader;
    g_reader = &reader;
    setCbAcqCompl(&handOver);
    std::thread preview([&reader] {
        for (;;) {
            std::pair<TvkFrameInfo*, int> item;
            {
                std::unique_lock<std::mutex> lock(reader.mutex);
                reader.wake.wait(lock, [&] { return reader.done || !reader.queue.empty(); });
                if (reader.queue.empty())
                    return;
                item = reader.queue.front();
                reader.queue.pop_front();
            }
            const std::vector<int16_t> expected = asI16(stamped(item.second));
            for (int look = 0; look < 3; ++look) {
                if (dataOf(item.first) != expected)
                    ++reader.damaged;
                std::this_thread::yield();
            }
            ++reader.checked;
            uint32_t count = 0;
            item.first->close(&count, false); // may be the last reference: the buffer goes back from here
        }
    });
    constexpr int kCalls = 12;
    constexpr int kFrames = 6;
    int stamp = 0;
    for (int call = 0; call < kCalls; ++call) {
        for (int f = 0; f < kFrames; ++f)
            queue(stamped(stamp++));
        ASSERT_EQ(performFrameAcq(0, kFrames, 0.0, 0, nullptr), 0) << deviceMessage(0);
    }
    {
        std::lock_guard<std::mutex> guard(reader.mutex);
        reader.done = true;
        reader.wake.notify_one();
    }
    preview.join();
    setCbAcqCompl(nullptr);
    g_reader = nullptr;
    EXPECT_EQ(reader.checked, kCalls * kFrames);
    EXPECT_EQ(reader.damaged, 0);
}

} // namespace
