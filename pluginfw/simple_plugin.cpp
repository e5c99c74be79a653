/*
 * Carries out the single-window skeleton's core. The constructor ties the holder to its tool and
 * to an address inside this module. initCore finds the settings file through the manager table and
 * registers the Start, Exit and menu handlers. autostart reads the tool's Autostart key from that
 * file, so initCore must run first to fill iniFile.
 */
#include "simple_plugin.h"

#include "platform/ini.h"
#include "plugin_files.h"

namespace {
const char kModuleAnchor = 0; // an address inside the plug-in's module
}

SimplePluginCore::SimplePluginCore(const char* toolTitle)
    : PluginWindowHolder(toolTitle ? toolTitle : ""), module(&kModuleAnchor)
{
    setWindowTitle(toolName()); // the window's caption names its tool
}

SimplePluginCore::~SimplePluginCore() = default;

int SimplePluginCore::initCore(const _MgrFuncTable* table, EventCallback onStart, EventCallback onExit,
                               MenuItemCallback onMenu, TvkMsgHandler msgHandler)
{
    setPluginTable(table);
    calls_.context();
    char folder[MGR_PATH_SIZE] = {};
    // Without this table entry, folder stays zero-filled and iniFile starts empty.
    if (table->mgrGetConfigsDir)
        table->mgrGetConfigsDir(folder);
    // The bare folder remains iniFile when the module name is empty or buildIniPath returns
    // non-zero.
    iniFile = folder;
    pluginName = moduleBaseNameOf(module);
    char path[kPluginPathSize];
    if (!pluginName.empty() && buildIniPath(folder, path, module, nullptr) == 0)
        iniFile = path;
    table->mgrRegisterCallback("tvkmgr", "Start", onStart);
    table->mgrRegisterCallback("tvkmgr", "Exit", onExit);
    table->mgrAddMsgHandler(msgHandler);
    table->mgrAddMenuItem(pluginName.c_str(), toolName().c_str(), "Utilities", onMenu, nullptr, &menuItemId, 0);
    return 0;
}

bool SimplePluginCore::autostartSet() const
{
    // A missing key reads as 0, so autostart stays off.
    return plat::getProfileInt(toolName().c_str(), "Autostart", 0, iniFile.c_str()) != 0;
}

void SimplePluginCore::autostart()
{
    if (autostartSet())
        showWindow(SW_SHOW); // in the state it was closed in, as a window that opens by itself
}
