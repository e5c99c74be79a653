// The plug-in Equalizer.so ("equalizer"): the three per-device tools, the two DAC scan events and the
// thirteen functions through which other plug-ins drive the scans by name. The functions run in the
// caller's thread; what touches a window is queued to the GUI thread (showing the dependency scan window
// waits for it by the rule of gui_call.h: given up, and never run, when the GUI thread has not taken it
// within 5 s), and a dependency scan's end reaches the caller through the callbacks set here, called in
// the scan's worker with the device id.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "eq_data.h"
#include "pluginfw/plugin_entry.h"
#include "pluginfw/plugin_table.h"
#include "uikit/message_box.h"

namespace {

using CallbackFuncType = void (*)(uint32_t parameter);

// One manager per tool, looked up by device id through find(), which gives null for a device
// without that tool; InitTvkPlugin initializes all three with the manager table.
MultDataPluginMgr<ThEqualData> gEqual;
MultDataPluginMgr<DacScanData> gDacScan;
MultDataPluginMgr<DepScanData> gDepScan;
// The context that callOnGuiThread and runOnGuiThread use to hand work to the GUI thread.
PluginCallContext gCalls;
// Made in InitTvkPlugin and returned by externalPulser(); until then it is null, and
// ThEqualData::start dereferences it.
std::unique_ptr<equalizer::ExternalPulser> gPulser;

// Event ids from mgrAddCBEvent; -1 while not registered.
std::atomic<int> gEventFinish{-1};
std::atomic<int> gEventStart{-1};

// The dependency scan callbacks, one each for the plug-in; null disables.
std::atomic<CallbackFuncType> gCbFinished{nullptr};
// Written by setCallback from a caller's thread and read by fire() in a scan's worker; being
// atomic, a callback swapped during a scan is either the old one or the new one.
std::atomic<CallbackFuncType> gCbError{nullptr};
std::atomic<CallbackFuncType> gCbClose{nullptr};

// The plug-in name used for log lines, event descriptions and function registration alike.
constexpr const char* kSource = equalizer::kLogSource;
// The size of the caller's buffer that DepScanGetLastErr fills, as declared in its record; longer
// texts are cut to 4095 characters and a terminator.
constexpr size_t kLastErrSize = 4096;

// The text goes in as the argument of "%s", so a '%' in a message is printed, not read as a
// format; with no table or no mgrLogMsg the line is dropped.
void logText(const std::string& text)
{
    if (const _MgrFuncTable* t = pluginTable(); t && t->mgrLogMsg)
        t->mgrLogMsg(kSource, "%s", 0, text.c_str());
}

// Upper-case hex without a prefix, e.g. 0x2A gives "2A"; 16 chars hold the 8 digits of any
// uint32_t and the terminator.
std::string hexText(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The pointer is loaded once, so a callback cleared between the test and the call cannot be called
// as null.
void fire(const std::atomic<CallbackFuncType>& cb, int devId)
{
    if (CallbackFuncType f = cb.load())
        f(static_cast<uint32_t>(devId));
}

// Does nothing while the event is unregistered (id -1) or the table lacks mgrSetCBEvent.
void fireEvent(const std::atomic<int>& id, int devId)
{
    const _MgrFuncTable* t = pluginTable();
    if (id.load() >= 0 && t && t->mgrSetCBEvent)
        t->mgrSetCBEvent(id.load(), devId);
}

// Waits for a worker that has reported its end but not yet returned (at most 5 s); false when it still runs
// or the caller is that worker.
bool waitForEndedWorker(const ThreadOp& op, const std::atomic<bool>& ended, const std::atomic<std::thread::id>& worker)
{
    // No worker at all: a new scan may start at once.
    if (!op.isRunning())
        return true;
    // A scan that has not reported its end is really running; and the worker itself, e.g. a
    // finished callback that starts again, cannot wait for its own return.
    if (!ended || worker.load() == std::this_thread::get_id())
        return false;
    // Bounded wait: the worker has already fired its callback and only has to store its result and
    // post to the window.
    op.thread().waitFor(std::chrono::seconds(5));
    return !op.isRunning();
}

} // namespace

// ---- threshold equalization ----

ThEqualData::ThEqualData(int devId) : MultDataBaseWnd(devId)
{
    // Runs in the worker started by op.start(); the masked warning is looked for only after a
    // successful run (rc 0).
    op.work = [this] {
        const int rc = engine.run();
        // The run left its configuration on the device, where it is saved at exit: the log says so too.
        if (const std::string warning = rc == 0 ? engine.maskedWarning() : std::string(); !warning.empty())
            logText("Device " + std::to_string(this->devId) + ": " + warning +
                    " The device now holds this configuration; \"" + CEqualizerDlg::kRestoreText + "\" in the " +
                    CEqualizerDlg::kToolName + " window puts back the one from before the run.");
        // Stored after logging, so lastResult_ is set only once the run's log line is out.
        lastResult_ = rc;
        return rc;
    };
    // The abort hook of op: it asks the engine to end the run that work() is in.
    op.stop = [this] { engine.abort(); };
}

ThEqualData::~ThEqualData()
{
    // Abort, then wait: work and stop capture this, so the worker must be gone before the object
    // is.
    op.requestAbort();
    waitForThread(op);
}

// Returns 0 once the worker is started; otherwise -1, with the reason logged and, when why is
// given, copied to it. The checks run in order: busy, device, settings, thread.
int ThEqualData::start(int type, bool twoLevel, int first, int second, int step,
                       const equalizer::EqualizationSettings& settings, std::string* why)
{
    const auto refuse = [why](const std::string& text) {
        logText(text);
        if (why)
            *why = text;
        return -1;
    };
    if (op.isRunning())
        return refuse("A threshold equalization is already running.");
    const _MgrFuncTable* t = pluginTable();
    // Reads the device again for each start; the message callback, called with the engine's
    // messages, only posts kRunEndedEvent to the window on kMsgFinished and ignores every other
    // message.
    if (engine.setUp(t, static_cast<unsigned>(devId), [this](unsigned message, int) {
            if (message == equalizer::kMsgFinished)
                postToWindow(new QEvent(kRunEndedEvent));
        }) != 0)
        return refuse("The threshold equalization cannot use the device: its DACs THL, THS, FBK (and THH) or "
                      "its description cannot be read.");
    // setSettings goes first; configureEqualization then refuses the external pulser types when
    // the pulser library cannot be used, with its text in reason.
    std::string reason;
    if (engine.setSettings(settings, &reason) != 0 ||
        equalizer::configureEqualization(engine, *externalPulser(), static_cast<unsigned>(devId), settings, type,
                                         twoLevel, first, second, step, &reason) != 0)
        return refuse("The threshold equalization settings were refused: " + reason);
    return op.start() ? 0 : refuse("The threshold equalization thread cannot be started.");
}

// ---- DAC scan ----

DacScanData::DacScanData(int devId) : MultDataBaseWnd(devId)
{
    // Order in the worker: DacScanStart event, run, results file, window event, DacScanFinish
    // event, so a listener of the finish event finds the results file already written.
    op.work = [this] {
        fireEvent(gEventStart, this->devId);
        const int rc = engine.run();
        lastResult_ = rc;
        // A copy taken under mutex_, since start() may replace the parameters from another thread.
        const DacScanParams p = params();
        if (!p.results.empty())
            writeResults(p.results, p.kind, p.enabledOnly, p.difference, p.header);
        postToWindow(new QEvent(kRunEndedEvent));
        fireEvent(gEventFinish, this->devId);
        return rc;
    };
    op.stop = [this] { engine.abort(); };
}

DacScanData::~DacScanData()
{
    op.requestAbort();
    waitForThread(op);
}

// These accessors lock mutex_ because registered functions set the output in a caller's thread
// while start() reads it under the same lock.
void DacScanData::setOutput(const std::string& path, uint32_t flags)
{
    std::lock_guard<std::mutex> guard(mutex_);
    output_ = path;
    flags_ = flags;
}

void DacScanData::setOutputPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mutex_);
    output_ = path;
}

std::string DacScanData::outputPath() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return output_;
}

void DacScanData::setFileFlags(uint32_t flags)
{
    std::lock_guard<std::mutex> guard(mutex_);
    flags_ = flags;
}

uint32_t DacScanData::fileFlags() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return flags_;
}

DacScanParams DacScanData::params() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return params_;
}

// Returns -1, logged, for an empty name or when no run is in the history; otherwise the engine's
// result.
int DacScanData::writeResults(const std::string& path, int kind, bool enabledOnly, bool difference, bool header)
{
    if (path.empty()) {
        logText("The DAC scan results file has no name.");
        return -1;
    }
    if (engine.historyEmpty()) {
        logText("There are no DAC scan results to write.");
        return -1;
    }
    return engine.writeResults(path, kind, enabledOnly, difference, header);
}

// A null params keeps the stored ones (DacScanStart passes null). Given params are stored even
// when the start is then refused. mutex_ is held to the end, so the output checked below is the
// one handed to the engine.
int DacScanData::start(const DacScanParams* params, std::string* why)
{
    const auto refuse = [why](const std::string& text) {
        logText(text);
        if (why)
            *why = text;
        return -1;
    };
    std::lock_guard<std::mutex> guard(mutex_);
    if (params)
        params_ = *params;
    if (op.isRunning())
        return refuse("A DAC scan is already running.");
    const DacScanParams& p = params_;
    // A scan with a log needs an output name.
    if (p.log && output_.empty())
        return refuse("The DAC scan's log needs an output file name.");
    // Without a name the frames would land in the current folder under names that begin with "_".
    if (flags_ != 0 && !(flags_ & FSAVE_NOFILE) && output_.empty())
        return refuse("The DAC scan saves its frames (file flags 0x" + hexText(flags_) +
                      ") and needs an output file name.");
    // Every start reads the device again: after a device change the old chip count and DACs are wrong.
    if (engine.setUp(pluginTable(), static_cast<unsigned>(devId), [](unsigned) {}) != 0)
        return refuse("The DAC scan cannot read the device's DACs.");
    // A negative scanned index means the device's THL DAC, as read by setUp just before.
    const int scanned = p.scanned >= 0 ? p.scanned : engine.thlIndex();
    std::string reason;
    // setRange checks the DAC indices and the range against the device just read; reason says why
    // a range is refused.
    if (engine.setRange(p.to, p.followIndex, scanned, p.from, p.step, p.follow, p.followOffset, &reason) != 0)
        return refuse("The DAC scan range was refused: " + reason);
    engine.setOutput(output_, flags_, p.log);
    engine.setAcquisition(p.perStep, p.acqTime, p.spacing, p.integrate);
    engine.setTestPulses(p.testPulses, p.pulseHeight, p.pulsePeriod, p.pulseCount, p.columnMask);
    // Only now does a run exist; every earlier refusal leaves the engine set up but idle.
    if (!op.start())
        return refuse("The DAC scan thread cannot be started.");
    return 0;
}

// ---- dependency scan ----

DepScanData::DepScanData(int devId) : MultDataBaseWnd(devId)
{
    // The worker's id lets start() tell a call made from inside a callback.
    op.work = [this] {
        worker_ = std::this_thread::get_id();
        // On failure the error is stored before ended_ and the callback, so a callback that calls
        // DepScanGetLastErr reads it; ended_ is set before the callback so that a start from
        // another thread waits for this worker instead of being refused.
        const int rc = engine.run([this](bool success) {
            if (!success)
                setError(engine.lastError());
            ended_ = true;
            fire(success ? gCbFinished : gCbError, this->devId);
        });
        // Posted after lastResult_ is stored, so the window reads this run's result.
        lastResult_ = rc;
        postToWindow(new QEvent(kRunEndedEvent));
        return rc;
    };
    op.stop = [this] { engine.abort(); };
}

DepScanData::~DepScanData()
{
    op.requestAbort();
    waitForThread(op);
}

// error_ is written by the worker and by start(), and read by DepScanGetLastErr in a caller's
// thread, hence the lock.
void DepScanData::setError(const std::string& text)
{
    std::lock_guard<std::mutex> guard(mutex_);
    error_ = text;
}

std::string DepScanData::lastError() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return error_;
}

// startMutex_ lets only one start at a time through the busy test and op.start().
int DepScanData::start(uint32_t mask, bool othersAtMiddle, int from, int to, int step, const std::string& path)
{
    std::lock_guard<std::mutex> guard(startMutex_);
    if (!waitForEndedWorker(op, ended_, worker_)) {
        setError("A dependency scan is already running.");
        return -1;
    }
    // Errors of set-up or configuration come from the engine, through lastError(), and are kept
    // for DepScanGetLastErr.
    if (engine.setUp(pluginTable(), static_cast<unsigned>(devId)) != 0 ||
        engine.configure(mask, othersAtMiddle, from, to, step, path) != 0) {
        setError(engine.lastError());
        return -1;
    }
    if (const std::string notice = engine.notice(); !notice.empty())
        logText(notice);
    // A start that succeeds clears the last error.
    setError("");
    // Reset before op.start(), so that a start that follows sees the new run as still running.
    ended_ = false;
    if (!op.start()) {
        setError("The dependency scan thread cannot be started.");
        return -1;
    }
    return 0;
}

ThEqualData* findThEqualData(int devId) { return gEqual.find(devId); }
DacScanData* findDacScanData(int devId) { return gDacScan.find(devId); }
DepScanData* findDepScanData(int devId) { return gDepScan.find(devId); }
equalizer::ExternalPulser* externalPulser() { return gPulser.get(); }

// Calls the close callback, if set, with the device id.
void notifyDepScanClosed(int devId) { fire(gCbClose, devId); }

// ---- registered functions ----

namespace {

// Slot 0 of every function holds the device id as a U32.
int devOf(const _FuncSlot* in) { return static_cast<int>(static_cast<uint32_t>(in[0].u)); }

// Null, logged, when the device has no dependency scan.
DepScanData* depData(const _FuncSlot* in)
{
    DepScanData* d = findDepScanData(devOf(in));
    if (!d)
        logText("Device " + std::to_string(devOf(in)) + " has no dependency scan.");
    return d;
}

// A text input; null stays null.
const char* textOf(const _FuncSlot& slot) { return static_cast<const char*>(slot.p); }

// Slots: 1 show or hide, 2 enable the user interface. Returns the GUI thread's result (0 or -1),
// or -1 when it did not take the call within 5 s.
int DepScanShowWnd(void*, const _FuncSlot* in, void* const*)
{
    DepScanData* d = depData(in);
    if (!d)
        return -1;
    const int devId = devOf(in);
    const bool show = in[1].i != 0;
    const bool enable = in[2].i != 0;
    // Stored before the GUI call, so it holds even when that call is not run.
    d->uiEnabled = enable;
    // No result of the GUI lambda, which only returns 0 or -1, can equal INT_MIN, so it marks a
    // call that was not run.
    constexpr int kNotRun = INT_MIN;
    const int rc = callOnGuiThread(
        gCalls.context(),
        [devId, show, enable] {
            // Looked up again by id on the GUI thread; -1 when the device no longer has the data.
            DepScanData* data = findDepScanData(devId);
            if (!data)
                return -1;
            // Showing creates or shows the window; hiding touches only a window that exists.
            if (show) {
                if (data->showWindow(SW_SHOWNORMAL) != 0)
                    return -1;
            } else if (data->dlg()) {
                data->dlg()->hide();
            }
            // Enabling is applied to whichever window exists after the show or hide.
            if (CAnalogScanDlg* w = data->dlg())
                w->enableUserInterface(enable);
            return 0;
        },
        std::chrono::seconds(5), kNotRun);
    if (rc == kNotRun) {
        logText("The dependency scan window was not ready within 5 s; the call was not run.");
        return -1;
    }
    return rc;
}

// Queued to the GUI thread without waiting; the return of 0 only means the device had a dependency
// scan when the call was queued.
int DepScanCloseWnd(void*, const _FuncSlot* in, void* const*)
{
    if (!depData(in))
        return -1;
    const int devId = devOf(in);
    runOnGuiThread(gCalls.context(), [devId] {
        if (DepScanData* data = findDepScanData(devId))
            data->closeWindow(false);
    });
    return 0;
}

// A null or empty name passes nullptr to pinIniFile.
int DepScanSetIniFile(void*, const _FuncSlot* in, void* const*)
{
    if (!depData(in))
        return -1;
    const int devId = devOf(in);
    const char* file = textOf(in[1]);
    const bool pin = file && *file;
    // The name is copied into the lambda: it runs later on the GUI thread, and the caller's
    // pointer need not live that long.
    runOnGuiThread(gCalls.context(), [devId, pin, name = std::string(pin ? file : "")] {
        if (DepScanData* data = findDepScanData(devId))
            data->pinIniFile(pin ? name.c_str() : nullptr);
    });
    return 0;
}

int DepScanHideOnClose(void*, const _FuncSlot* in, void* const*)
{
    if (!depData(in))
        return -1;
    const int devId = devOf(in);
    const bool hide = in[1].i != 0;
    // Set on the GUI thread, like the other window settings.
    runOnGuiThread(gCalls.context(), [devId, hide] {
        if (DepScanData* data = findDepScanData(devId))
            data->hideOnClose = hide;
    });
    return 0;
}

// Slots 1..6: DAC mask, others at middle, from, to, step, output path; a null path becomes an
// empty one.
int DepScanStart(void*, const _FuncSlot* in, void* const*)
{
    DepScanData* d = depData(in);
    if (!d)
        return -1;
    const char* path = textOf(in[6]);
    return d->start(static_cast<uint32_t>(in[1].u), in[2].i != 0, static_cast<int32_t>(in[3].i),
                    static_cast<int32_t>(in[4].i), static_cast<int32_t>(in[5].i), path ? path : "");
}

// Returns 0 whether or not a scan was running.
int DepScanAbort(void*, const _FuncSlot* in, void* const*)
{
    DepScanData* d = depData(in);
    if (!d)
        return -1;
    d->abort();
    return 0;
}

int DepScanSaveImage(void*, const _FuncSlot* in, void* const*)
{
    DepScanData* d = depData(in);
    if (!d)
        return -1;
    const char* path = textOf(in[1]);
    if (!path || !*path) {
        logText("The image file name is missing.");
        return -1;
    }
    // A copy: the image is drawn from these curves even if the engine changes meanwhile.
    const std::vector<equalizer::DepCurve> curves = d->engine.curves();
    if (curves.empty()) {
        logText("There is no dependency scan to save as an image.");
        return -1;
    }
    std::string error;
    if (saveDepScanImage(path, curves, d->engine.chips(), &error) != 0) {
        logText(error);
        return -1;
    }
    return 0;
}

// out[0] must hold kLastErrSize chars; a 5000-char error arrives as its first 4095 chars and a
// terminator.
int DepScanGetLastErr(void*, const _FuncSlot* in, void* const* out)
{
    DepScanData* d = depData(in);
    if (!d || !out || !out[0])
        return -1;
    const std::string text = d->lastError();
    char* buffer = static_cast<char*>(out[0]);
    const size_t n = std::min(text.size(), kLastErrSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return 0;
}

// Slot 1 holds the function address; null disables the callback. The device in slot 0 is not
// looked up: the three callbacks serve every device.
int setCallback(std::atomic<CallbackFuncType>& cb, const _FuncSlot* in)
{
    cb.store(reinterpret_cast<CallbackFuncType>(in[1].p));
    return 0;
}

int DepScanSetCbFinished(void*, const _FuncSlot* in, void* const*) { return setCallback(gCbFinished, in); }
int DepScanSetCbError(void*, const _FuncSlot* in, void* const*) { return setCallback(gCbError, in); }
int DepScanSetCbClose(void*, const _FuncSlot* in, void* const*) { return setCallback(gCbClose, in); }

// Uses the parameters already stored in the DAC scan (start(nullptr)); a refusal is only logged.
int DacScanStart(void*, const _FuncSlot* in, void* const*)
{
    DacScanData* d = findDacScanData(devOf(in));
    if (!d) {
        logText("Device " + std::to_string(devOf(in)) + " has no DAC scan.");
        return -1;
    }
    return d->start(nullptr);
}

// Slot 2 holds the FSAVE_* flags; after they are stored, the window, if it exists, is told on the
// GUI thread to show the new output.
int DacScanSetFileOutput(void*, const _FuncSlot* in, void* const*)
{
    DacScanData* d = findDacScanData(devOf(in));
    const char* path = textOf(in[1]);
    if (!d || !path) {
        logText("DacScanSetFileOutput needs a device with a DAC scan and a file name.");
        return -1;
    }
    d->setOutput(path, static_cast<uint32_t>(in[2].u));
    const int devId = devOf(in);
    runOnGuiThread(gCalls.context(), [devId] {
        if (DacScanData* data = findDacScanData(devId))
            if (CDacScanDlg* w = data->dlg())
                w->showOutput();
    });
    return 0;
}

// The first parameter of every record, read by devOf().
const FuncParamSpec kDev{TYPE_U32, 1, "Tvk device ID"};

// Built once; each record holds the function, its name, its description, its input specs and its
// output specs. The input specs are in slot order, so they must stay in step with the indices that
// each function reads.
const std::vector<FuncRecord>& records()
{
    static const std::vector<FuncRecord> table = {
        {DepScanShowWnd, "DepScanShowWnd", "Shows/hides dep. scan window, enable/disable UI",
         {kDev, {TYPE_BOOL, 1, "Show/hide window (TRUE/FALSE)"}, {TYPE_BOOL, 1, "Enable user interface (TRUE/FALSE)"}},
         {}},
        {DepScanCloseWnd, "DepScanCloseWnd", "Closes dep. scan window.", {kDev}, {}},
        {DepScanSetIniFile, "DepScanSetIniFile", "Sets ini file that should be used for initialization.",
         {kDev, {TYPE_STRING, 1, "Ini file name that should be used for initialization"}}, {}},
        {DepScanHideOnClose, "DepScanHideOnClose", "Sets how close will treat the window (hide/destroy).",
         {kDev, {TYPE_BOOL, 1, "TRUE - close hides window, FALSE - close destroys window"}}, {}},
        {DepScanStart, "DepScanStart", "Starts dependency scan",
         {kDev,
          {TYPE_U32, 1, "DACs mask (bit is active if DAC should be scanned"},
          {TYPE_BOOL, 1, "If other DACs should be set to default (middle) value during scan"},
          {TYPE_I32, 1, "Scan FROM"},
          {TYPE_I32, 1, "Scan TO"},
          {TYPE_I32, 1, "Scan with STEP"},
          {TYPE_STRING, 1, "Path to output filename"}},
         {}},
        {DepScanAbort, "DepScanAbort", "Aborts running scan", {kDev}, {}},
        {DepScanSaveImage, "DepScanSaveImage", "Saves current plot to specified file.",
         {kDev, {TYPE_STRING, 1, "File name of image."}}, {}},
        {DepScanGetLastErr, "DepScanGetLastErr", "Gets last error message", {kDev},
         {{TYPE_CHAR, static_cast<int32_t>(kLastErrSize), "Buffer for error message"}}},
        {DepScanSetCbFinished, "DepScanSetCbFinished", "Sets \"Finished\" callback",
         {kDev, {TYPE_U32, 1, "Finished callback address (type CallbackFuncType)"}}, {}},
        {DepScanSetCbError, "DepScanSetCbError",
         "Sets error callback (notify user if error occurred (param. of cb is DEVID)",
         {kDev, {TYPE_U32, 1, "Error callback address (type CallbackFuncType)"}}, {}},
        {DepScanSetCbClose, "DepScanSetCbClose",
         "Sets close callback (notify user if window was closed (param. of cb is DEVID)",
         {kDev, {TYPE_U32, 1, "Close callback address (type CallbackFuncType)"}}, {}},
        {DacScanStart, "DacScanStart", "Starts DACs scan (parameters are taken from UI)", {kDev}, {}},
        {DacScanSetFileOutput, "DacScanSetFileOutput", "Sets file name for output and type of output",
         {kDev, {TYPE_STRING, 1, "Path to output filename"}, {TYPE_U32, 1, "File flags for saving format (see FSAVE_*)"}},
         {}},
    };
    return table;
}

template <size_t N>
void copyText(char (&dst)[N], const char* src)
{
    // strncpy leaves no terminator when the source fills the field, hence the last byte is set by
    // hand.
    std::strncpy(dst, src, N - 1);
    dst[N - 1] = 0;
}

void registerEvents(const _MgrFuncTable* t)
{
    // Pairs each DAC scan event with the atomic that keeps its id.
    const struct {
        const char* name;
        const char* description;
        std::atomic<int>* id;
    } events[] = {{"DacScanFinish", "DAC scan was finished", &gEventFinish},
                  {"DacScanStart", "DAC scan was started", &gEventStart}};
    for (const auto& e : events) {
        _EventDesc desc{};
        copyText(desc.plugin, kSource);
        copyText(desc.name, e.name);
        copyText(desc.description, e.description);
        int id = -1;
        // A failed registration stores -1, so fireEvent skips that event.
        e.id->store(t->mgrAddCBEvent(&desc, &id) == 0 ? id : -1);
    }
}

void registerFunctions(const _MgrFuncTable* t)
{
    registerFuncRecords(t, kSource, records());
}

// The folder above "configs/": where hwlibs/ lies.
std::string appFolder(const _MgrFuncTable* t)
{
    // Without mgrGetConfigsDir, or when it fails, the current folder is taken.
    char configs[MGR_PATH_SIZE] = {};
    if (!t->mgrGetConfigsDir || t->mgrGetConfigsDir(configs) != 0)
        return "./";
    std::string folder(configs);
    // Trailing slashes go first, so that rfind finds the parent's slash: "/opt/app/configs/" gives
    // "/opt/app/".
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? "./" : folder.substr(0, slash + 1);
}

} // namespace

extern "C" TVK_EXPORT int InitTvkPlugin(const _MgrFuncTable* table)
{
    // The table is set first, because everything below reaches the manager through pluginTable();
    // the pulser exists before any tool is set up, and the functions are registered last.
    return initTvkPlugin(table, [](const _MgrFuncTable* t) {
        setPluginTable(t);
        gPulser = std::make_unique<equalizer::ExternalPulser>(t, appFolder(t));
        registerEvents(t);
        gEqual.init(t);
        gDacScan.init(t);
        gDepScan.init(t);
        registerFunctions(t);
        return 0;
    });
}

// For the tests: this module's own message-box handler (each module keeps its own).
extern "C" TVK_EXPORT void equalizerSetMessageBoxHandler(const MessageBoxHandler* handler)
{
    // A null handler puts back a default-constructed one; the given handler is copied.
    setMessageBoxHandler(handler ? *handler : MessageBoxHandler());
}
