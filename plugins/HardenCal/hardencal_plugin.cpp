// The plug-in HardenCal.so: one calibration context per device, bound at start with the device's default
// profile; the six registered functions; the tool window "Beam hardening" of each device on the
// multi-device skeleton (menu item under the device, caption, placement, closed before "Exit" returns).
// At "Exit", once the windows are closed, every calibration changed since it was last loaded or saved goes
// to its device's default profile, so that the next start has it again.
#include <memory>

#include "calib_host.h"
#include "hardencal_dlg.h"
#include "pluginfw/file_dialogs.h"
#include "pluginfw/mult_data_wnd.h"
#include "pluginfw/plugin_entry.h"
#include "uikit/message_box.h"

namespace {

class HardenCalData : public MultDataBaseWnd<CHardenCalDlg> {
public:
    using MultDataBaseWnd::MultDataBaseWnd;
};

MultDataPluginMgr<HardenCalData> gTool;
// Lives until the module goes: registered functions may still run on other threads while "Exit" closes
// the windows, so the contexts outlast them.
std::unique_ptr<hcal::CalibHost> gHost;

} // namespace

extern "C" TVK_EXPORT int InitTvkPlugin(const _MgrFuncTable* table)
{
    return initTvkPlugin(table, [](const _MgrFuncTable* t) {
        gHost = std::make_unique<hcal::CalibHost>(t);
        gHost->createContexts();
        if (const int r = gHost->registerFunctions(); r != 0) {
            gHost.reset();
            return r;
        }
        setHardenCalHost(gHost.get());
        // At "Exit" the changed calibrations are saved and the registered functions go, once the windows
        // are closed.
        gTool.setExitSteps({}, [] {
            if (!gHost)
                return;
            for (const int devId : gHost->devices())
                saveChangedCalibration(*gHost, devId, nullptr);
            gHost->unregisterFunctions();
        });
        return gTool.init(t);
    });
}

// For the tests: this module's own message-box handler and file picker (each module keeps its own); null
// restores the box and the file dialog.
extern "C" TVK_EXPORT void hardencalSetMessageBoxHandler(const MessageBoxHandler* handler)
{
    setMessageBoxHandler(handler ? *handler : MessageBoxHandler());
}

extern "C" TVK_EXPORT void hardencalSetFilePicker(const FilePicker* picker)
{
    setFilePicker(picker ? *picker : FilePicker());
}
