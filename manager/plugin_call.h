// Calls into plug-in code: no exception leaves it. One that comes out is reported as the loader reports
// what escapes an event handler: logged under "tvkmgr" with the module that faulted (for a hardware
// fault) and shown in a message window, which the user interface opens on the GUI thread (queued there
// from another thread). The call then gives its failure result and the program goes on.
#pragma once

#include <type_traits>

#include "mgr_log.h"

// When a report opens its message window.
enum class ReportWindow {
    Always,
    // Code that runs for every event of the GUI thread (message handlers): one that fails on every event
    // would fail again on the events of each new window, so a window opens at most every few seconds
    // (each failure is still logged).
    Throttled,
};

// Logs the exception being handled (call it inside a catch block); what names the plug-in code that
// was called ("menu command Probe|Crash"). Never throws.
void reportPluginException(Log& log, const char* what, ReportWindow window = ReportWindow::Always) noexcept;

template <class Fn>
auto guardedPluginCall(Log& log, const char* what, int failResult, Fn&& fn,
                       ReportWindow window = ReportWindow::Always) -> decltype(fn())
{
    try {
        return fn();
    } catch (...) {
        reportPluginException(log, what, window);
    }
    if constexpr (!std::is_void_v<decltype(fn())>)
        return failResult;
}
