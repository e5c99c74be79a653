// The beam-hardening tool window.
#include "hardencal_dlg.h"

#include <string>

#include <QVBoxLayout>

#include "hardencal_panel.h"
#include "platform/ini.h"
#include "pluginfw/mult_data.h"
#include "uikit/message_box.h"

namespace {

// Null until setHardenCalHost runs. While it is null, Create builds nothing and returns false, and
// OnClose skips the save.
hcal::CalibHost* gHost = nullptr; // GUI thread

} // namespace

hcal::CalibHost* hardenCalHost()
{
    return gHost;
}

void setHardenCalHost(hcal::CalibHost* host)
{
    gHost = host;
}

bool saveChangedCalibration(hcal::CalibHost& host, int devId, QWidget* parent)
{
    hcal::CalibContext* ctx = host.context(devId);
    // A device without a context has nothing to save and counts as success. Otherwise saveChanged
    // decides, and only its failure reaches the box below.
    if (!ctx || host.saveChanged(*ctx))
        return true;
    // The host's last message stands as the reason under the device number. Only an OK button is
    // offered, so the caller goes on either way.
    messageBox(parent,
               QStringLiteral("The calibration of device %1 was not saved.\n\n%2")
                   .arg(devId)
                   .arg(QString::fromStdString(host.lastMessage())),
               QString::fromLatin1(CHardenCalDlg::kToolName), MSGBOX_OK | MSGBOX_ICONERROR);
    return false;
}

CHardenCalDlg::CHardenCalDlg(int devId) : devId_(devId) {}

CHardenCalDlg::~CHardenCalDlg() = default;

MultDataBase* CHardenCalDlg::settings() const
{
    // Null when the owner is not a MultDataBase. Both callers, Create and saveUnit, check for that
    // before touching the settings.
    return dynamic_cast<MultDataBase*>(owner());
}

bool CHardenCalDlg::Create()
{
    hcal::CalibHost* host = hardenCalHost();
    // Without a host, or without a context for this device, no widget is made and the skeleton
    // gets false.
    hcal::CalibContext* ctx = host ? host->context(devId_) : nullptr;
    if (!ctx)
        return false;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    panel_ = new HardenCalPanel(*host, *ctx, this);
    layout->addWidget(panel_);
    // Only when a settings file is named and holds the key; otherwise the panel keeps the unit it
    // starts with.
    if (const MultDataBase* s = settings(); s && !s->loadIniFile.empty())
        if (const auto unit = plat::iniRead(s->loadIniFile, kToolName, kUnitKey))
            panel_->setUnit(QString::fromStdString(*unit));
    connect(panel_, &HardenCalPanel::unitChanged, this, &CHardenCalDlg::saveUnit);
    layout->activate(); // size limits settled before the window is placed
    // At least 980 x 640, or larger if the panel asks for more. The remembered placement loaded
    // afterwards may move and resize it again.
    resize(sizeHint().expandedTo(QSize(980, 640)));
    OnInitDialog();
    owner()->loadWindowPos(PlacementForm::MoveAndSize);
    return true;
}

// Registered functions may have changed the context while the window was hidden or closed.
void CHardenCalDlg::showEvent(QShowEvent* event)
{
    // panel_ stays null when Create returned false, so a shown but empty window does nothing here.
    if (panel_)
        panel_->refresh();
    CPluginDlg::showEvent(event);
}

// The user closes the window: what changed in the calibration is kept (the window closes also when the
// save fails; "Exit" tries again).
void CHardenCalDlg::OnClose()
{
    if (hcal::CalibHost* host = hardenCalHost())
        saveChangedCalibration(*host, devId_, this);
    CPluginDlg::OnClose();
}

void CHardenCalDlg::saveUnit(const QString& unit)
{
    const MultDataBase* s = settings();
    if (!s || s->saveIniFile.empty())
        return;
    std::string why;
    // writeProfileString gives 0 on success. Any other result goes to the host's log when a host
    // exists, and always to a box.
    if (plat::writeProfileString(kToolName, kUnitKey, unit.toStdString().c_str(), s->saveIniFile.c_str(), &why) == 0)
        return;
    const std::string text = "The thickness unit was not saved to " + s->saveIniFile + ": " + why;
    if (hcal::CalibHost* host = hardenCalHost())
        host->log(text);
    messageBox(this, QString::fromStdString(text), QString::fromLatin1(kToolName), MSGBOX_OK | MSGBOX_ICONERROR);
}
