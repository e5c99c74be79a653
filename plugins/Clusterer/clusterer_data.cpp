/*
 * Carries the analysis settings and the list base between the device's settings file and its
 * ClustAnalData, saving before a device change is handled and loading after it.
 */
#include "clusterer_data.h"

#include "platform/ini.h"

void ClusterData::loadFromIni()
{
    if (loadIniFile.empty())
        return;
    analysis->loadSettings(loadIniFile);
    if (const auto base = plat::iniRead(loadIniFile, kClustListSection, kClustListKey))
        analysis->setListBase(*base);
}

std::string ClusterData::saveToIni() const
{
    if (saveIniFile.empty())
        return {};
    std::string error;
    if (analysis->saveSettings(saveIniFile, &error) != 0)
        return error;
    if (plat::writeProfileString(kClustListSection, kClustListKey, analysis->listBase().c_str(), saveIniFile.c_str(),
                                 &error) != 0) {
        analysis->logText(error);
        return error;
    }
    return {};
}

void ClusterData::onDevChanged()
{
    // Runs before the base class handles the change, so the settings still go to the old device's
    // file.
    saveToIni();
    MultDataWndCore::onDevChanged();
    loadFromIni();
}
