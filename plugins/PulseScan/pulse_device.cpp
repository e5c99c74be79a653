/*
 * Turns each completed acquisition of one device into an analysis: PulseDeviceSet routes the
 * manager's callback by device id, and PulseDevice reads that acquisition's last frame and its
 * "Scope data" attribute, then analyses them under mutex_ only while the analysis is running.
 * start and stop switch it on and off, and takeResults hands out its results. Each change goes
 * through changed(), which calls the window's refresh handler only when refresh_.request() agrees;
 * takeResults marks the request taken. Ids with no PulseDevice are checked against the manager,
 * and at most 1024 of them are logged, once each.
 */
#include "pulse_device.h"

#include <algorithm>
#include <exception>

namespace {

// Devices beyond this many pixels are not analysed (64 chips' worth).
constexpr uint32_t kMaxPixels = 64u * 65536u;
// Ids without a record that are remembered; beyond them unknown ids pass silently.
constexpr size_t kMaxStrangers = 1024;

} // namespace

void PulseDevice::onAcqCompleted(const _MgrFuncTable& table)
{
    if (!windowOpen)
        return;
    int framesDone = 0;
    // Only the frames-done count is asked for; the other outputs are passed as null.
    if (table.tvkCtrlGetAcqInfo(devId_, nullptr, nullptr, nullptr, &framesDone) != 0) {
        table.mgrLogMsg(kPulseScanSource, "CallBack: tvkCtrlGetAcqInfo failed", 0);
        return;
    }
    if (framesDone <= 0)
        return; // no frame to read
    _DevInfo info{};
    // The pixel count must split into whole rows: 65536 pixels with rows of 256 give a height of
    // 256, while a count that leaves a remainder is skipped.
    if (table.tvkCtrlGetDevInfo(devId_, &info) != 0 || info.rowLength <= 0 || info.pixelCount <= 0 ||
        static_cast<uint32_t>(info.pixelCount) > kMaxPixels || info.pixelCount % info.rowLength != 0)
        return;
    const uint32_t pixels = static_cast<uint32_t>(info.pixelCount);
    frame_.resize(pixels);
    // Frame indices start at 0, so the last frame of three done is index 2.
    const int last = framesDone - 1;
    if (table.tvkCtrlGetFrame16(devId_, frame_.data(), pixels, last) != 0)
        return;
    // The sample buffer holds 16-bit values, so its capacity in bytes halves to get its length.
    // The attribute's size comes back in bytes; it is capped at that capacity before the halving,
    // which also drops an odd byte.
    samples_.resize(kScopeBufferBytes / 2);
    uint32_t size = kScopeBufferBytes;
    int type = 0;
    unsigned count = 0;
    if (table.tvkCtrlGetFrameAttrib(devId_, last, "Scope data", samples_.data(), &size, &type) == 0)
        count = std::min(size, kScopeBufferBytes) / 2;
    // exchange makes only the first acquisition that brings scope samples force a refresh, even
    // while the analysis is stopped.
    if (count > 0 && !scopeSeen_.exchange(true))
        changed(); // the window stops waiting for its input, also before a measurement
    analyse(reinterpret_cast<const uint16_t*>(frame_.data()), static_cast<unsigned>(info.rowLength),
            pixels / static_cast<uint32_t>(info.rowLength), samples_.data(), count);
}

void PulseDevice::analyse(const uint16_t* frame, unsigned width, unsigned height, const uint16_t* samples,
                          unsigned count)
{
    {
        // The analysis runs under mutex_, but changed() is called after the lock is released, so a
        // handler that calls takeResults can take mutex_ without deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return;
        analysis_.analyse(frame, width, height, samples, count);
    }
    changed();
}

void PulseDevice::changed()
{
    if (!refresh_.request())
        return;
    // The handler is called under refreshMutex_, so setRefreshHandler cannot swap it out while it
    // runs.
    std::lock_guard<std::mutex> lock(refreshMutex_);
    if (refreshHandler_)
        refreshHandler_(devId_);
}

void PulseDevice::setRefreshHandler(std::function<void(unsigned)> handler)
{
    std::lock_guard<std::mutex> lock(refreshMutex_);
    refreshHandler_ = std::move(handler);
    refresh_.taken(); // a request the old window did not take is not waited for
}

void PulseDevice::start(const PulseSettings& settings)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        analysis_.setSettings(settings);
        // The new settings are applied before the reset, so the reset state is built from them.
        analysis_.reset();
        running_ = true;
    }
    changed();
}

void PulseDevice::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

bool PulseDevice::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void PulseDevice::setSettings(const PulseSettings& settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    analysis_.setSettings(settings);
}

PulseSettings PulseDevice::settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return analysis_.settings();
}

PulseResults PulseDevice::takeResults()
{
    refresh_.taken();
    std::lock_guard<std::mutex> lock(mutex_);
    return analysis_.results();
}

bool PulseDeviceSet::deviceExists(intptr_t devId) const
{
    // Ids below 0 or above the unsigned range are rejected before the cast to unsigned.
    if (devId < 0 || devId > UINT32_MAX)
        return false;
    _DevInfo info{};
    // Without the query function every id counts as existing; otherwise only TVK_ERR_DEV_INDEX
    // counts as absent, and any other error does not.
    return !table_->tvkCtrlGetDevInfo || table_->tvkCtrlGetDevInfo(static_cast<unsigned>(devId), &info) != TVK_ERR_DEV_INDEX;
}

std::shared_ptr<PulseDevice> PulseDeviceSet::add(unsigned devId)
{
    return devices_.findOrAdd(devId, [devId] { return std::make_shared<PulseDevice>(devId); });
}

bool PulseDeviceSet::firstSight(intptr_t devId)
{
    std::lock_guard<std::mutex> lock(strangersMutex_);
    // Once 1024 ids are remembered, every new id returns false, so unknown ids are no longer
    // logged.
    return strangers_.size() < kMaxStrangers && strangers_.insert(devId).second;
}

void PulseDeviceSet::acqCompleted(intptr_t devId)
{
    const bool ran = devices_.run(devId, [this](PulseDevice& device) {
        try {
            device.onAcqCompleted(*table_);
        } catch (const std::exception& e) {
            table_->mgrLogMsg(kPulseScanSource, "CallBack: %s", 0, e.what());
        } catch (...) {
            table_->mgrLogMsg(kPulseScanSource, "CallBack: unknown exception", 0);
        }
    });
    // Once the set is closed, callbacks for unknown ids are ignored without any check.
    if (ran || devices_.closed())
        return;
    if (firstSight(devId) && !deviceExists(devId))
        table_->mgrLogMsg(kPulseScanSource, "CallBack: Invalid device ID (devID=0x%x)", 0,
                          static_cast<unsigned>(devId));
}
