// The per-device data object of the cluster analysis: the skeleton's window owner plus the device's
// ClustAnalData. The analysis lives in a shared ClusterDevice that the plug-in's device records also hold
// (frame_consumers.h): the "AcqCompleted" handler (in the thread that fired it) uses it counted, and the
// exit waits for it before the windows go.
#pragma once

#include <memory>
#include <string>

#include "clust_anal_data.h"
#include "clusterer_dlg.h"
#include "pluginfw/frame_consumers.h"
#include "pluginfw/mult_data_wnd.h"

// What the handlers of other threads share with the window side. A refresh a handler queues holds it.
struct ClusterDevice : std::enable_shared_from_this<ClusterDevice> {
    ClusterDevice(const _MgrFuncTable* table, int devId, ClustAnalData::LogFn log)
        : analysis(table, static_cast<uint32_t>(devId), std::move(log))
    {
    }
    ClustAnalData analysis;
    // The window's refresh queued by a handler: at most one at a time.
    RefreshGate refresh;
};

class ClusterData : public MultDataBaseWnd<CClusterDlg> {
public:
    explicit ClusterData(int devId);
    ~ClusterData() override;

    // The device was reconnected or replaced: settings written to the old file, read from the new one,
    // then the window rebuilt.
    void onDevChanged();

    // Settings and the list base from / to the device's settings file. A failed write is logged; its text
    // is returned (empty when written).
    void loadFromIni();
    std::string saveToIni() const;

    const std::shared_ptr<ClusterDevice> device;
    ClustAnalData* const analysis; // the device's, for the window
};

// The data object of a device, or null (GUI thread).
ClusterData* findClusterData(int devId);

// Section and key of the list base in the device's settings file.
constexpr const char* kClustListSection = "Cluster analysis";
constexpr const char* kClustListKey = "ClustersFile";
