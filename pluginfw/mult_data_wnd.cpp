/*
 * Gives each device's data object its window behaviour: construction builds the caption and
 * registers the menu item, then autostart, prepareExit and onDevChanged drive the inherited
 * window. PluginCallContext lazily makes the QObject that queued calls go to.
 */
#include "mult_data_wnd.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/ini.h"

MultDataWndCore::MultDataWndCore(int devId, const char* toolName, MenuItemCallback menuCallback)
    : MultDataBase(devId), PluginWindowHolder(toolName ? toolName : ""), menuCallback_(menuCallback)
{
    setTitle();
    addMenuItem();
}

MultDataWndCore::~MultDataWndCore() = default;

void MultDataWndCore::autostart()
{
    // A window that opens by itself comes back in the state it was closed in, minimised included.
    if (plat::getProfileInt(toolName().c_str(), "Autostart", 0, loadIniFile.c_str()) != 0)
        showWindow(SW_SHOW);
}

void MultDataWndCore::prepareExit()
{
    CritSecGuard guard(lock);
    // Set before the close, so keepOnClose stays false for every later close too.
    exiting = true;
    closeWindow(true);
}

void MultDataWndCore::onDevChanged()
{
    CritSecGuard guard(lock);
    updateIniFile();
    // Runs after updateIniFile and before deviceChanged, so the reopened window reads the new file
    // while saveIniFile still names the old one.
    setTitle();
    if (CPluginDlg* w = window())
        w->deviceChanged();
}

int MultDataWndCore::addMenuItem()
{
    const _MgrFuncTable* table = pluginTable();
    if (!table || !table->mgrAddTvkMenuItem)
        return -1;
    // The device id travels as user data through intptr_t, so onMenuItem gets it back.
    return table->mgrAddTvkMenuItem(devId, moduleName.c_str(), toolName().c_str(), nullptr, menuCallback_,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(devId)), &menuItemId, 0);
}

void MultDataWndCore::setTitle()
{
    setWindowTitle(deviceWindowTitle(toolName(), devId, *this, devInfoRead()));
}

PluginCallContext::PluginCallContext() = default;
PluginCallContext::~PluginCallContext() = default;

QObject* PluginCallContext::context()
{
    if (!context_) {
        context_ = std::make_unique<QObject>();
        if (QCoreApplication* app = QCoreApplication::instance())
            if (context_->thread() != app->thread())
                context_->moveToThread(app->thread());
    }
    return context_.get();
}
