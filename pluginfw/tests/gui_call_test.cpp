// Waiting for a job on the GUI thread (gui_call.h): a job either runs with its caller waiting for its end, or
// never runs. Guards against a caller that gives up on a job the GUI thread has already started, and against
// a job given up by its caller that runs later all the same.
#include "gui_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using ombrel_test::kWaitLimit;
using ombrel_test::waitUntil;

// What the stand-in GUI thread does with queued work.
enum class Queue {
    Runs,  // runs it in order
    Held,  // runs nothing until released
    Drops, // destroys it unrun, as Qt does with work whose receiver has gone
};

class FakeGuiThread {
public:
    explicit FakeGuiThread(Queue mode) : mode_(mode), thread_([this] { loop(); }) {}
    ~FakeGuiThread()
    {
        {
            std::lock_guard l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> work)
    {
        {
            std::lock_guard l(m_);
            queue_.push_back(std::move(work));
            ++posted_;
        }
        cv_.notify_all();
    }
    void release()
    {
        {
            std::lock_guard l(m_);
            mode_ = Queue::Runs;
        }
        cv_.notify_all();
    }
    // Whether everything queued so far has been taken.
    bool drained()
    {
        std::lock_guard l(m_);
        return queue_.empty() && !busy_;
    }
    int posted()
    {
        std::lock_guard l(m_);
        return posted_;
    }

private:
    void loop()
    {
        std::unique_lock l(m_);
        for (;;) {
            cv_.wait(l, [&] { return stop_ || (mode_ != Queue::Held && !queue_.empty()); });
            if (queue_.empty() || (stop_ && mode_ == Queue::Held))
                return;
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            const bool run = mode_ == Queue::Runs;
            busy_ = true;
            l.unlock();
            if (run)
                work();
            work = nullptr;
            l.lock();
            busy_ = false;
        }
    }

    std::mutex m_; // guards queue_, mode_, stop_, busy_ and posted_
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    Queue mode_;
    bool stop_ = false;
    bool busy_ = false; // a work item has been taken and not yet finished
    int posted_ = 0;
    std::thread thread_;
};

enum class Job {
    Quick,          // returns kResult at once
    OutlastsBound,  // returns kResult only once the caller's bound has long passed
    Throws,         // throws std::runtime_error
};

constexpr int kResult = 7;
constexpr int kAbandoned = -99;

TEST(GuiCall, AJobRunsWithItsCallerWaitingOrNeverRuns)
{
    struct Case {
        const char* name;
        Queue queue;
        Job job;
        bool callerOnGuiThread;
        std::chrono::milliseconds bound;
        int expected; // the caller's result (0 when it gets the job's exception instead)
        bool runs;    // whether the job ever runs, the GUI thread released afterwards
    };
    const Case cases[] = {
        {"started in time: its result", Queue::Runs, Job::Quick, false, kWaitLimit, kResult, true},
        {"not started within the bound: abandoned, never run once the GUI thread goes on", Queue::Held, Job::Quick,
         false, 20ms, kAbandoned, false},
        {"started, then slower than the bound: waited for to its end", Queue::Runs, Job::OutlastsBound, false, 20ms,
         kResult, true},
        // A wait of twice the test's limit would show as a failed waitUntil below.
        {"dropped by the queue: abandoned at once, not after the bound", Queue::Drops, Job::Quick, false,
         2 * kWaitLimit, kAbandoned, false},
        {"called on the GUI thread: run at once, nothing queued", Queue::Held, Job::Quick, true, 0ms, kResult, true},
        {"throwing on the GUI thread: the exception reaches the caller", Queue::Runs, Job::Throws, false, kWaitLimit,
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGuiThread gui(c.queue);
        std::atomic<int> runs{0};
        std::atomic<bool> gateOpen{c.job != Job::OutlastsBound};
        std::atomic<bool> returned{false};
        std::atomic<bool> threw{false};
        int result = 0; // stays 0 when the call throws

        const GuiDispatch dispatch{[&] { return c.callerOnGuiThread; },
                                   [&](std::function<void()> work) { gui.post(std::move(work)); }};
        const auto job = [&]() -> int {
            ++runs;
            waitUntil([&] { return gateOpen.load(); });
            if (c.job == Job::Throws)
                throw std::runtime_error("the job failed");
            return kResult;
        };
        std::thread caller([&] {
            try {
                result = callAndWait(dispatch, job, c.bound, kAbandoned);
            } catch (const std::runtime_error&) {
                threw = true;
            }
            returned = true;
        });

        if (c.job == Job::OutlastsBound) {
            ASSERT_TRUE(waitUntil([&] { return runs.load() == 1; }));
            const auto startedAt = std::chrono::steady_clock::now();
            waitUntil([&] { return std::chrono::steady_clock::now() > startedAt + 5 * c.bound; });
            EXPECT_FALSE(returned) << "the caller gave up on a job the GUI thread had started";
            gateOpen = true;
        }
        EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
        caller.join();

        EXPECT_EQ(threw, c.job == Job::Throws);
        EXPECT_EQ(result, c.expected);
        gui.release();
        ASSERT_TRUE(waitUntil([&] { return gui.drained(); }));
        EXPECT_EQ(runs, c.runs ? 1 : 0);
        EXPECT_EQ(gui.posted(), c.callerOnGuiThread ? 0 : 1);
    }
}

TEST(GuiCall, WithoutBoundAJobHeldLongIsStillRunAndWaitedFor)
{
    FakeGuiThread gui(Queue::Held);
    std::atomic<bool> returned{false};
    int result = 0;
    const GuiDispatch dispatch{[] { return false; }, [&](std::function<void()> work) { gui.post(std::move(work)); }};
    std::thread caller([&] {
        result = callAndWait(dispatch, [] { return kResult; }, kGuiNoBound, kAbandoned);
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return gui.posted() == 1; }));
    // Far beyond any bound a bounded call uses in these tests.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned) << "an unbounded call gave up before the GUI thread took it";
    gui.release();
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_EQ(result, kResult);
}

} // namespace
