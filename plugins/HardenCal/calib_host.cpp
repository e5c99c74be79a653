// The contexts of all devices, the point set-up from a device's frames, the window's corrections and the
// registered functions.
#include "calib_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/file_read.h"
#include "platform/text_copy.h"
#include "platform/text_format.h"
#include "pluginfw/frame_consumers.h"

namespace hcal {

namespace {

using plat::format;

// How long, by its name in milliseconds, a lock on a frame buffer may wait; both
// saveCorrectedFrame and correctFrame pass it to mgrGetLockedFrameBuff.
constexpr uint32_t kFrameLockTimeoutMs = 10000;

// Clears count doubles of an output array and skips a null one, so every failure path of the
// registered functions can call it whatever pointer the caller passed; count is the caller's
// pixelCount, not the context's.
void zero(double* out, uint32_t count)
{
    if (out)
        std::fill(out, out + count, 0.0);
}

// Poisson sigma of a summed count, e.g. 100 counts give 10; counts at or below 1e-200, including
// zero and negatives, give 0 instead of a NaN square root.
double countSigma(double counts)
{
    return counts > 1e-200 ? std::sqrt(counts) : 0.0;
}

} // namespace

// Only stores the manager's table; contexts come later from createContexts. Only log checks mgr_
// for null, and the other methods call through it directly.
CalibHost::CalibHost(const _MgrFuncTable* mgr) : mgr_(mgr) {}

CalibHost::~CalibHost() = default;

// The text is stored under messageMutex_ and the lock is released before the manager is called, so
// the manager's logger never runs with it held. The text goes in as the argument of "%s", so a '%'
// in it is not read as a format.
void CalibHost::log(const std::string& text) const
{
    {
        std::lock_guard lock(messageMutex_);
        lastMessage_ = text;
    }
    if (mgr_ && mgr_->mgrLogMsg)
        mgr_->mgrLogMsg(kLogSource, "%s", 0, text.c_str());
}

// Returns a copy taken under the lock, so a log on another thread cannot change the string while
// it is read.
std::string CalibHost::lastMessage() const
{
    std::lock_guard lock(messageMutex_);
    return lastMessage_;
}

LogSink CalibHost::logSink() const
{
    // The lambda captures this, so each context's sink calls back into the host; the contexts are
    // owned by contexts_ and are destroyed with the host.
    return [this](const std::string& text) { log(text); };
}

void CalibHost::createContexts()
{
    // The device ids are collected in full first, and each context is then made and bound without
    // mutex_. mutex_ is taken only to insert, so the manager calls and the profile loading of
    // bindDevice run without the map lock.
    unsigned dev = 0;
    std::vector<int> ids;
    for (int r = mgr_->tvkCtrlGetFirstTvk(&dev, nullptr); r == 0; r = mgr_->tvkCtrlGetNextTvk(&dev))
        ids.push_back(static_cast<int>(dev));
    for (const int id : ids) {
        auto ctx = std::make_unique<CalibContext>(logSink());
        // The result is not checked, so a device whose description cannot be read still gets a
        // context in the map. A second call replaces the context of an id already present.
        bindDevice(*ctx, id, true);
        std::unique_lock lock(mutex_);
        contexts_[id] = std::move(ctx);
    }
}

CalibContext* CalibHost::context(int devId) const
{
    // The shared lock covers only the lookup; the pointer is used after it is released, which the
    // header's rule that contexts live as long as the host allows.
    std::shared_lock lock(mutex_);
    const auto it = contexts_.find(devId);
    return it == contexts_.end() ? nullptr : it->second.get();
}

std::vector<int> CalibHost::devices() const
{
    std::shared_lock lock(mutex_);
    // The ids come out ascending, because std::map keeps its keys sorted.
    std::vector<int> ids;
    for (const auto& [id, ctx] : contexts_)
        ids.push_back(id);
    return ids;
}

std::string CalibHost::configsDir() const
{
    char dir[MGR_PATH_SIZE] = {};
    // An empty string when the manager has no mgrGetConfigsDir or it fails; the default profile
    // path is then built from an empty folder.
    if (!mgr_->mgrGetConfigsDir || mgr_->mgrGetConfigsDir(dir) != 0)
        return {};
    // Forces a terminator in case the manager filled the whole buffer without one.
    dir[MGR_PATH_SIZE - 1] = '\0';
    return dir;
}

std::string CalibHost::defaultProfilePath(const CalibContext& ctx) const
{
    return ctx.defaultProfilePath(configsDir());
}

bool CalibHost::saveChanged(CalibContext& ctx)
{
    // Short-circuit: an unmodified context is not written, and only a changed one calls
    // saveProfile.
    return !ctx.modified() || ctx.saveProfile(defaultProfilePath(ctx));
}

int CalibHost::bindDevice(CalibContext& ctx, int devId, bool loadProfile)
{
    DeviceShape shape;
    char chipboard[64] = {};
    char interfaceName[64] = {};
    // Fills chips and rows of the shape and the two names into fixed 64-byte buffers; the last
    // byte of each is forced to NUL afterwards.
    if (mgr_->tvkCtrlGetTarvikInfo(static_cast<unsigned>(devId), &shape.chips, &shape.rows, chipboard,
                                   interfaceName) != 0) {
        log(format("Can not get description of device with devID=0x%x", static_cast<unsigned>(devId)));
        return -1;
    }
    chipboard[sizeof chipboard - 1] = '\0';
    interfaceName[sizeof interfaceName - 1] = '\0';
    shape.chipboardId = chipboard;
    shape.interfaceName = interfaceName;
    // A failing bind returns -1 without a message from here.
    if (ctx.bind(devId, shape) != Status::ok)
        return -1;
    if (loadProfile)
        ctx.loadProfile(defaultProfilePath(ctx), true);
    return 0;
}

int CalibHost::sumLastAcquisition(int devId, int pixels, const char* prefix, FrameSum& sum)
{
    const unsigned dev = static_cast<unsigned>(devId);
    std::vector<double> frame;
    try {
        // All three per-pixel arrays are allocated before any frame is read; a bad_alloc logs
        // under prefix and leaves sum partly sized.
        sum.data.assign(static_cast<size_t>(pixels), 0.0);
        sum.sigma.resize(static_cast<size_t>(pixels));
        frame.resize(static_cast<size_t>(pixels));
    } catch (const std::bad_alloc&) {
        log(format("%s: Error getting frame - Couldn't allocate memory for buffer", prefix));
        return -1;
    }
    sum.time = 0.0;
    sum.untimed.clear();
    // A frame's time counts only when the attribute call succeeds, the returned size is exactly
    // one double and the value is positive and finite; t is reset first, so a rejected read leaves
    // 0. The attribute's type is not checked here.
    auto frameTime = [&](int k, double& t) {
        uint32_t size = sizeof t;
        int type = 0;
        t = 0.0;
        return mgr_->tvkCtrlGetFrameAttrib(dev, k, "Acq time", &t, &size, &type) == 0 && size == sizeof t &&
               t > 0.0 && std::isfinite(t);
    };
    // Exactly the frames the last acquisition holds: reading on until a read fails left the device's
    // message saying that the next frame was not ready.
    int kind = -1, done = 0;
    // No acquisition info gives 0 frames and so the error below. Kind 2 reads at most one frame,
    // e.g. done = 5 gives 1; any other kind reads done frames.
    const int held = mgr_->tvkCtrlGetAcqInfo(dev, nullptr, nullptr, &kind, &done) != 0 ? 0
                     : kind == 2                                                  ? std::min(done, 1)
                                                                                  : done;
    int frames = 0;
    // With pixels <= 0 no frame is read, so frames stays 0 and the call fails. A failed read stops
    // the loop, so frames counts only the frames actually summed.
    for (; pixels > 0 && frames < held; ++frames) {
        if (mgr_->tvkCtrlGetFrameDouble(dev, frame.data(), static_cast<uint32_t>(pixels), frames) != 0)
            break;
        for (size_t i = 0; i < frame.size(); ++i)
            sum.data[i] += frame[i];
        double t;
        if (frameTime(frames, t))
            sum.time += t;
        else
            sum.untimed.push_back(frames);
    }
    if (frames == 0) {
        log(format("%s: Error getting frames", prefix));
        return -1;
    }
    // Poisson sigma when the scatter cannot be used: a single frame, or any frame without a time
    // (e.g. 3 frames, one untimed). untimed is left filled for the caller to report.
    if (frames == 1 || !sum.untimed.empty()) {
        for (size_t i = 0; i < sum.data.size(); ++i)
            sum.sigma[i] = countSigma(sum.data[i]);
        return 0;
    }
    // The sigma of the summed counts from the frames' scatter. A frame of time t_k varies about
    // t_k x (mean rate) with a variance that grows with t_k, v t_k; v is estimated from the K frames as
    // sum_k t_k (mean rate - rate of frame k)^2 / (K - 1), and the sum over the whole time T has the
    // variance v T. (The sum alone, without T / (K - 1), does not grow with the exposure: 3x too small
    // at ten frames of 10 s.) For Poisson counts this comes to sqrt(counts), as for a single frame.
    std::fill(sum.sigma.begin(), sum.sigma.end(), 0.0);
    // Second pass: only the sum was kept, so each frame is read again to compare it with the mean
    // rate. Every frame had a time in the first pass, so a failure here means the device's frames
    // changed in between.
    for (int k = 0; k < frames; ++k) {
        double t;
        if (mgr_->tvkCtrlGetFrameDouble(dev, frame.data(), static_cast<uint32_t>(pixels), k) != 0 ||
            !frameTime(k, t)) {
            log(format("%s: Error getting frames", prefix));
            return -1; // the buffer changed under us
        }
        for (size_t i = 0; i < sum.data.size(); ++i) {
            // d is the mean rate minus the frame's rate. For two 10 s frames of 100 and 120
            // counts: the mean rate is 220/20 = 11, d = 1 and -1, and the sum is 10 + 10 = 20.
            const double d = sum.data[i] / sum.time - frame[i] / t;
            sum.sigma[i] += t * d * d;
        }
    }
    // frames >= 2 and sum.time > 0 here, so there is no division by zero. In the example scale =
    // 20/1 = 20, the variance is 400 and the sigma 20.
    const double scale = sum.time / (frames - 1);
    for (double& s : sum.sigma) {
        s *= scale;
        // A zero or vanishing variance, e.g. identical frames, gives sigma 0 instead of the square
        // root of a rounding residue.
        s = s > 1e-200 ? std::sqrt(s) : 0.0;
    }
    return 0;
}

int CalibHost::setupFromFrames(CalibContext& ctx, int devId, double thickness, int* index)
{
    FrameSum sum;
    // The pixel count comes from the context, so the frames are read at the size of the context's
    // device.
    if (sumLastAcquisition(devId, ctx.pixelCount(), "SetupFromFrames", sum) != 0)
        return -1;
    // Untimed frames are only logged, one line each; the point is still added with the Poisson
    // sigma that sumLastAcquisition chose for that case.
    for (const int k : sum.untimed)
        log(format("Error getting frame - Couldn't get exposition time for frame=%d. Sigma will be set to default.", k));
    // The time is the sum of the times read, also when a frame had none; with none read at all it is 0,
    // which the point takes as the last point's time.
    return ctx.addPoint(thickness, sum.time, std::move(sum.data), std::move(sum.sigma), index) == Status::ok ? 0
                                                                                                            : -1;
}

int CalibHost::correctLastAcquisition(CalibContext& ctx, int devId)
{
    // The sum is corrected with its scatter sigma; the null outputs leave the result in the
    // context's current result, which the window reads.
    const int pixels = ctx.pixelCount();
    FrameSum sum;
    if (sumLastAcquisition(devId, pixels, "MakeFramesCorrection", sum) != 0)
        return -1;
    // A rate needs the whole time: a frame without one would make every count rate too high.
    if (!sum.untimed.empty()) {
        log(format("MakeFramesCorrection: Couldn't get exposition time for frame = %d.", sum.untimed.front()));
        return -1;
    }
    return ctx.correct(sum.data.data(), sum.sigma.data(), pixels, sum.time, nullptr, nullptr) == Status::ok ? 0 : -1;
}

namespace {

// Why the manager's frame loading or saving failed, from its code (the frame's own message, with the
// system's reason, is in the log already).
std::string frameFileReason(int code)
{
    switch (code) {
    case TVK_ERR_ALLOC: return "not enough memory";
    case TVK_ERR_OPEN_READ: return "a file cannot be opened for reading";
    case TVK_ERR_OPEN_WRITE: return "the file cannot be opened for writing";
    case TVK_ERR_READ: return "an error occurred while reading";
    case TVK_ERR_WRITE: return "an error occurred while writing";
    case FRAME_ERR_DATA_FORMAT: return "the data file's format is invalid";
    case FRAME_ERR_DSC_FORMAT: return "the description file's format is invalid";
    // Codes not listed are shown as their number, e.g. "error -7".
    default: return format("error %d", code);
    }
}

} // namespace

int CalibHost::correctFrameFile(CalibContext& ctx, const std::string& path, double time)
{
    const int pixels = ctx.pixelCount();
    // receive() hands the manager the slot for the loaded frame's id, and frame.id() reads it back
    // in the calls below.
    OwnedFrame frame(mgr_);
    if (const int rc = mgr_->mgrLoadFrame(frame.receive(), path.c_str()); rc != 0) {
        // A file that cannot be opened at all says so with the system's reason.
        std::string why;
        // The load failed, so the file is opened directly. If it cannot be opened, why keeps what
        // fopenRegularFile wrote into it; if it can, the file is closed and the manager's code
        // gives the reason.
        if (std::FILE* file = plat::fopenRegularFile(path, nullptr, &why)) {
            std::fclose(file);
            why = "Reading frame from file \"" + path + "\" failed: " + frameFileReason(rc) + ".";
        }
        log(why);
        return -1;
    }
    uint32_t width = 0, height = 0;
    if (mgr_->mgrGetFrameSize(frame.id(), &width, &height) != 0) {
        log(format("MakeFrameCalibration: Couldn't get frame information (type/size), frame id = %u.", frame.id()));
        return -1;
    }
    // The product is taken in 64 bits, so a large width times height cannot wrap. pixels == 0,
    // e.g. a context without a device shape, is refused, and the frame size is clamped to
    // INT32_MAX for the %d.
    const uint64_t framePixels = uint64_t(width) * height;
    if (framePixels != static_cast<uint64_t>(pixels) || pixels == 0) {
        log(format("MakeFrameCorrection: Incorrect frame size (Frame: %d, Calib: %d)",
                   static_cast<int>(std::min<uint64_t>(framePixels, INT32_MAX)), pixels));
        return -1;
    }
    // The frame's own time (a frame file with its description), else the one the user gave.
    double own = 0.0;
    uint32_t size = sizeof own;
    int type = 0;
    // The frame's own time wins over the argument, but only when it is a double, positive and
    // finite; a file with 2.5 s and a given 10 s uses 2.5.
    if (mgr_->mgrGetFrameAttrib(frame.id(), "Acq time", &own, &size, &type) == 0 && type == TYPE_DOUBLE &&
        size == sizeof own && own > 0.0 && std::isfinite(own))
        time = own;
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!(time > 0.0) || !std::isfinite(time)) {
        log("Frame file \"" + path + "\" holds no \"Acq time\", and no time was given for it.");
        return -1;
    }
    std::vector<double> counts;
    try {
        counts.resize(static_cast<size_t>(pixels));
    } catch (const std::bad_alloc&) {
        log(format("MakeFrameCalibration: Error getting frame ID = %d.", static_cast<int>(frame.id())));
        return -1;
    }
    // bytes goes in as the buffer size and comes back as the bytes written. TYPE_DOUBLE asks for
    // converted data, and anything but a full buffer is refused.
    uint32_t bytes = static_cast<uint32_t>(counts.size() * sizeof(double));
    if (mgr_->mgrGetFrameData(frame.id(), counts.data(), &bytes, TYPE_DOUBLE) != 0 ||
        bytes != counts.size() * sizeof(double)) {
        log(format("MakeFrameCalibration: Error getting frame ID = %d.", static_cast<int>(frame.id())));
        return -1;
    }
    // No sigma array is passed; the counts and the time alone go to the context.
    return ctx.correct(counts.data(), nullptr, pixels, time, nullptr, nullptr) == Status::ok ? 0 : -1;
}

int CalibHost::saveCorrectedFrame(CalibContext& ctx, const std::string& path, uint32_t flags)
{
    const int pixels = ctx.pixelCount();
    // inputSerial 0 means correct() has taken no input since the bind, so there is no thickness to
    // save.
    if (ctx.inputSerial() == 0 || pixels == 0) {
        log("Saving the corrected frame to \"" + path + "\" failed: no frame has been corrected yet.");
        return -1;
    }
    std::vector<double> thickness;
    try {
        thickness.resize(static_cast<size_t>(pixels));
    } catch (const std::bad_alloc&) {
        log("Saving the corrected frame to \"" + path + "\" failed: not enough memory.");
        return -1;
    }
    if (ctx.currentResult(thickness.data(), nullptr, pixels, true) != Status::ok)
        return -1; // the fit's message is logged
    OwnedFrame frame(mgr_);
    const uint32_t width = static_cast<uint32_t>(ctx.width());
    const uint32_t height = static_cast<uint32_t>(ctx.height());
    // Each step runs only when the one before returned 0, so rc reaches frameFileReason holding
    // the code of the step that failed.
    int rc = mgr_->mgrCreateFrame(frame.receive(), width, height, TYPE_DOUBLE, kLogSource);
    void* buffer = nullptr;
    uint32_t bufferSize = 0;
    if (rc == 0 && (rc = mgr_->mgrGetLockedFrameBuff(frame.id(), &buffer, &bufferSize, kFrameLockTimeoutMs)) == 0) {
        // The buffer is unlocked whether or not its size matches; a mismatch becomes
        // TVK_ERR_GENERIC and shows up through the default "error %d" text.
        const bool fits = buffer && bufferSize == thickness.size() * sizeof(double);
        if (fits)
            std::memcpy(buffer, thickness.data(), bufferSize);
        mgr_->mgrUnlockFrame(frame.id());
        rc = fits ? 0 : TVK_ERR_GENERIC;
    }
    if (rc == 0)
        rc = mgr_->mgrSaveFrame(frame.id(), path.c_str(), flags);
    if (rc != 0) {
        log("Saving the corrected frame to \"" + path + "\" failed: " + frameFileReason(rc) + ".");
        return -1;
    }
    return 0;
}

int CalibHost::findDeviceByChipboard(const std::string& chipboard) const
{
    unsigned dev = 0;
    // The manager's device list is walked afresh on each call; devices whose description fails are
    // skipped, the first exact match wins, and -1 means none.
    for (int r = mgr_->tvkCtrlGetFirstTvk(&dev, nullptr); r == 0; r = mgr_->tvkCtrlGetNextTvk(&dev)) {
        char id[64] = {};
        if (mgr_->tvkCtrlGetTarvikInfo(dev, nullptr, nullptr, id, nullptr) != 0)
            continue;
        id[sizeof id - 1] = '\0';
        if (chipboard == id)
            return static_cast<int>(dev);
    }
    return -1;
}

// ---- the registered functions' bodies ----

int CalibHost::correctFrame(uint32_t frameId)
{
    int type = 0;
    uint32_t width = 0, height = 0;
    // Type and size are read first: the size must match the context, and the type decides below
    // whether the frame is converted to doubles.
    if (mgr_->mgrGetFrameType(frameId, &type) != 0 || mgr_->mgrGetFrameSize(frameId, &width, &height) != 0) {
        log(format("MakeFrameCalibration: Couldn't get frame information (type/size), frame id = %u.", frameId));
        return -1;
    }
    char chipboard[64] = {};
    // One byte less than the buffer, so the attribute cannot overwrite the terminator.
    uint32_t size = sizeof chipboard - 1;
    int attrType = 0;
    if (mgr_->mgrGetFrameAttrib(frameId, "ChipboardID", chipboard, &size, &attrType) != 0) {
        log(format("MakeFrameCalibration: Couldn't get chipboard; frame id = %u.", frameId));
        return -1;
    }
    chipboard[sizeof chipboard - 1] = '\0';
    const int devId = findDeviceByChipboard(chipboard);
    CalibContext* ctx = devId < 0 ? nullptr : context(devId);
    if (!ctx) {
        // With no matching device devId is -1, which this message prints as 0xffffffff.
        log(format("MakeFrameCorrection: Invalid device ID (devID=0x%x)", static_cast<unsigned>(devId)));
        return 1;
    }
    const uint64_t framePixels = uint64_t(width) * height;
    const int pixels = ctx->pixelCount();
    if (framePixels != static_cast<uint64_t>(pixels)) {
        log(format("MakeFrameCorrection: Incorrect frame size (Frame: %d, Calib: %d)",
                   static_cast<int>(std::min<uint64_t>(framePixels, INT32_MAX)), pixels));
        return 1;
    }
    double time = 0.0;
    size = sizeof time;
    // Unlike the frame-file path, the attribute's type is not checked, only its size and value.
    if (mgr_->mgrGetFrameAttrib(frameId, "Acq time", &time, &size, &attrType) != 0 || size != sizeof time ||
        !(time > 0.0) || !std::isfinite(time)) {
        log(format("MakeFrameCalibration: Couldn't get exposition time for frame = %d.", static_cast<int>(frameId)));
        return -1;
    }
    // The frame is read as a converted copy and changed only once the correction has succeeded.
    std::vector<double> counts, thickness;
    try {
        counts.resize(static_cast<size_t>(pixels));
        thickness.resize(static_cast<size_t>(pixels));
    } catch (const std::bad_alloc&) {
        log(format("MakeFrameCalibration: Error getting frame ID = %d.", static_cast<int>(frameId)));
        return -1;
    }
    uint32_t bytes = static_cast<uint32_t>(counts.size() * sizeof(double));
    if (mgr_->mgrGetFrameData(frameId, counts.data(), &bytes, TYPE_DOUBLE) != 0 ||
        bytes != counts.size() * sizeof(double)) {
        log(format("MakeFrameCalibration: Error getting frame ID = %d.", static_cast<int>(frameId)));
        return -1;
    }
    // A failed correction returns 1 and leaves the frame untouched, since nothing has been written
    // to it yet.
    if (ctx->correct(counts.data(), nullptr, pixels, time, thickness.data(), nullptr) != Status::ok)
        return 1;
    // The frame is converted to doubles only after the correction succeeded, so that the thickness
    // can be copied in as raw doubles.
    if (type != TYPE_DOUBLE && mgr_->mgrSetFrameType(frameId, TYPE_DOUBLE) != 0) {
        log(format("MakeFrameCalibration: Error getting frame ID = %d.", static_cast<int>(frameId)));
        return -1;
    }
    void* buffer = nullptr;
    uint32_t bufferSize = 0;
    if (mgr_->mgrGetLockedFrameBuff(frameId, &buffer, &bufferSize, kFrameLockTimeoutMs) != 0) {
        log(format("MakeFrameCalibration: Error getting frame ID = %d.", static_cast<int>(frameId)));
        return -1;
    }
    // The size is checked after the type change, against the thickness array of the context's
    // pixel count.
    const bool fits = buffer && bufferSize == thickness.size() * sizeof(double);
    if (fits)
        std::memcpy(buffer, thickness.data(), bufferSize);
    mgr_->mgrUnlockFrame(frameId);
    if (!fits) {
        log(format("MakeFrameCalibration: Error getting frame ID = %d.", static_cast<int>(frameId)));
        return -1;
    }
    return 0;
}

int CalibHost::correctArray(uint32_t devId, uint32_t frameIndex, uint32_t pixelCount, const double* source,
                            double* out)
{
    // Every failure below zeroes pixelCount values of out, when out is not null, and returns 1.
    CalibContext* ctx = context(static_cast<int>(devId));
    if (!ctx) {
        log(format("MakeArrayCorrection: Invalid device ID (devID=0x%x)", devId));
        zero(out, pixelCount);
        return 1;
    }
    const int pixels = ctx->pixelCount();
    // A null source or out is reported with the size message.
    if (pixelCount != static_cast<uint32_t>(pixels) || !source || !out) {
        log(format("MakeArrayCorrection: Incorrect frame size (Frame: %d, Calib: %d)", static_cast<int>(pixelCount),
                   pixels));
        zero(out, pixelCount);
        return 1;
    }
    double time = 0.0;
    uint32_t size = sizeof time;
    int type = 0;
    // The time is read from the device's frame at frameIndex, not from source; the correction
    // writes its thickness straight into out.
    if (mgr_->tvkCtrlGetFrameAttrib(devId, static_cast<int>(frameIndex), "Acq time", &time, &size, &type) != 0 ||
        size != sizeof time || !(time > 0.0) || !std::isfinite(time)) {
        log(format("MakeArrayCorrection: Couldn't get exposition time for frame = %d.", static_cast<int>(frameIndex)));
        zero(out, pixelCount);
        return 1;
    }
    if (ctx->correct(source, nullptr, pixels, time, out, nullptr) != Status::ok) {
        zero(out, pixelCount);
        return 1;
    }
    return 0;
}

namespace {

// The context of a device for the functions that show what a context holds, with their messages.
CalibContext* checkedContext(const CalibHost& host, const char* prefix, uint32_t devId, uint32_t pixelCount,
                             double* out)
{
    // Both failures zero out, so the caller always gets a defined array; the returned context is
    // the host's and outlives the call.
    CalibContext* ctx = host.context(static_cast<int>(devId));
    if (!ctx) {
        host.log(format("%s Invalid device ID (devID=0x%x)", prefix, devId));
        zero(out, pixelCount);
        return nullptr;
    }
    const int pixels = ctx->pixelCount();
    if (pixelCount != static_cast<uint32_t>(pixels) || !out) {
        host.log(format("%s Incorrect frame size (Frame: %d, Calib: %d)", prefix, static_cast<int>(pixelCount), pixels));
        zero(out, pixelCount);
        return nullptr;
    }
    return ctx;
}

// The average function logs under the frames-correction prefix, and the mask and point views share
// the other one; format adds the space after it.
constexpr char kAveragePrefix[] = "MakeFramesCorrection:";
constexpr char kShowPrefix[] = "GetFramesCorrectionError:";

} // namespace

int CalibHost::correctedAverage(uint32_t devId, uint32_t pixelCount, double* out)
{
    CalibContext* ctx = checkedContext(*this, kAveragePrefix, devId, pixelCount, out);
    if (!ctx)
        return 1;
    // Fills out with the context's current thickness; a failing status zeroes the whole output.
    if (ctx->currentResult(out, nullptr, static_cast<int>(pixelCount), true) != Status::ok) {
        zero(out, pixelCount);
        return 1;
    }
    return 0;
}

int CalibHost::showMask(uint32_t devId, uint32_t pixelCount, double* out)
{
    CalibContext* ctx = checkedContext(*this, kShowPrefix, devId, pixelCount, out);
    if (!ctx)
        return 1;
    if (ctx->mask(out, static_cast<int>(pixelCount)) != Status::ok) {
        zero(out, pixelCount);
        return 1;
    }
    return 0;
}

int CalibHost::selectedPoint(uint32_t devId, uint32_t pixelCount, double* out, bool sigma)
{
    CalibContext* ctx = checkedContext(*this, kShowPrefix, devId, pixelCount, out);
    if (!ctx)
        return 1;
    const Status s = ctx->selectedPointRate(out, static_cast<int>(pixelCount), sigma);
    if (s != Status::ok) {
        // Only a refusal gets this message; other failing statuses zero the output without a
        // message from here.
        if (s == Status::refused)
            log(std::string(kShowPrefix) + " Currently no point selected");
        zero(out, pixelCount);
        return 1;
    }
    return 0;
}

// ---- registration ----

namespace {

int callFrame(void* user, const _FuncSlot* in, void* const*)
{
    // Only the frame id in in[0] is read; the frame is changed in place, so outputs are ignored. A
    // null input gives -1, as the frame function's own failures do.
    if (!in)
        return -1;
    return static_cast<CalibHost*>(user)->correctFrame(static_cast<uint32_t>(in[0].u));
}

int callArray(void* user, const _FuncSlot* in, void* const* out)
{
    // dst is taken before the input check; a null out gives a null dst, which correctArray reports
    // as a size failure. The slots are read in the order registerFunctions declares them.
    double* dst = out ? static_cast<double*>(out[0]) : nullptr;
    if (!in)
        return 1;
    return static_cast<CalibHost*>(user)->correctArray(static_cast<uint32_t>(in[0].u), static_cast<uint32_t>(in[1].u),
                                                       static_cast<uint32_t>(in[2].u),
                                                       static_cast<const double*>(in[3].p), dst);
}

// Kind is fixed per registration: 0 average, 1 mask, 2 the point's rate, and 3 or any other value
// its sigma. in[1], the dummy frame index, is never read.
template <int Kind>
int callShow(void* user, const _FuncSlot* in, void* const* out)
{
    double* dst = out ? static_cast<double*>(out[0]) : nullptr;
    if (!in)
        return 1;
    CalibHost& host = *static_cast<CalibHost*>(user);
    const uint32_t dev = static_cast<uint32_t>(in[0].u);
    const uint32_t count = static_cast<uint32_t>(in[2].u);
    switch (Kind) {
    case 0: return host.correctedAverage(dev, count, dst);
    case 1: return host.showMask(dev, count, dst);
    case 2: return host.selectedPoint(dev, count, dst, false);
    default: return host.selectedPoint(dev, count, dst, true);
    }
}

// The registrations use count 1 for scalar inputs and -1 for the double arrays; copyText writes
// the name into the item's fixed field.
void setParam(_FuncParam& p, uint32_t type, int32_t count, const char* name)
{
    p.type = type;
    p.count = count;
    plat::copyText(p.name, name);
}

} // namespace

int CalibHost::registerFunctions()
{
    struct Entry {
        const char* name;
        const char* description;
        FuncItemCallback callback;
        const char* output; // null: none
    };
    // Each entry's callback also sets its input layout below: callFrame gets one input, callArray
    // four, and the views three.
    const Entry entries[] = {
        {kFuncFrame, "Beam Hardening Correction of selected frame", callFrame, nullptr},
        {kFuncArray, "Filter - Beam hardening correction of given data", callArray, "CalibrateddData"},
        {kFuncAverage, "Beam hardening correction of average of all frames", callShow<0>, "CalibrateddData"},
        {kFuncMask, "Shows current mask computed from the calibration", callShow<1>, "Mask"},
        {kFuncPoint, "Shows currently selected calibration point", callShow<2>, "Calib point"},
        {kFuncPointErr, "Shows currently selected calibration point sigma", callShow<3>, "Calib point"},
    };
    for (const Entry& e : entries) {
        _FuncItem item{};
        item.callback = e.callback;
        // Compares function pointers, so a new entry with callFrame or callArray gets that layout.
        if (e.callback == callFrame) {
            item.inCount = 1;
            setParam(item.in[0], TYPE_U32, 1, "FrameID");
        } else {
            item.inCount = 3;
            setParam(item.in[0], TYPE_U32, 1, "DeviceID");
            setParam(item.in[1], TYPE_U32, 1, e.callback == callArray ? "FrameIndex" : "FrameIndex - dummy");
            setParam(item.in[2], TYPE_U32, 1, "PixelCount");
            if (e.callback == callArray) {
                item.inCount = 4;
                setParam(item.in[3], TYPE_DOUBLE, -1, "SourceData");
            }
        }
        if (e.output) {
            item.outCount = 1;
            setParam(item.out[0], TYPE_DOUBLE, -1, e.output);
        }
        plat::copyText(item.plugin, kLogSource);
        plat::copyText(item.function, e.name);
        plat::copyText(item.description, e.description);
        // The callbacks cast userData back to this host, so the host must outlive its
        // registration.
        item.userData = this;
        item.flags = 0;
        const int r = mgr_->mgrAddFuncItem(&item);
        // The failing item is not yet in registered_, so only the earlier ones are removed, and
        // the manager's code is returned.
        if (r != 0) {
            unregisterFunctions();
            return r;
        }
        registered_.push_back(e.name);
    }
    return 0;
}

void CalibHost::unregisterFunctions()
{
    // The results of removal are ignored; the list is cleared, so a second call does nothing.
    for (const std::string& name : registered_)
        mgr_->mgrRemoveFuncItem(kLogSource, name.c_str());
    registered_.clear();
}

} // namespace hcal
