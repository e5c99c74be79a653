// The plug-in Clusterer.so: one "Cluster analysis" window per device, and the analysis of every frame a
// device completes. The "AcqCompleted" handler runs in the thread that raised the event and never waits
// for the GUI thread: it analyses the device's current frame there, and an open window gets a queued
// refresh (at most one waiting at a time) that reads copies. At "Exit" the handler is unsubscribed and
// the running ones are waited for before the windows go, and the records after them.
#include <memory>

#include "clusterer_data.h"
#include "pluginfw/plugin_entry.h"
#include "pluginfw/plugin_table.h"
#include "uikit/message_box.h"

namespace {

constexpr const char* kPluginName = "clusterer";

MultDataPluginMgr<ClusterData> gClusterer;
PluginCallContext gCalls; // receiver of the refreshes queued from the acquisition threads
// The devices' analyses as the handlers of other threads use them; a data object adds its own and removes
// it when it goes. Made by the entry (afresh at each start of the module) before any handler is subscribed.
std::unique_ptr<DeviceConsumers<ClusterDevice>> gDevices;

void logText(const std::string& text)
{
    const _MgrFuncTable* t = pluginTable();
    if (t && t->mgrLogMsg)
        t->mgrLogMsg(kPluginName, "%s", 0, text.c_str());
}

void onAcqCompleted(intptr_t devId)
{
    gDevices->run(devId, [devId](ClusterDevice& device) {
        if (device.analysis.processAcquiredFrame() != 0 || !device.analysis.display())
            return;
        if (!device.refresh.request())
            return; // the waiting refresh will read this frame too
        runOnGuiThread(gCalls.context(), [device = device.shared_from_this(), devId] {
            device->refresh.taken();
            ClusterData* d = findClusterData(static_cast<int>(devId));
            if (d && d->device == device)
                if (CClusterDlg* w = d->dlg())
                    w->refresh();
        });
    });
}

} // namespace

ClusterData::ClusterData(int devId)
    : MultDataBaseWnd(devId), device(std::make_shared<ClusterDevice>(pluginTable(), devId, &logText)),
      analysis(&device->analysis)
{
    analysis->setErrorBox([](const std::string& text) {
        // From another thread the box is queued to the GUI thread, and the writer goes on.
        messageBox(nullptr, QString::fromStdString(text), QString::fromLatin1(CClusterDlg::kToolName),
                   MSGBOX_ICONERROR);
    });
    loadFromIni();
    gDevices->add(static_cast<unsigned>(devId), device);
}

ClusterData::~ClusterData() { gDevices->remove(static_cast<unsigned>(devId), device.get()); }

ClusterData* findClusterData(int devId) { return gClusterer.find(devId); }

extern "C" TVK_EXPORT int InitTvkPlugin(const _MgrFuncTable* table)
{
    return initTvkPlugin(table, [](const _MgrFuncTable* t) {
        gCalls.context();
        gDevices = std::make_unique<DeviceConsumers<ClusterDevice>>();
        gClusterer.setExitSteps([] { gDevices->closeBeforeWindows(); }, [] { gDevices->closeAfterWindows(); });
        if (const int rc = gClusterer.init(t); rc != 0)
            return rc;
        gDevices->subscribe(t, "tvkctrl", "AcqCompleted", &onAcqCompleted);
        return 0;
    });
}

// For the tests: this module's own message-box handler (each module keeps its own), and the analysis of a
// device (null when the device has none).
extern "C" TVK_EXPORT void clustererSetMessageBoxHandler(const MessageBoxHandler* handler)
{
    setMessageBoxHandler(handler ? *handler : MessageBoxHandler());
}

extern "C" TVK_EXPORT ClustAnalData* clustererAnalysis(int devId)
{
    const std::shared_ptr<ClusterDevice> device = gDevices ? gDevices->find(static_cast<unsigned>(devId)) : nullptr;
    return device ? &device->analysis : nullptr;
}
