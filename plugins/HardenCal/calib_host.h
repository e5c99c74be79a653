// The calibration contexts of all devices as the manager sees them: one context per device, bound to it
// through the manager's function table with its default profile (and saved to it when changed), the point
// set-up from a device's last acquisition, the corrections the window asks for (the last acquisition, a
// frame file, the result saved as a frame file), and the six registered functions. No Qt; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "calib_context.h"
#include "tvk_mgr.h"

namespace hcal {

// The registered functions' names, as other plug-ins call them.
inline constexpr char kFuncFrame[] = "BH Correction";
inline constexpr char kFuncArray[] = "BH Correction Flt";
inline constexpr char kFuncAverage[] = "BH Correction of Average";
inline constexpr char kFuncMask[] = "BHShowMask";
inline constexpr char kFuncPoint[] = "HardenCal.Point";
inline constexpr char kFuncPointErr[] = "HardenCal.PointErr";

class CalibHost {
public:
    explicit CalibHost(const _MgrFuncTable* mgr);
    ~CalibHost();
    CalibHost(const CalibHost&) = delete;
    CalibHost& operator=(const CalibHost&) = delete;

    const _MgrFuncTable* table() const { return mgr_; }
    // A message to the manager's log under "HardenCal".
    void log(const std::string& text) const;
    LogSink logSink() const;
    // The text last logged (for the window to show after a failure).
    std::string lastMessage() const;

    // One context for every device the table lists, each bound and with its default profile loaded.
    void createContexts();
    // The device's context, or null. Contexts live as long as the host.
    CalibContext* context(int devId) const;
    std::vector<int> devices() const;

    // Binds ctx to the device (its shape from tvkCtrlGetTarvikInfo) and, with loadProfile, loads the
    // device's default profile; one that does not exist yet (nothing saved so far) is no error and logs
    // nothing. 0, or -1 with the reason logged.
    int bindDevice(CalibContext& ctx, int devId, bool loadProfile);
    // "<configs folder><interface>_<chip-board id>_calib.txt" of the context's device.
    std::string defaultProfilePath(const CalibContext& ctx) const;
    // The calibration saved to the device's default profile when it changed since it was last loaded or
    // saved (the context's modified flag), so that the next start binds it again. True when saved or
    // unchanged; false with the message (file and reason) logged.
    bool saveChanged(CalibContext& ctx);
    // A new point at thickness from the frames of the device's last acquisition: counts summed, times
    // summed ("Acq time"; those that can be read), sigma from the spread of the frames (sqrt of the counts
    // with one frame or a frame without time). 0, or -1 with the reason logged.
    int setupFromFrames(CalibContext& ctx, int devId, double thickness, int* index = nullptr);

    // Frames corrected into the context's current result (thickness and error), for the window. Each
    // returns 0, or -1 with the reason logged.
    // The device's last acquisition summed as for a point: the counts over the summed "Acq time" (every
    // frame must have one), sigma from the frames' spread.
    int correctLastAcquisition(CalibContext& ctx, int devId);
    // A frame file as the manager reads frame files (data file with or without description, or the
    // description file): its counts over its "Acq time", or over time when it has none (time <= 0: refused);
    // sigma sqrt(counts). Its pixel count must be the device's.
    int correctFrameFile(CalibContext& ctx, const std::string& path, double time);
    // The current thickness as a frame of doubles (the device's width and height), written to path by the
    // manager's frame saving with flags (_FrameSaveFlags). Pixels without a value hold kNoValue, as the
    // registered "BH Correction" leaves them.
    int saveCorrectedFrame(CalibContext& ctx, const std::string& path, uint32_t flags);

    // The registered functions: registration of all six (0, or the manager's code of the first that
    // failed, the others then removed again) and removal.
    int registerFunctions();
    void unregisterFunctions();

    // Their bodies. Frame: 0 done, -1 frame information or lock failed, 1 no device, wrong size or no
    // calibration. The others: 0, or 1 with the output zeroed (pixelCount values).
    int correctFrame(uint32_t frameId);
    int correctArray(uint32_t devId, uint32_t frameIndex, uint32_t pixelCount, const double* source, double* out);
    int correctedAverage(uint32_t devId, uint32_t pixelCount, double* out);
    int showMask(uint32_t devId, uint32_t pixelCount, double* out);
    int selectedPoint(uint32_t devId, uint32_t pixelCount, double* out, bool sigma);

private:
    // The frames of a device's last acquisition summed.
    struct FrameSum {
        std::vector<double> data;  // counts
        std::vector<double> sigma; // from the frames' spread; sqrt(data) with one frame or one without time
        double time = 0.0;         // the "Acq time"s that could be read, summed
        std::vector<int> untimed;  // frames whose time could not be read
    };
    // 0, or -1 with the reason logged under prefix ("SetupFromFrames", "MakeFramesCorrection").
    int sumLastAcquisition(int devId, int pixels, const char* prefix, FrameSum& sum);
    int findDeviceByChipboard(const std::string& chipboard) const;
    std::string configsDir() const;

    const _MgrFuncTable* mgr_;
    // Guards contexts_ (the map, not the contexts: each has its own lock). Taken shortly; nothing is
    // called with it held.
    mutable std::shared_mutex mutex_;
    std::map<int, std::unique_ptr<CalibContext>> contexts_;
    std::vector<std::string> registered_; // names of the functions this host registered
    mutable std::mutex messageMutex_;     // guards lastMessage_ only
    mutable std::string lastMessage_;
};

} // namespace hcal
