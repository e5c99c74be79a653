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

void ClusterData::saveToIni() const
{
    if (saveIniFile.empty())
        return;
    analysis->saveSettings(saveIniFile);
    plat::writeProfileString(kClustListSection, kClustListKey, analysis->listBase().c_str(), saveIniFile.c_str());
}

void ClusterData::onDevChanged()
{
    saveToIni();
    MultDataWndCore::onDevChanged();
    loadFromIni();
}
