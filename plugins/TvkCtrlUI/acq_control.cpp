/*
 * Plans the names of the files an acquisition series will write, checks them before a start, and
 * runs the series on a worker thread. A window edits AcqControl's settings, and startSeries copies
 * them into the run snapshot, so later edits reach a running series only through setRepeat.
 * runSeries reads the device's mode and sets the spacing, then loops over repetitions, each with
 * an optional random delay and one acquire call. The device's frame events come back through
 * noteFrameStarted and noteFrameCompleted, which count frames, write filtered frames and track the
 * trigger wait. getProgress derives its fractions from those counters, and endSeries restores
 * spacing 1 and tells the observer.
 */
#include "acq_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "pluginfw/frame_consumers.h"
#include "pluginfw/file_names.h"
#include "pluginfw/time_utils.h"

namespace {

// Source name under which these messages appear in the manager's log.
constexpr const char* kSource = "tvkctrlui";

// Mode 8 counts as both trigger-start and trigger-stop; any other value, such as the 1 that
// runSeries starts from, counts as neither.
bool isTriggerStart(int mode) { return mode == 2 || mode == 8; }
bool isTriggerStop(int mode) { return mode == 4 || mode == 8; }

// Frames of one run: a test-pulse acquisition makes one.
int framesPerRun(const AcqSettings& s) { return s.acqType == 2 ? 1 : std::max(s.acqCount, 1); }

// Name of frame k of a run of repetition rep (0: the first run) under base; empty when too long.
std::string outputName(const std::string& base, const AcqSettings& s, int rep, int repDigits, int k)
{
    // Example: base "run.txt", a frame acquisition of 12 frames, rep 3 with 2 repetition digits.
    // The repetition tag gives "run_r03_.txt", and frame k = 5, padded to the 2 digits of 11,
    // gives "run_r03_05.txt"; in the first run the same frame is "run05.txt".
    const int count = framesPerRun(s);
    std::string name = base;
    if (rep > 0)
        name = makeTaggedFileName(base, "_r", rep, repDigits, s.acqType == 0 ? "_" : "");
    // Integral and test-pulse runs, and runs of one frame, get no frame index; an empty name from
    // an over-long repetition tag stays empty.
    if (name.empty() || count <= 1 || s.acqType != 0)
        return name;
    return makeTaggedFileName(name, "", k, decimalDigits(uint64_t(count - 1)), "");
}

// 0, the unlimited count, still gets one digit; 100 gives 3.
int repetitionDigits(uint32_t repeatCount) { return repeatCount == 0 ? 1 : decimalDigits(repeatCount); }

} // namespace

int decimalDigits(uint64_t value)
{
    // Counts digits by dividing by ten: 0 to 9 give 1, 11 gives 2, 100 gives 3.
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

std::string makeTaggedFileName(const std::string& base, const char* prefix, int index, int digits,
                               const char* suffix)
{
    // A negative index or width gives the empty name, as does a result longer than kMaxFileName;
    // callers read empty as no file.
    if (index < 0 || digits < 0)
        return {};
    // The extension starts at the last dot only if that dot lies after the last '/': in
    // "data/a.b/frame" the dot belongs to a folder, so index 7 with prefix "_r" and 3 digits gives
    // "data/a.b/frame_r007".
    const size_t slash = base.rfind('/');
    const size_t dot = base.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string number = std::to_string(index);
    // Zero-pads up to the width; a wider number is kept whole, so 1234 at 2 digits stays "1234".
    if (number.size() < size_t(digits))
        number.insert(0, size_t(digits) - number.size(), '0');
    std::string out = hasExt ? base.substr(0, dot) : base;
    out += prefix ? prefix : "";
    out += number;
    out += suffix ? suffix : "";
    if (hasExt)
        out += base.substr(dot);
    return out.size() <= kMaxFileName ? out : std::string();
}

std::vector<std::string> plannedOutputNames(const AcqSettings& s, bool raw, size_t maxNames)
{
    // Lists the names in write order, each repetition's frames in turn, and stops at maxNames;
    // names too long to build are left out.
    std::vector<std::string> names;
    const std::string& base = raw ? s.fileName : s.filtFileName;
    const uint32_t flags = raw ? s.fileFlags : s.filtFlags;
    // No names when nothing would be written: no base, the no-file flag, raw output off (flags 0),
    // a test-pulse run, or filtered output with no chain.
    if (base.empty() || (flags & kFileFlagNoFile) || (raw && (flags == 0 || s.acqType == 2)) ||
        (!raw && s.filterChainId == 0))
        return names;
    // Repetitions run from 0 to this value inclusive; an unlimited count (repeat on, repeatCount
    // 0) is represented by the ten runs 0 to 9.
    const uint32_t repetitions = !s.repeat ? 0 : s.repeatCount == 0 ? 9 : s.repeatCount;
    const int digits = repetitionDigits(s.repeatCount);
    const int count = s.acqType == 0 ? framesPerRun(s) : 1;
    for (uint32_t rep = 0; rep <= repetitions; ++rep)
        for (int k = 0; k < count; ++k) {
            if (names.size() >= maxNames)
                return names;
            std::string name = outputName(base, s, int(rep), digits, k);
            if (!name.empty())
                names.push_back(std::move(name));
        }
    return names;
}

namespace {

// A name as the file system resolves it, so that two spellings of one file compare equal.
std::string resolvedName(const std::string& name)
{
    // If absolute() fails, the name is normalised as given; otherwise "./out/../a.txt" and "a.txt"
    // both become the same path in the current folder.
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(name, ec);
    return (ec ? std::filesystem::path(name) : p).lexically_normal().string();
}

// The files an output writes under its names: each data file and, unless left out, its description file.
std::vector<std::string> writtenFiles(const std::vector<std::string>& names, uint32_t flags)
{
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back(resolvedName(name));
        char dsc[kMaxFileName + 1];
        // A description file counts only when FSAVE_NODSC is clear and makeDscFileName succeeds.
        if (!(flags & FSAVE_NODSC) && makeDscFileName(name.c_str(), dsc) == 0)
            files.push_back(resolvedName(dsc));
    }
    return files;
}

} // namespace

std::string outputNamesProblem(const AcqSettings& s)
{
    // Follows plannedOutputNames' raw condition without the name test, so an empty name is
    // reported here rather than silently writing nothing.
    const bool rawFiles = s.fileFlags != 0 && !(s.fileFlags & kFileFlagNoFile) && s.acqType != 2;
    if (rawFiles && s.fileName.empty())
        return "The file name is empty.";
    // A file in a folder that does not exist is never written: the frame exposed for it would be lost.
    const bool filtFiles = s.filterChainId != 0 && !(s.filtFlags & kFileFlagNoFile) && !s.filtFileName.empty();
    // The raw and filtered bases that would be used; a null entry stands for an output that writes
    // nothing.
    for (const std::string* name : {rawFiles ? &s.fileName : nullptr, filtFiles ? &s.filtFileName : nullptr}) {
        if (!name)
            continue;
        const std::filesystem::path folder = std::filesystem::path(*name).parent_path();
        std::error_code ec;
        // A bare name has no parent folder and passes; with ec, is_directory reports an unreadable
        // folder as missing instead of throwing.
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
            return "The folder " + folder.string() + " does not exist.";
        if (std::filesystem::is_directory(*name, ec))
            return "The file name " + *name + " is a folder.";
    }
    const std::vector<std::string> raw = writtenFiles(plannedOutputNames(s, true), s.fileFlags);
    if (raw.empty())
        return {};
    // Compares the resolved data and description files of both outputs, so two spellings of one
    // path are caught; the first shared file is named in the message.
    const std::set<std::string> rawSet(raw.begin(), raw.end());
    for (const std::string& file : writtenFiles(plannedOutputNames(s, false), s.filtFlags))
        if (rawSet.count(file))
            return "The raw and the filtered output would both write the file " + file + ".";
    return {};
}

AcqControl::~AcqControl()
{
    // The abort comes first, so a running series stops and the wait does not last for its
    // remaining repetitions.
    requestAbort();
    waitForThread(*this);
}

void AcqControl::setRepeat(bool on)
{
    // repeat_ is what the running loop reads, so switching repeat off ends a running series after
    // its current run, while settings_ keeps the choice for the next start.
    settings_.repeat = on;
    repeat_ = on;
}

bool AcqControl::startSeries()
{
    if (isRunning())
        return false;
    // The loop and the frame callbacks read run_ and never settings_, so edits made during a
    // series change only the next one.
    run_ = settings_;
    repeat_ = settings_.repeat != 0;
    return start();
}

void AcqControl::abort()
{
    // Stops the device's current operation; noteFrame* call this again when an abort was
    // requested.
    if (mgr_ && devIndex_ >= 0)
        mgr_->tvkCtrlAbortOperation(unsigned(devIndex_));
}

void AcqControl::logMsg(const char* fmt, int value, const char* text) const
{
    if (!mgr_ || !mgr_->mgrLogMsg)
        return;
    if (text)
        mgr_->mgrLogMsg(kSource, fmt, 0, text);
    else
        mgr_->mgrLogMsg(kSource, fmt, 0, value);
}

double AcqControl::delayFor()
{
    const double from = run_.delayFrom, to = run_.delayTo;
    // The bounds may come in either order; equal bounds need no draw.
    if (from == to)
        return from;
    std::uniform_real_distribution<double> draw(std::min(from, to), std::max(from, to));
    // The clamp keeps a drawn value inside the range despite rounding.
    return std::clamp(draw(random_), std::min(from, to), std::max(from, to));
}

int AcqControl::acquire(const std::string& name)
{
    const unsigned dev = unsigned(devIndex_);
    // Raw files are written only with output on and a name; runSeries clears an over-long base, so
    // that run acquires without a file.
    const bool toFile = run_.fileFlags != 0 && !name.empty();
    const uint32_t flags = toFile ? run_.fileFlags : 0;
    const char* file = toFile ? name.c_str() : nullptr;
    inPerform_ = true;
    // A type outside 0 to 2 acquires nothing and returns 0.
    int rc = 0;
    // The device's abort flag may have been cleared since the request (each acquisition starts clean):
    // a request that came before this point is checked once more, and noteFrame* repeat it.
    if (abortRequested())
        rc = -152;
    else if (run_.acqType == 0)
        rc = mgr_->tvkCtrlPerformFrameAcq(dev, run_.acqCount, run_.acqTime, flags, file);
    else if (run_.acqType == 1)
        rc = mgr_->tvkCtrlPerformIntegralAcq(dev, run_.acqCount, run_.acqTime, flags, file);
    else if (run_.acqType == 2)
        rc = mgr_->tvkCtrlPerformTestPulseAcq(dev, run_.pulseHeight, run_.pulsePeriod, run_.pulseCount, 0);
    // Cleared so that device events arriving after this call are ignored by inOwnAcquisition.
    inPerform_ = false;
    return rc;
}

int AcqControl::run()
{
    // A fault that escapes an acquisition (a hardware library's, translated) still ends the series as
    // the window knows it: spacing back to 1 and the end reported, or the window would wait for it
    // forever. The thread's own handler then reports it to the manager's log.
    try {
        runSeries();
    } catch (...) {
        // acquire never reached its own reset, so it is cleared here.
        inPerform_ = false;
        endSeries();
        throw;
    }
    endSeries();
    return 0;
}

void AcqControl::endSeries()
{
    mgr_->tvkCtrlSetAcqSpacing(unsigned(devIndex_), 1);
    if (observer_)
        observer_->seriesEnded();
}

void AcqControl::runSeries()
{
    // Recorded so that inOwnAcquisition accepts only frame events raised on this thread.
    workerThread_ = std::this_thread::get_id();
    const unsigned dev = unsigned(devIndex_);
    const double start = getPreciseTime();
    frameStart_ = start;
    // Seeded for each series from the steady clock, so repeated series draw different delays.
    random_.seed(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    int mode = 1;
    // The mode stays 1 if the manager reports none; in a trigger-start mode, the first frame waits
    // for its trigger.
    mgr_->tvkCtrlGetAcqMode(dev, &mode);
    acqMode_ = mode;
    waitingForTrigger_ = isTriggerStart(mode);
    waitingDelay_ = false;
    if (run_.refreshDacs)
        mgr_->tvkCtrlRefreshDACs(dev);
    if (run_.refreshPixCfg)
        mgr_->tvkCtrlRefreshPixelsCfg(dev);
    const int spacing = run_.acqType == 2 ? run_.tpSpacing : run_.acqSpacing;
    // The spacing is clamped to 1..64, and test pulses use their own spacing; endSeries sets it
    // back to 1.
    mgr_->tvkCtrlSetAcqSpacing(dev, std::clamp(spacing, 1, 64));

    std::string name = run_.fileName;
    currentDelay_ = 0;
    repIndex_ = 0;
    repDigits_ = repetitionDigits(run_.repeatCount);
    // Each pass is one run: rep 0 is the first run, and later runs are preceded by the delay.
    for (;;) {
        runStart_ = frameStart_ = getPreciseTime();
        framesDone_ = 0;
        const int rep = repIndex_;
        if (rep > 0) {
            if (observer_)
                observer_->repetitionStarting(rep);
            if (run_.delayFrom > 0 || run_.delayTo > 0) {
                const double delay = delayFor();
                currentDelay_ = delay;
                delayStart_ = getPreciseTime();
                waitingDelay_ = true;
                // The wait ends early once the abort flag is set, and the check below then skips
                // the acquisition.
                preciseWait(delay, &abortFlag());
                waitingDelay_ = false;
            }
        }
        if (abortRequested())
            break;
        if (rep > 0) {
            if (run_.fileFlags != 0) {
                // Example: "run.txt" with repeatCount 12 gives "run_r03_.txt" for rep 3 in frame
                // mode and "run_r03.txt" otherwise; an empty result means that run writes no file.
                name = makeTaggedFileName(run_.fileName, "_r", rep, repDigits_, run_.acqType == 0 ? "_" : "");
                if (name.empty() && !run_.fileName.empty())
                    logMsg("File name too long (over 511 characters), no file written: %s", 0, run_.fileName.c_str());
            }
            if (observer_)
                observer_->repetitionAcquiring(rep);
        } else if (run_.fileFlags != 0 && name.size() > kMaxFileName) {
            // The first run uses the base as it is, unless the base is too long.
            logMsg("File name too long (over 511 characters), no file written: %s", 0, name.c_str());
            name.clear();
        }
        // The return code is not examined; an abort shows up in abortRequested below.
        acquire(name);
        repIndex_ = rep + 1;
        // There are repeatCount + 1 runs in total: with repeatCount 3, after rep 3 repIndex_ is 4
        // and 4 <= 3 fails. repeatCount 0 repeats until repeat is switched off or an abort comes.
        const bool more = (run_.repeatCount == 0 || uint32_t(repIndex_) <= run_.repeatCount) && repeat_ &&
                          !abortRequested();
        if (!more)
            break;
    }
}

bool AcqControl::inOwnAcquisition() const
{
    // Events for acquisitions this worker did not start, or raised on another thread, fail one of
    // the two tests and are ignored.
    return inPerform_ && workerThread_.load() == std::this_thread::get_id();
}

void AcqControl::noteFrameStarted()
{
    if (!inOwnAcquisition())
        return;
    if (abortRequested())
        abort();
    // A frame has begun: its elapsed time counts from here, and the trigger wait is over.
    frameStart_ = getPreciseTime();
    waitingForTrigger_ = false;
}

void AcqControl::noteFrameCompleted()
{
    if (!inOwnAcquisition())
        return;
    if (abortRequested())
        abort();
    const int done = ++framesDone_;
    // An integral acquisition has one frame, summed over its exposures: it is filtered once, when its
    // last exposure is in.
    const bool filterNow = run_.acqType != 1 || done == run_.acqCount;
    if (run_.filterChainId != 0 && filterNow)
        writeFilteredFrame();
    // In a trigger-start mode, every frame but the last waits for a new trigger.
    if (done < run_.acqCount && isTriggerStart(acqMode_))
        waitingForTrigger_ = true;
}

std::string AcqControl::filteredName() const
{
    // Frame acquisitions name the filtered file after the frame just completed (framesDone_ - 1);
    // other types pass 0, which outputName does not use.
    const int k = run_.acqType == 0 ? framesDone_ - 1 : 0;
    return outputName(run_.filtFileName, run_, repIndex_, repDigits_, std::max(k, 0));
}

int AcqControl::writeFilteredFrame()
{
    // The same index picks the device frame whose id the filter chain is asked for.
    const int k = run_.acqType == 0 ? framesDone_ - 1 : 0;
    uint32_t uid = 0;
    OwnedFrame filtered(mgr_); // closed on return, after its file is written
    if (mgr_->tvkCtrlGetFrameID(unsigned(devIndex_), k, &uid) != 0 ||
        mgr_->mgrGetFilteredFrame(run_.filterChainId, uid, filtered.receive()) != 0 || !filtered) {
        // On failure, the frame number is logged and nothing is saved.
        logMsg("Failed to get filtered frame (number: %d)", framesDone_ - 1);
        return -1;
    }
    // The filtered file follows its own no-file flag and name, whatever the raw output does.
    if (!(run_.filtFlags & kFileFlagNoFile) && !run_.filtFileName.empty()) {
        const std::string name = filteredName();
        if (name.empty())
            logMsg("File name too long (over 511 characters), no file written: %s", 0, run_.filtFileName.c_str());
        else
            mgr_->mgrSaveFrame(filtered.id(), name.c_str(), run_.filtFlags);
    }
    return 0;
}

AcqProgress AcqControl::getProgress() const
{
    // Fractions in 0..1 for the window. Example for frames: acqCount 4, one frame done, 2.5 s into
    // a 5 s exposure gives frame 0.5 and total (1 + 0.5) / 4 = 0.375.
    AcqProgress p;
    const double now = getPreciseTime();
    p.frameElapsed = now - frameStart_;
    p.runElapsed = now - runStart_;
    p.framesDone = framesDone_;
    // A test-pulse run counts as complete at once.
    if (run_.acqType == 2) {
        p.total = p.frame = 1;
        return p;
    }
    const int count = std::max(run_.acqCount, 1);
    const int mode = acqMode_;
    // While a trigger is awaited, or in a trigger-stop mode, the frame fraction is not derived
    // from time and keeps AcqProgress's default.
    if (!waitingForTrigger_ && !isTriggerStop(mode)) {
        if (p.framesDone >= count)
            p.frame = 1;
        else if (run_.acqTime > 0)
            p.frame = std::min(1.0, p.frameElapsed / run_.acqTime);
    }
    p.total = std::min(1.0, (p.framesDone + p.frame) / count);
    return p;
}
