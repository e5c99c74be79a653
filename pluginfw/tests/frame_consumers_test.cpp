// The frame-path kit of the plug-ins: handlers counted while they use a record, the exit steps and
// removals that wait for them, the refresh gate and the frames owned for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame_consumers.h"
#include "wait_until.h"

namespace {

std::vector<std::string> g_calls; // the table's calls, in order

int registerCallback(const char* source, const char* event, EventCallback)
{
    g_calls.push_back(std::string("register ") + source + " " + event);
    return 0;
}
int unregisterCallback(const char* source, const char* event, EventCallback)
{
    g_calls.push_back(std::string("unregister ") + source + " " + event);
    return 0;
}
int closeFrame(uint32_t id, uint32_t*)
{
    g_calls.push_back("close " + std::to_string(id));
    return 0;
}

_MgrFuncTable table()
{
    _MgrFuncTable t{};
    t.mgrRegisterCallback = &registerCallback;
    t.mgrUnregisterCallback = &unregisterCallback;
    t.mgrCloseFrame = &closeFrame;
    return t;
}

void onEvent(intptr_t) {}

struct Record {
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
};

// A handler that stays in run() until the record releases it, on a thread of its own.
struct BlockedHandler {
    BlockedHandler(DeviceConsumers<Record>& set, unsigned devId, Record& record) : record(record)
    {
        thread = std::thread([&set, devId] {
            set.run(devId, [](Record& r) {
                ++r.calls;
                ombrel_test::waitUntil([&] { return r.release.load(); });
            });
        });
        EXPECT_TRUE(ombrel_test::waitUntil([&] { return record.calls.load() == 1; }));
    }
    ~BlockedHandler()
    {
        record.release = true;
        thread.join();
    }
    Record& record;
    std::thread thread;
};

class FrameConsumersTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    _MgrFuncTable mgr = table();
    DeviceConsumers<Record> set;
};

} // namespace

TEST_F(FrameConsumersTest, RunReachesOnlyARecordOfTheSet)
{
    const auto record = set.add(3, std::make_shared<Record>());
    const struct {
        intptr_t devId;
        bool runs;
    } cases[] = {{3, true}, {4, false}, {-1, false}, {intptr_t(UINT32_MAX) + 4, false}};
    for (const auto& c : cases) {
        bool ran = false;
        EXPECT_EQ(set.run(c.devId, [&](Record&) { ran = true; }), c.runs) << c.devId;
        EXPECT_EQ(ran, c.runs) << c.devId;
    }
    EXPECT_EQ(set.findOrAdd(3, [] { return std::make_shared<Record>(); }), record) << "a record is made once";
}

// The first exit step removes the subscriptions, waits for the handler still running and lets none start;
// the records stay until the second step.
TEST_F(FrameConsumersTest, ExitStepsWaitForRunningHandlers)
{
    set.subscribe(&mgr, "tvkctrl", "AcqCompleted", &onEvent);
    set.subscribe(&mgr, "tvkctrl", "DACs set", &onEvent);
    const auto record = set.add(1, std::make_shared<Record>());
    std::atomic<bool> closed{false};
    std::thread closer;
    {
        BlockedHandler handler(set, 1, *record);
        closer = std::thread([&] {
            set.closeBeforeWindows();
            closed = true;
        });
        EXPECT_TRUE(ombrel_test::waitUntil([&] { return set.closed(); }));
        EXPECT_FALSE(closed) << "returned while a handler ran";
    }
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(set.run(1, [](Record& r) { ++r.calls; })) << "a handler started after the first step";
    EXPECT_EQ(record->calls, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"register tvkctrl AcqCompleted", "register tvkctrl DACs set",
                                                 "unregister tvkctrl AcqCompleted", "unregister tvkctrl DACs set"}));
    EXPECT_EQ(set.find(1), record);
    set.closeAfterWindows();
    EXPECT_EQ(set.find(1), nullptr);
}

// Removing a record waits for the handlers on it, not for those on other records; a removal meant for
// another record leaves it.
TEST_F(FrameConsumersTest, RemoveWaitsForHandlersOfItsRecord)
{
    const auto first = set.add(1, std::make_shared<Record>());
    const auto second = set.add(2, std::make_shared<Record>());
    BlockedHandler onSecond(set, 2, *second);
    set.remove(1); // returns although a handler runs on device 2
    EXPECT_EQ(set.find(1), nullptr);

    set.remove(2, first.get());
    EXPECT_EQ(set.find(2), second) << "removed for another record";
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        set.remove(2, second.get());
        removed = true;
    });
    EXPECT_TRUE(ombrel_test::waitUntil([&] { return set.find(2) == nullptr; }));
    EXPECT_FALSE(removed) << "returned while a handler ran on the record";
    second->release = true;
    remover.join();
    EXPECT_TRUE(removed);
}

TEST_F(FrameConsumersTest, RefreshGateLetsOneRequestWait)
{
    RefreshGate gate;
    EXPECT_TRUE(gate.request());
    EXPECT_FALSE(gate.request()) << "a second refresh posted while one waits";
    gate.taken();
    EXPECT_TRUE(gate.request()) << "a change after the refresh started is lost";
}

// A frame is closed once: when the slot is handed out again, when another frame replaces it or when its
// owner goes; never after it was released or moved on.
TEST_F(FrameConsumersTest, OwnedFrameClosesEachFrameOnce)
{
    {
        OwnedFrame frame(&mgr, 7);
        *frame.receive() = 8; // closes 7
        OwnedFrame moved(std::move(frame));
        EXPECT_EQ(frame.id(), 0u);
        frame.reset(9);
        EXPECT_EQ(frame.release(), 9u);
        moved = OwnedFrame(&mgr, 10); // closes 8
        EXPECT_EQ(moved.id(), 10u);
    } // closes 10
    EXPECT_EQ(g_calls, (std::vector<std::string>{"close 7", "close 8", "close 10"}));
}
