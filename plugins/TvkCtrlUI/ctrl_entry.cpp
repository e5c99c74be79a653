#include "ctrl_entry.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPointer>

#include "ctrl_settings.h"
#include "ctrl_window.h"
#include "prev_wnd_funcs.h"
#include "pluginfw/plugin_files.h"
#include "pluginfw/plugin_window.h"
#include "uikit/message_box.h"

// One device's record: its menu item, title and ini name, and the worker of its open control window.
struct ControlDevice {
    struct Names {
        std::string title;
        std::string chipboardId;
    };
    explicit ControlDevice(Names n) : names_(std::move(n)) {}

    Names names() const { std::lock_guard l(m_); return names_; }
    void rename(Names n) { std::lock_guard l(m_); names_ = std::move(n); }
    void setMenuItem(int id) { std::lock_guard l(m_); menuItemId_ = id; }
    std::shared_ptr<AcqControl> worker() const { std::lock_guard l(m_); return worker_; }
    void setWorker(std::shared_ptr<AcqControl> w) { std::lock_guard l(m_); worker_ = std::move(w); }

private:
    // Guards the fields below (an event renames the device on its thread); nothing is called while it is held.
    mutable std::mutex m_;
    Names names_;
    int menuItemId_ = 0;
    std::shared_ptr<AcqControl> worker_; // of the open window, for the frame events
};

namespace {

using Devices = DeviceConsumers<ControlDevice>;

struct CtrlPlugin {
    const _MgrFuncTable* mgr = nullptr;
    // The current set: "Exit" closes it for good; resetControlWindows puts a new one in its place while a
    // handler of the closed one may still hold that.
    std::atomic<std::shared_ptr<Devices>> devices{std::make_shared<Devices>()};
    std::map<int, QPointer<CTvkCtrlUIDialog>> windows; // the control windows by device; GUI thread only
    QObject* gui = nullptr; // receiver of work queued for the GUI thread
};

CtrlPlugin& plugin()
{
    static CtrlPlugin p;
    return p;
}

QObject* guiContext()
{
    CtrlPlugin& p = plugin();
    if (!p.gui && qApp && isGuiThread()) {
        p.gui = new QObject;
        p.gui->moveToThread(qApp->thread());
    }
    return p.gui;
}

void menuCallback(void* userData) { openControlWindow(int(reinterpret_cast<intptr_t>(userData))); }

// Title and chip-board id of a device, read from it.
ControlDevice::Names readDevice(const _MgrFuncTable* mgr, int dev)
{
    char board[64] = {}, iface[64] = {};
    mgr->tvkCtrlGetTarvikInfo(unsigned(dev), nullptr, nullptr, board, iface);
    board[63] = iface[63] = 0;
    return {"Tarvik " + std::to_string(dev) + " UI (" + iface + " " + board + ")", board};
}

int addDevice(int dev)
{
    CtrlPlugin& p = plugin();
    ControlDevice::Names names = readDevice(p.mgr, dev);
    bool added = false;
    const auto d = controlDevices()->findOrAdd(unsigned(dev), [&] {
        added = true;
        return std::make_shared<ControlDevice>(names);
    });
    if (!added) { // announced again: the same device slot, renewed in place
        d->rename(std::move(names));
        return 0;
    }
    int itemId = 0;
    p.mgr->mgrAddTvkMenuItem(dev, "tvkctrlui", "Tarvik Control", nullptr, menuCallback,
                             reinterpret_cast<void*>(intptr_t(dev)), &itemId, 0);
    d->setMenuItem(itemId);
    return 0;
}

// The devices that have a record, in the manager's order (the set keeps no list of its own).
std::vector<int> recordedDevices()
{
    CtrlPlugin& p = plugin();
    const auto devices = controlDevices();
    std::vector<int> devs;
    unsigned id = 0;
    if (!p.mgr || p.mgr->tvkCtrlGetFirstTvk(&id, nullptr) != 0)
        return devs;
    do {
        if (devices->find(id))
            devs.push_back(int(id));
    } while (p.mgr->tvkCtrlGetNextTvk(&id) == 0);
    return devs;
}

} // namespace

std::shared_ptr<Devices> controlDevices() { return plugin().devices.load(); }

int initControlWindows(const _MgrFuncTable* mgr)
{
    CtrlPlugin& p = plugin();
    p.mgr = mgr;
    guiContext();
    unsigned id = 0;
    if (mgr->tvkCtrlGetFirstTvk(&id, nullptr) != 0)
        return 0;
    do {
        if (addDevice(int(id)) != 0)
            return 1;
    } while (mgr->tvkCtrlGetNextTvk(&id) == 0);
    return 0;
}

std::string controlIniPath(int dev)
{
    CtrlPlugin& p = plugin();
    const auto d = dev < 0 ? nullptr : controlDevices()->find(unsigned(dev));
    if (!d)
        return {};
    const std::string board = d->names().chipboardId;
    char configs[MGR_PATH_SIZE] = {};
    p.mgr->mgrGetConfigsDir(configs);
    char path[kPluginPathSize] = {};
    buildIniPath(configs, path, reinterpret_cast<const void*>(&controlIniPath), board.c_str());
    return path;
}

CTvkCtrlUIDialog* controlWindow(int dev)
{
    const auto& windows = plugin().windows;
    const auto it = windows.find(dev);
    return it == windows.end() ? nullptr : it->second.data();
}

void openControlWindow(int dev)
{
    CtrlPlugin& p = plugin();
    const auto devices = controlDevices();
    const auto d = dev < 0 ? nullptr : devices->find(unsigned(dev));
    if (!d || devices->closed())
        return;
    if (CTvkCtrlUIDialog* w = controlWindow(dev)) {
        // Out of the task bar when it was minimised, to the front, with the focus.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        bringToFront(w);
        return;
    }
    const std::string title = d->names().title;
    const std::string ini = controlIniPath(dev);
    auto* w = new CTvkCtrlUIDialog(p.mgr, dev, title, ini);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->init();
    p.windows[dev] = w;
    d->setWorker(w->worker());
    QObject::connect(w, &QObject::destroyed, guiContext(), [d] { d->setWorker(nullptr); });
    w->showPlaced();
}

void ctrlOnStart(intptr_t)
{
    for (int dev : recordedDevices())
        if (readAutostart(controlIniPath(dev)) != 0)
            openControlWindow(dev);
}

void closeControlWindows()
{
    CtrlPlugin& p = plugin();
    for (auto& [dev, w] : std::exchange(p.windows, {}))
        delete w.data(); // aborts and waits for its worker, saves, destroys its preview
    // Work still queued for the windows goes with its receiver: nothing of this library runs after "Exit".
    delete p.gui;
    p.gui = nullptr;
}

void resetControlWindows()
{
    const auto devices = controlDevices();
    devices->closeBeforeWindows();
    closeControlWindows();
    devices->closeAfterWindows();
    plugin().devices.store(std::make_shared<Devices>());
}

void ctrlOnInfoMsg(intptr_t arg)
{
    CtrlPlugin& p = plugin();
    if (controlDevices()->closed() || !p.mgr)
        return;
    const int dev = int(arg);
    int code = 0;
    const char* text = nullptr;
    if (p.mgr->tvkCtrlGetInfoMsg(dev, &code, &text) != 0)
        return;
    // The library's text is shared by later messages: the window gets a copy.
    const QString copy = QString::fromUtf8(text ? text : "").left(4096);
    if (dev == -1) {
        if (code != 0)
            runOnGuiThread(guiContext(), [copy] {
                messageBox(nullptr, copy, QStringLiteral("TvkCtrl UI message"), MSGBOX_OK | MSGBOX_ICONINFORMATION);
            });
        return;
    }
    runOnGuiThread(guiContext(), [dev, copy] {
        if (CTvkCtrlUIDialog* w = controlWindow(dev))
            w->addMessage(copy);
    });
}

void ctrlOnPreviewError(uint32_t previewId)
{
    char text[kPrevLastErrSize] = {};
    const _FuncSlot in[] = {tvkSlotUint(previewId)};
    void* out[] = {text};
    if (PrevWndGetLastErr(nullptr, in, out) != 0)
        return;
    text[kPrevLastErrSize - 1] = 0;
    const QString copy = QString::fromUtf8(text);
    runOnGuiThread(guiContext(), [previewId, copy] {
        const auto windows = plugin().windows; // a copy: a message may run events
        for (const auto& [dev, w] : windows)
            if (w && w->previewId() == previewId)
                w->addMessage(copy);
    });
}

void ctrlOnAcqStarted(intptr_t dev)
{
    controlDevices()->run(dev, [](ControlDevice& d) {
        if (const auto worker = d.worker())
            worker->noteFrameStarted();
    });
}

void ctrlOnAcqCompleted(intptr_t dev)
{
    controlDevices()->run(dev, [](ControlDevice& d) {
        if (const auto worker = d.worker())
            worker->noteFrameCompleted();
    });
}

void ctrlOnTvkDevChanged(intptr_t arg)
{
    CtrlPlugin& p = plugin();
    const auto devices = controlDevices();
    const int dev = int(arg);
    if (dev < 0 || devices->closed() || !devices->find(unsigned(dev)))
        return;
    // Read with no record in use: the device may be busy for a while.
    ControlDevice::Names names = readDevice(p.mgr, dev);
    const std::string title = names.title;
    if (!devices->run(arg, [&](ControlDevice& d) { d.rename(std::move(names)); }))
        return;
    runOnGuiThread(guiContext(), [dev, title] {
        if (CTvkCtrlUIDialog* w = controlWindow(dev))
            w->renewCaptions(title);
    });
}

void ctrlOnTvkDevNew(intptr_t dev)
{
    if (controlDevices()->closed())
        return;
    addDevice(int(dev));
}
