// The plug-in's devices: one record per device with its "Tarvik Control" menu item, title and ini file,
// the control windows opened from the item or at "Start", and the device events that reach them.
// Events may arrive in any thread: they reach the records through the plug-in's DeviceConsumers (the frame
// events reach a window's worker inside DeviceConsumers::run); windows are touched on the GUI thread only
// (work for them is queued there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pluginfw/frame_consumers.h"
#include "tvk_mgr.h"

class CTvkCtrlUIDialog;
struct ControlDevice;

// The records of the devices and the plug-in's subscriptions, from the init to "Exit" (after
// resetControlWindows, a new set). The entry subscribes through it and runs its exit steps around
// closeControlWindows.
std::shared_ptr<DeviceConsumers<ControlDevice>> controlDevices();

// Creates the records and menu items of the devices known now: 0, or 1 when a record cannot be made.
int initControlWindows(const _MgrFuncTable* mgr);

// The event callbacks, subscribed by the entry.
void ctrlOnStart(intptr_t);
void ctrlOnInfoMsg(intptr_t dev);
void ctrlOnAcqStarted(intptr_t dev);
void ctrlOnAcqCompleted(intptr_t dev);
void ctrlOnTvkDevChanged(intptr_t dev);
void ctrlOnTvkDevNew(intptr_t dev);

// The error callback of the control windows' previews: the preview's last error goes to the message list of
// the window that owns the preview. Any thread (the text is read at once, the list is filled on the GUI thread).
void ctrlOnPreviewError(uint32_t previewId);

// Opens (or focuses) the control window of a device; the menu item's action.
void openControlWindow(int devIndex);
// The open window of a device, or null. GUI thread.
CTvkCtrlUIDialog* controlWindow(int devIndex);
// The device's ini file ("<configs>/TvkCtrlUI_<chip-board id>.ini"); empty for an unknown device.
std::string controlIniPath(int devIndex);
// The windows' part of "Exit", between the two exit steps: every control window is deleted (it aborts and
// waits for its worker, saves, destroys its preview), then the work still queued for the windows. GUI thread.
void closeControlWindows();
// Forgets every record and window as "Exit" does, and starts a new set of records (tests).
void resetControlWindows();
