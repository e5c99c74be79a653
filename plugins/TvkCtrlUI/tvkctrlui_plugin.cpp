// Entry of the device-control UI plug-in: the device control windows, the preview windows, their eleven
// functions and the events that drive them. Its "Exit" runs the two exit steps of the control records
// around the closing of the windows and previews.
#include <cstdint>

#include <QCoreApplication>
#include <QEvent>

#include "ctrl_entry.h"
#include "pluginfw/plugin_entry.h"
#include "prev_window.h"
#include "tvk_export.h"
#include "tvk_mgr.h"
#include "uikit/message_box.h"

namespace {

void onExit(intptr_t)
{
    const auto devices = controlDevices();
    devices->closeBeforeWindows();
    closeControlWindows();
    prevWndService().destroyAllPreviews();
    // Windows of this library are gone before the manager unloads it after "Exit": the work queued to close
    // them runs now, then the deletions it asked for, before the loop would reach them.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    devices->closeAfterWindows();
}
void onAcqCompleted(intptr_t dev)
{
    ctrlOnAcqCompleted(dev);
    prevWndService().autoUpdateDevicePreviews(int(dev));
}
void onDevChanged(intptr_t dev)
{
    ctrlOnTvkDevChanged(dev);
    prevWndService().rebindDevicePreviews(int(dev));
}
void onPixCfg(intptr_t dev) { prevWndService().pixCfgChangedPreviews(int(dev)); }

int init(const _MgrFuncTable* table)
{
    installPreviewWindows(table);
    const auto devices = controlDevices();
    devices->subscribe(table, "tvkmgr", "Exit", onExit);
    devices->subscribe(table, "tvkmgr", "Start", ctrlOnStart);
    devices->subscribe(table, "tvkctrl", "InfoMsg", ctrlOnInfoMsg);
    devices->subscribe(table, "tvkctrl", "AcqStarted", ctrlOnAcqStarted);
    devices->subscribe(table, "tvkctrl", "AcqCompleted", onAcqCompleted);
    devices->subscribe(table, "tvkctrl", "TvkDevChanged", onDevChanged);
    devices->subscribe(table, "tvkctrl", "TvkDevNew", ctrlOnTvkDevNew);
    devices->subscribe(table, "tvkctrl", "PixCfg", onPixCfg);
    registerPrevWndFunctions(table);
    return initControlWindows(table);
}

} // namespace

TVK_EXTERN_C TVK_EXPORT int InitTvkPlugin(const _MgrFuncTable* table)
{
    return initTvkPlugin(table, init);
}

// Lets a test answer the plug-in's own message boxes (its copy of the toolkit).
TVK_EXTERN_C TVK_EXPORT void tvkctrluiSetMessageBoxHandler(const MessageBoxHandler* handler)
{
    setMessageBoxHandler(handler ? *handler : MessageBoxHandler());
}
