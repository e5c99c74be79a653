// The beam-hardening tool window of one device on the multi-device plug-in skeleton: the window holds the
// device's HardenCalPanel, the skeleton gives it its menu item "Beam hardening", its caption and its
// remembered placement. The thickness unit the user chose is kept in the device's settings file; a
// calibration changed since it was last loaded or saved goes to the device's default profile when the
// user closes the window (and at "Exit", by the plug-in). GUI thread only.
#pragma once

#include "calib_host.h"
#include "pluginfw/plugin_dlg.h"

class HardenCalPanel;
class MultDataBase;
class QWidget;

class CHardenCalDlg : public CPluginDlg {
    Q_OBJECT
public:
    static constexpr const char* kToolName = "Beam hardening";
    // The settings-file key of the thickness unit, in the section of the tool name.
    static constexpr const char* kUnitKey = "Thickness unit";

    explicit CHardenCalDlg(int devId);
    ~CHardenCalDlg() override;

    // Builds the panel on the device's calibration context; false when the device has none.
    bool Create() override;

    // The window's contents (null before Create).
    HardenCalPanel* panel() const { return panel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void OnClose() override;

private:
    // The skeleton's per-device part that owns this window, with its settings file.
    MultDataBase* settings() const;
    void saveUnit(const QString& unit);

    int devId_;
    HardenCalPanel* panel_ = nullptr;
};

// The calibration host whose contexts the windows show; the plug-in sets it before any window is made.
hcal::CalibHost* hardenCalHost();
void setHardenCalHost(hcal::CalibHost* host);

// The device's calibration saved to its default profile when it changed since it was last loaded or
// saved. A failure is in the log (file and reason) and shown in a box over parent; false then.
bool saveChangedCalibration(hcal::CalibHost& host, int devId, QWidget* parent);
