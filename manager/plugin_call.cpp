#include "plugin_call.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <string>

#include "platform/fault.h"

namespace {

constexpr auto kThrottle = std::chrono::seconds(10);

// When the last throttled report opened its window (steady clock ticks; 0: never).
std::atomic<std::chrono::steady_clock::rep> lastThrottledWindow{0};

// Whether a report may open its window now.
bool windowAllowed(ReportWindow window)
{
    if (window == ReportWindow::Always)
        return true;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = lastThrottledWindow.load();
    const auto gap = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kThrottle).count();
    return (last == 0 || now - last >= gap) && lastThrottledWindow.compare_exchange_strong(last, now);
}

std::string describeCurrentException(const char* what)
{
    try {
        throw;
    } catch (const plat::Win32Exception& e) {
        const char* module = *e.module() ? e.module() : "(unknown module)";
        return std::string("Unhandled exception occurred in ") + what + " in module:\n" + module + "\n" + e.what() +
               "\nConsider restarting program.";
    } catch (const std::exception& e) {
        return std::string("Unhandled exception occurred in ") + what + ":\n" + e.what() +
               "\nConsider restarting program.";
    } catch (...) {
        return std::string("Unknown exception occurred in ") + what + ", consider restarting program.";
    }
}

} // namespace

void reportPluginException(Log& log, const char* what, ReportWindow window) noexcept
{
    std::string text;
    try {
        text = describeCurrentException(what ? what : "plugin code");
    } catch (...) {
        text.clear(); // no memory for the text: the entry says what it can
    }
    try {
        log.logMsg("tvkmgr", "%s", windowAllowed(window) ? MGRLOG_MSGWINDOW : 0,
                   text.empty() ? "Unhandled exception occurred in plugin code." : text.c_str());
    } catch (...) {
        // The report itself failed (no memory left): nothing more can be said.
    }
}
