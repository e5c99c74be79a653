// Running a job on the GUI thread and waiting for its result, without Qt: the GUI side comes in as a
// GuiDispatch, so that window-free code (and its tests, in the builds without Qt) waits by the same rule as
// the windows (plugin_window.h wraps it for Qt).
//
// The rule: the job is posted to the GUI thread. If the GUI thread has not started it within startBound,
// it is abandoned: it will never run, and the caller gets abandonedResult. Once the GUI thread has started
// it, the caller waits for its end, however long it takes, and gets its result (or its exception). So a job
// either runs with its caller waiting for it, or never runs: no call outlives its caller's wait.
// A job the queue destroys without running it (its receiver gone) is abandoned at once.
// kGuiNoBound waits for the start without bound: for the one call that must not be given up, a plug-in's
// Exit, after which the manager unloads the plug-in, so that its windows must be gone first.
#pragma once

#include <chrono>
#include <functional>

// How work reaches the GUI thread.
struct GuiDispatch {
    std::function<bool()> onGuiThread;
    std::function<void(std::function<void()>)> post; // queues, never runs the work in the caller
};

// The start bound of the calls that have none of their own: far beyond the time a GUI thread that is not
// blocked takes to reach queued work, so that only a hung or long-blocked GUI thread makes a call fail.
inline constexpr std::chrono::milliseconds kGuiStartBound{10000};
inline constexpr std::chrono::milliseconds kGuiNoBound = std::chrono::milliseconds::max();

// Runs fn on the GUI thread by the rule above and gives its result; on the GUI thread itself runs it at
// once. abandonedResult too when dispatch lacks either function. The caller must not hold anything that the
// GUI thread needs before it reaches the job: it would wait out the bound.
int callAndWait(const GuiDispatch& dispatch, std::function<int()> fn, std::chrono::milliseconds startBound,
                int abandonedResult);
