// The whole per-frame path of a user's session, frame after frame, as the running program takes it: the
// real manager in a scratch app folder with the filter plug-in, an acquisition call through the manager's
// function table (numbered binary files with description files, durable when the call returns, or no
// files), and on every frame's "tvkctrl" "AcqCompleted" event, in the acquiring thread:
//   mask       the "Tarvik mask" filter of the device, run by a filter chain on a copy of the frame
//              (mgrGetFilteredFrame, the copy closed at the end);
//   clusters   the cluster plug-in's analysis of the masked copy (its engine, ClustAnalData::processFrame:
//              the frame read from the manager, labelled and measured);
//   preview    the preview's model shows the frame and refreshes as after every new frame (statistics,
//              automatic range at the 0.01 / 0.99 fractiles, the histogram shown, Jet rendering), as with
//              "Max Auto Updates" unlimited.
// Rows: 1 chip (the simulated detector) and 4 chips (the USB library's simulated box, a 512 x 512 super
// matrix), in memory (no files), on tmpfs (/dev/shm) and on the disk the build folder is on, at 1, 10, 100
// and 1000 frames per call, 1000 frames a row. The frames hold about 1 % hits (dots, blobs and tracks) with
// every 97th pixel masked; no noise and zero exposure, so that the simulated detector costs next to nothing
// (the simulated box still makes every reply, which a real box does in its hardware: its work counts in the
// 4-chip rows' acquisition). Each row runs in a process of its own (how fast the path is depends on what
// the process did before: the C library keeps or returns freed frame memory by the sizes it has seen) and
// is measured 3 times (the 4-chip rows, which take longest, twice) in turns with its baseline; each figure
// is the best round (the machine's other load only adds time); before every measurement with files the disk
// is synced. The counters of a row and the table at the end, per frame (times in us):
//   fps, x link     frames/s of the whole path, and its ratio to the USB 2.0 link of the chips (1 chip
//                   464 frames/s, 4 chips 116)
//   acq             the acquisition calls without the event handlers (read-out, frame, files)
//   floor           the baseline of the files: the same files (names and sizes) written by hand with open,
//                   write, close, and one syncfs at each call's end
//   mask, clusters, preview
//   opencv          the baseline of the clusters: OpenCV's window test (inRange) and its fastest connected
//                   components with statistics (CCL_GRANA, 8-connected, one thread) on a masked frame of the
//                   same device (with OpenCV only: make bench installs it); the table also gives the
//                   clusters that each finds in a frame
//   cpu             CPU time of all the process's threads (getrusage), the sync worker's and the box
//                   monitor's too
// The table marks the goals: on tmpfs 1 chip at least twice the link (928 frames/s) at every call size; on
// the disk, durable on return, 1 chip at least 600 frames/s at 1 frame per call and 928 from 100 frames per
// call; 4 chips at least twice their link (232 frames/s) in memory and on tmpfs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/module.h"
#include "plugins/Clusterer/clust_anal_data.h"
#include "plugins/TvkCtrlUI/preview_view.h"
#include "pluginfw/array_files.h"
#include "hit_frame.h"
#include "picture_bench_frame.h"
#include "test_support/scratch_manager.h"

#ifdef OMBREL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRowFrames = 1000;
// Rounds of a row; the 4-chip rows, which take longest, have fewer.
int rounds(int chips)
{
    return chips == 1 ? 3 : 2;
}
constexpr int kCallSizes[] = {1, 10, 100, 1000};
constexpr uint32_t kChipSide = 256;
constexpr int kItemPoissonNoise = 1; // the simulated detector's hardware items
constexpr int kItemTimeElement = 2;

double linkFps(int chips)
{
    return chips == 1 ? 464.0 : 116.0;
}

enum class Medium { Memory, Tmpfs, Disk };
const char* mediumName(Medium m)
{
    return m == Medium::Memory ? "memory" : m == Medium::Tmpfs ? "tmpfs" : "disk";
}

// The goal of a row in frames/s, 0 for none.
double goalFps(int chips, Medium m, int perCall)
{
    if (chips == 4)
        return m == Medium::Disk ? 0 : 232;
    if (m == Medium::Tmpfs)
        return 928;
    if (m == Medium::Disk)
        return perCall == 1 ? 600 : perCall >= 100 ? 928 : 0;
    return 0;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// CPU seconds of all the process's threads.
double processCpu()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The hits of one chip, about 1 % of its pixels.
std::vector<int16_t> chipHits(uint32_t seed)
{
    return bench::hitFrame(int(kChipSide), 0.01, true, seed);
}

// Pixel configuration bit 0: the pixel is enabled; every 97th pixel is masked.
constexpr uint8_t kEnabled = 1;
bool masked(size_t pixel)
{
    return pixel % 97 == 0;
}

std::string deviceMessage(const _MgrFuncTable& t, unsigned dev)
{
    const char* text = nullptr;
    t.tvkCtrlGetInfoMsg(int(dev), nullptr, &text);
    return text && *text ? text : "(no message)";
}

// ---- the devices' frame path ----

// One device's handlers of its frames, as the mask filter, the cluster plug-in and a preview run them.
class Pipeline {
public:
    Pipeline(const _MgrFuncTable* t, unsigned dev, int maskChain)
        : t_(*t), dev_(dev), maskChain_(maskChain),
          clusters_(t, dev, [this](const std::string& text) { fail("cluster analysis: " + text); }), model_(t),
          view_(model_, settings_)
    {
        model_.setPicture(&picture_);
        settings_.autoRange = 1;
        settings_.autoRangeType = 1;
        settings_.showHistogram = 1;
        settings_.colorMap = ColorPalette::Jet;
        model_.setColorMap(settings_.colorMap);
    }
    unsigned device() const { return dev_; }

    struct Stages {
        double mask = 0, clusters = 0, preview = 0;
        double sum() const { return mask + clusters + preview; }
    };
    void reset()
    {
        clusters_.clear();
        stages_ = {};
        frames_ = 0;
        error_.clear();
    }
    const Stages& stages() const { return stages_; }
    int frames() const { return frames_; }
    const std::string& error() const { return error_; }
    double clustersPerFrame() const
    {
        const ClustTotals totals = clusters_.totals();
        int64_t all = 0;
        for (int64_t n : totals.all)
            all += n;
        return totals.frames ? double(all) / double(totals.frames) : 0.0;
    }

    // The device's current frame, in the acquiring thread.
    void onFrame()
    {
        int index = 0;
        uint32_t id = 0;
        if (int rc = t_.tvkCtrlGetAcqInfo(dev_, &index, nullptr, nullptr, nullptr); rc != 0)
            return fail("the acquisition of device " + std::to_string(dev_) + " cannot be asked for its frame (code " +
                        std::to_string(rc) + "): " + deviceMessage(t_, dev_));
        if (int rc = t_.tvkCtrlGetFrameID(dev_, index, &id); rc != 0)
            return fail("frame " + std::to_string(index) + " of device " + std::to_string(dev_) +
                        " cannot be found (code " + std::to_string(rc) + "): " + deviceMessage(t_, dev_));
        const Clock::time_point begin = Clock::now();
        uint32_t copy = 0;
        if (int rc = t_.mgrGetFilteredFrame(maskChain_, id, &copy); rc != 0)
            return fail("the mask chain failed on frame " + std::to_string(id) + " (code " + std::to_string(rc) + ")");
        const Clock::time_point masked = Clock::now();
        clusters_.processFrame(copy, std::to_string(id));
        const Clock::time_point clustered = Clock::now();
        if (model_.showFrame(id) != 0)
            fail("the preview cannot show frame " + std::to_string(id));
        view_.refresh();
        const Clock::time_point shown = Clock::now();
        t_.mgrCloseFrame(copy, nullptr);
        stages_.mask += seconds(masked - begin) + seconds(Clock::now() - shown);
        stages_.clusters += seconds(clustered - masked);
        stages_.preview += seconds(shown - clustered);
        ++frames_;
    }

    // The masked copy of a frame of one acquisition without files, as i16, for the clusters' baseline.
    bool takeBaselineFrame(std::string& error)
    {
        uint32_t id = 0, copy = 0;
        if (t_.tvkCtrlPerformFrameAcq(dev_, 1, 0.0, 0, nullptr) != 0 || t_.tvkCtrlGetFrameID(dev_, 0, &id) != 0 ||
            t_.mgrGetFilteredFrame(maskChain_, id, &copy) != 0) {
            error = "no masked frame of device " + std::to_string(dev_) + ": " + deviceMessage(t_, dev_);
            return false;
        }
        bool ok = t_.mgrGetFrameSize(copy, &baseline_.width, &baseline_.height) == 0;
        if (ok) {
            baseline_.values.resize(size_t(baseline_.width) * baseline_.height);
            uint32_t bytes = uint32_t(baseline_.values.size() * sizeof(int16_t));
            ok = t_.mgrGetFrameData(copy, baseline_.values.data(), &bytes, TYPE_I16) == 0;
        }
        t_.mgrCloseFrame(copy, nullptr);
        if (!ok)
            error = "the masked copy of frame " + std::to_string(id) + " cannot be read";
        return ok;
    }
    struct Frame {
        std::vector<int16_t> values;
        uint32_t width = 0, height = 0;
    };
    const Frame& baselineFrame() const { return baseline_; }

private:
    void fail(const std::string& text)
    {
        if (error_.empty())
            error_ = text;
    }

    const _MgrFuncTable& t_;
    unsigned dev_;
    int maskChain_;
    ClustAnalData clusters_;
    PictureData model_;
    bench::NullPicture picture_;
    PreviewSettings settings_;
    PreviewView view_;
    Stages stages_;
    int frames_ = 0;
    std::string error_;
    Frame baseline_;
};

Pipeline* g_active = nullptr; // the pipeline of the row being measured

void onAcqCompleted(intptr_t dev)
{
    if (g_active && unsigned(dev) == g_active->device())
        g_active->onFrame();
}

// ---- the app folder ----

// The real manager in a scratch app folder: the simulated detector with the hits of one chip as its image,
// the USB library with one simulated 4-chip box, the filter plug-in, and a plug-in that hands out the
// manager's function table.
class App {
public:
    App()
    {
        const char* base = std::getenv("OMBREL_BENCH_TMP");
        dir_ = std::string(base && *base ? base : "/tmp") + "/whole-path-" + std::to_string(::getpid());
        try {
            build();
            manager_ = std::make_unique<ombrel_test::ScratchManager>(dir_, dir_ + "/plugins/whole_path_table.so",
                                                                     "wholePathTable");
        } catch (const std::exception& e) {
            error_ = e.what();
            return;
        }
        t_ = manager_->table();
        if (!t_) {
            error_ = "the manager did not start in " + dir_ + " (its log.txt tells why)";
            return;
        }
        if (!findDevices() || !setUpDevice(dev1_, 1) || !setUpDevice(dev4_, 4))
            return;
        if (const int rc = t_->mgrRegisterCallback("tvkctrl", "AcqCompleted", onAcqCompleted); rc != 0)
            error_ = "the event \"AcqCompleted\" cannot be subscribed to (code " + std::to_string(rc) + ")";
        else
            subscribed_ = true;
    }
    ~App()
    {
        if (subscribed_)
            t_->mgrUnregisterCallback("tvkctrl", "AcqCompleted", onAcqCompleted);
        pipelines_.clear();
        manager_.reset();
        // A folder whose manager failed is kept for its log.
        std::error_code ec;
        if (error_.empty())
            fs::remove_all(dir_, ec);
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const std::string& error() const { return error_; }
    const _MgrFuncTable& table() const { return *t_; }
    Pipeline* pipeline(int chips) { return pipelines_.count(chips) ? pipelines_[chips].get() : nullptr; }

private:
    void build()
    {
        fs::create_directories(dir_ + "/hwlibs");
        fs::create_directories(dir_ + "/plugins");
        for (const char* file : {"libTvkManager.so", "libTvkCtrl.so", "ChainEdit.so", "hwlibs/tvkHwDummy.so",
                                 "hwlibs/tvkHwUSB.so"})
            fs::copy_file(fs::path(WHOLE_PATH_APP_DIR) / file, fs::path(dir_) / file);
        if (fs::exists(fs::path(WHOLE_PATH_APP_DIR) / "configs"))
            fs::copy(fs::path(WHOLE_PATH_APP_DIR) / "configs", dir_ + "/configs", fs::copy_options::recursive);
        fs::copy_file(WHOLE_PATH_TABLE_PLUGIN, dir_ + "/plugins/whole_path_table.so");
        write(dir_ + "/tvkmanager.ini", "[Plugins]\nChainEdit.so\nplugins/whole_path_table.so\n");
        write(dir_ + "/hwlibs/tvkHwDummy.ini", "[Dummy]\nCount=1\nUnique=0\n");
        write(dir_ + "/hwlibs/tvkHwUSB.ini", "[Link]\nBackend = sim\n[SimBox]\nBoxes = 1\nChips = 4\n");
        const std::vector<int16_t> image = chipHits(1);
        char err[4096] = "";
        const std::string path = dir_ + "/hwlibs/dummy_2000.txt";
        if (writeAsciiI16File(path.c_str(), image.data(), unsigned(image.size()), kChipSide, err) != 0)
            throw std::runtime_error("cannot write " + path + ": " + err);
    }
    static void write(const std::string& path, const std::string& text)
    {
        FILE* f = std::fopen(path.c_str(), "w");
        bool ok = f && std::fputs(text.c_str(), f) >= 0;
        if (f && std::fclose(f) != 0)
            ok = false;
        if (!ok)
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }

    bool findDevices()
    {
        unsigned dev = 0;
        int count = 0;
        for (int rc = t_->tvkCtrlGetFirstTvk(&dev, &count); rc == 0; rc = t_->tvkCtrlGetNextTvk(&dev)) {
            _DevInfo info{};
            if (t_->tvkCtrlGetDevInfo(dev, &info) != 0)
                continue;
            if (info.chipCount == 1 && dev1_ < 0)
                dev1_ = int(dev);
            else if (info.chipCount == 4 && dev4_ < 0)
                dev4_ = int(dev);
        }
        if (dev1_ < 0 || dev4_ < 0)
            error_ = std::string("no ") + (dev1_ < 0 ? "simulated detector" : "simulated 4-chip USB box") +
                     " among the manager's devices (its log.txt in " + dir_ + " tells why)";
        return error_.empty();
    }

    // The device's pixel configuration, its mask chain and its pipeline.
    bool setUpDevice(int devIndex, int chips)
    {
        const unsigned dev = unsigned(devIndex);
        const uint32_t side = chips == 1 ? kChipSide : 2 * kChipSide;
        std::vector<uint8_t> config(size_t(side) * side);
        int rc = 0;
        if (chips == 1) {
            // The image holds the hits; the detector's noise and exposure scaling are off.
            const int32_t off = 0;
            const double noScaling = 0.0;
            for (size_t i = 0; i < config.size(); ++i)
                config[i] = masked(i) ? 0 : kEnabled;
            rc = t_->tvkCtrlSetHwInfoItem(dev, kItemPoissonNoise, &off, sizeof off);
            if (rc == 0)
                rc = t_->tvkCtrlSetHwInfoItem(dev, kItemTimeElement, &noScaling, sizeof noScaling);
            if (rc == 0)
                rc = t_->tvkCtrlSetPixelsCfg(dev, config.data(), uint32_t(config.size()), -1);
        } else {
            // The box counts in its enabled pixels only: the hits of each chip are its enabled pixels.
            for (uint32_t chip = 0; chip < 4; ++chip) {
                const std::vector<int16_t> hits = chipHits(2 + chip);
                const uint32_t x0 = (chip % 2) * kChipSide, y0 = (chip / 2) * kChipSide;
                for (uint32_t y = 0; y < kChipSide; ++y)
                    for (uint32_t x = 0; x < kChipSide; ++x) {
                        const size_t i = size_t(y0 + y) * side + x0 + x;
                        config[i] = hits[size_t(y) * kChipSide + x] != 0 && !masked(i) ? kEnabled : 0;
                    }
            }
            rc = t_->tvkCtrlSetSuperMatrixPixCfg(dev, config.data(), uint32_t(config.size()));
        }
        if (rc != 0) {
            error_ = "device " + std::to_string(dev) + " refused its set-up (code " + std::to_string(rc) +
                     "): " + deviceMessage(*t_, dev);
            return false;
        }
        // A mask instance of the device in a chain of its own.
        _FuncItem item{};
        int instance = 0, chain = 0;
        const std::string name = "whole path " + std::to_string(chips);
        const uint32_t id = dev;
        rc = t_->mgrGetFuncItem("chainedit", "Tarvik mask", &item);
        if (rc == 0)
            rc = t_->mgrCreateFilterInst(item.id, name.c_str(), &instance);
        if (rc == 0)
            rc = t_->mgrSetFilterPar(instance, 0, &id, sizeof id);
        if (rc == 0)
            rc = t_->mgrCreateFilterChain("chainedit", name.c_str(), &chain);
        if (rc == 0)
            rc = t_->mgrAddToFilterChain(chain, instance, -1);
        if (rc != 0) {
            error_ = "the mask chain of device " + std::to_string(dev) + " cannot be made (code " +
                     std::to_string(rc) + ")";
            return false;
        }
        auto pipeline = std::make_unique<Pipeline>(t_, dev, chain);
        if (!pipeline->takeBaselineFrame(error_))
            return false;
        pipelines_[chips] = std::move(pipeline);
        return true;
    }

    std::string dir_;
    std::string error_;
    std::unique_ptr<ombrel_test::ScratchManager> manager_;
    const _MgrFuncTable* t_ = nullptr;
    bool subscribed_ = false;
    int dev1_ = -1, dev4_ = -1;
    std::map<int, std::unique_ptr<Pipeline>> pipelines_;
};

std::unique_ptr<App> g_app;
App& app()
{
    if (!g_app)
        g_app = std::make_unique<App>();
    return *g_app;
}

// ---- rows ----

struct Cost {
    double wall = 1e9, cpu = 1e9;
};

struct RowResult {
    double fps = 0, cpuUs = 0;
    double acqUs = 0, maskUs = 0, clustersUs = 0, previewUs = 0;
    double floorUs = -1, floorCpuUs = -1, opencvUs = -1;
    double clustersPerFrame = 0, opencvClusters = -1;
};
std::map<std::string, RowResult> g_results; // by row name

std::string rowName(int chips, Medium m, int perCall)
{
    return std::to_string(chips) + "chip/" + mediumName(m) + "/" + std::to_string(perCall);
}

// Empties a folder and syncs the disk, so that no measurement pays for the one before.
void freshFolder(const std::string& folder)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        fs::remove(entry.path(), ec);
    ::sync();
}

std::string callName(const std::string& folder, int call)
{
    char name[32];
    std::snprintf(name, sizeof name, "/c%04d_.bin", call);
    return folder + name;
}

// The acquisition calls of a row with the frame path on every frame; false with the reason in error.
bool pathRow(Pipeline& p, const std::string& folder, int perCall, Cost& cost, Pipeline::Stages& stages,
             double& acq, std::string& error)
{
    const _MgrFuncTable& t = app().table();
    if (!folder.empty())
        freshFolder(folder);
    p.reset();
    g_active = &p;
    const double cpu0 = processCpu();
    const Clock::time_point begin = Clock::now();
    for (int call = 0; call < kRowFrames / perCall && p.error().empty(); ++call) {
        const std::string name = folder.empty() ? "" : callName(folder, call);
        const uint32_t flags = folder.empty() ? 0 : FSAVE_BINARY;
        if (t.tvkCtrlPerformFrameAcq(p.device(), perCall, 0.0, flags, folder.empty() ? nullptr : name.c_str()) != 0) {
            error = "tvkCtrlPerformFrameAcq of device " + std::to_string(p.device()) +
                    " failed: " + deviceMessage(t, p.device());
            break;
        }
    }
    cost.wall = seconds(Clock::now() - begin);
    cost.cpu = processCpu() - cpu0;
    g_active = nullptr;
    if (error.empty() && !p.error().empty())
        error = p.error();
    if (error.empty() && p.frames() != kRowFrames)
        error = "the frame path saw " + std::to_string(p.frames()) + " of " + std::to_string(kRowFrames) + " frames";
    stages = p.stages();
    acq = cost.wall - stages.sum();
    return error.empty();
}

// The files of each call of a saving row, by name and size, from its folder.
struct File {
    std::string path;
    size_t size;
};
std::vector<std::vector<File>> filesByCall(const std::string& folder, int calls)
{
    std::vector<std::vector<File>> byCall(static_cast<size_t>(calls));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        int call = -1;
        if (std::sscanf(name.c_str(), "c%4d_", &call) == 1 && call >= 0 && call < calls)
            byCall[size_t(call)].push_back({entry.path().string(), size_t(entry.file_size(ec))});
    }
    for (auto& files : byCall)
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    return byCall;
}

// The baseline of the files: each call's files written with open, write, close, then one syncfs.
bool plainRow(const std::string& folder, const std::vector<std::vector<File>>& byCall, Cost& cost,
              std::string& error)
{
    size_t largest = 0;
    for (const auto& files : byCall)
        for (const File& f : files)
            largest = std::max(largest, f.size);
    const std::vector<char> bytes(largest, 'd');
    freshFolder(folder);
    const double cpu0 = processCpu();
    const Clock::time_point begin = Clock::now();
    for (const auto& files : byCall) {
        for (const File& f : files) {
            const int fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            const bool ok = fd >= 0 && ::write(fd, bytes.data(), f.size) == ssize_t(f.size);
            const int why = errno;
            if (fd >= 0)
                ::close(fd);
            if (!ok) {
                error = "plain write of " + f.path + " failed: " + std::strerror(why);
                return false;
            }
        }
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::syncfs(fd) == 0;
        const int why = errno;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            error = "syncfs of " + folder + " failed: " + std::strerror(why);
            return false;
        }
    }
    cost.wall = seconds(Clock::now() - begin);
    cost.cpu = processCpu() - cpu0;
    return true;
}

// The baseline of the clusters on one masked frame: seconds per frame (least of its batches) and the
// number of clusters; -1 without OpenCV.
double opencvClusters(const Pipeline::Frame& frame, double& clusters)
{
#ifdef OMBREL_HAVE_OPENCV
    cv::setNumThreads(1);
    const cv::Mat values(int(frame.height), int(frame.width), CV_16S, const_cast<int16_t*>(frame.values.data()));
    const ClustSettings defaults;
    const double low = std::max(defaults.LowTh, 1.0), high = std::min(defaults.HighTh, 32767.0);
    cv::Mat mask, labels, stats, centroids;
    double best = 1e9;
    int n = 0;
    for (int batch = 0; batch < 5; ++batch) {
        constexpr int kFrames = 50;
        const Clock::time_point begin = Clock::now();
        for (int f = 0; f < kFrames; ++f) {
            cv::inRange(values, low, high, mask);
            n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, cv::CCL_GRANA);
        }
        best = std::min(best, seconds(Clock::now() - begin) / kFrames);
    }
    clusters = n - 1; // label 0 is the background
    return best;
#else
    (void)frame;
    clusters = -1;
    return -1;
#endif
}

std::string rowFolder(Medium m)
{
    if (m == Medium::Memory)
        return "";
    // The disk: the build folder, where the benchmark programs live.
    const std::string root =
        m == Medium::Tmpfs ? std::string("/dev/shm") : plat::moduleFolderOf(reinterpret_cast<const void*>(&kRowFrames));
    return root + "/whole-path-" + std::to_string(::getpid());
}

// One row, measured in this process: the result, or false with the reason in error.
bool measureRow(int chips, Medium medium, int perCall, RowResult& r, std::string& error)
{
    App& a = app();
    Pipeline* p = a.error().empty() ? a.pipeline(chips) : nullptr;
    if (!p) {
        error = a.error();
        return false;
    }
    const std::string folder = rowFolder(medium);
    std::error_code ec;
    if (!folder.empty() && (fs::create_directories(folder, ec), ec)) {
        error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    Cost best, floor;
    Pipeline::Stages stages;
    double acq = 0;
    std::vector<std::vector<File>> files;
    for (int round = 0; round < rounds(chips) && error.empty(); ++round) {
        Cost c;
        Pipeline::Stages s;
        double a0 = 0;
        if (!pathRow(*p, folder, perCall, c, s, a0, error))
            break;
        if (c.wall < best.wall) {
            best.wall = c.wall;
            stages = s;
            acq = a0;
        }
        best.cpu = std::min(best.cpu, c.cpu);
        if (folder.empty())
            continue;
        if (files.empty()) {
            files = filesByCall(folder, kRowFrames / perCall);
            size_t count = 0;
            for (const auto& call : files)
                count += call.size();
            if (count != 2 * size_t(kRowFrames)) {
                error = "the saving calls left " + std::to_string(count) + " files in " + folder +
                        " instead of a data file and a description file a frame";
                break;
            }
        }
        if (plainRow(folder, files, c, error)) {
            floor.wall = std::min(floor.wall, c.wall);
            floor.cpu = std::min(floor.cpu, c.cpu);
        }
    }
    if (error.empty()) {
        const double opencv = opencvClusters(p->baselineFrame(), r.opencvClusters);
        r.opencvUs = opencv < 0 ? -1 : 1e6 * opencv;
    }
    if (!folder.empty())
        fs::remove_all(folder, ec);
    if (!error.empty())
        return false;
    const double perFrame = 1e6 / kRowFrames;
    r.fps = kRowFrames / best.wall;
    r.cpuUs = best.cpu * perFrame;
    r.acqUs = acq * perFrame;
    r.maskUs = stages.mask * perFrame;
    r.clustersUs = stages.clusters * perFrame;
    r.previewUs = stages.preview * perFrame;
    r.clustersPerFrame = p->clustersPerFrame();
    if (!folder.empty()) {
        r.floorUs = floor.wall * perFrame;
        r.floorCpuUs = floor.cpu * perFrame;
    }
    return true;
}

// A row's result as one line between processes.
constexpr const char* kResultFormat = "ok %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf";
std::string resultLine(const RowResult& r)
{
    char line[512];
    std::snprintf(line, sizeof line, "ok %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", r.fps, r.cpuUs,
                  r.acqUs, r.maskUs, r.clustersUs, r.previewUs, r.floorUs, r.floorCpuUs, r.opencvUs,
                  r.clustersPerFrame, r.opencvClusters);
    return line;
}
bool parseResult(const std::string& line, RowResult& r)
{
    return std::sscanf(line.c_str(), kResultFormat, &r.fps, &r.cpuUs, &r.acqUs, &r.maskUs, &r.clustersUs,
                       &r.previewUs, &r.floorUs, &r.floorCpuUs, &r.opencvUs, &r.clustersPerFrame,
                       &r.opencvClusters) == 11;
}

// The option that makes the program measure one row and print its result line (see main).
constexpr const char* kRowOption = "--whole-path-row";

// Runs the row in a process of its own: how fast the frame path is depends on what the process did before
// (the C library keeps or returns freed frame memory by the sizes it has seen), so no row inherits another's.
bool rowInChild(int chips, Medium medium, int perCall, RowResult& r, std::string& error)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("no pipe to a row's process: ") + std::strerror(errno);
        return false;
    }
    // This very program, also when its file was replaced since it started.
    const char* self = "/proc/self/exe";
    const std::string c = std::to_string(chips), m = std::to_string(int(medium)), n = std::to_string(perCall);
    char* args[] = {const_cast<char*>(self), const_cast<char*>(kRowOption), const_cast<char*>(c.c_str()),
                    const_cast<char*>(m.c_str()), const_cast<char*>(n.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            text.append(buffer, size_t(got));
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    if (spawned != 0) {
        error = std::string("cannot start ") + self + " for a row: " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (text.rfind("ok ", 0) == 0 && parseResult(text, r))
        return true;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    error = !text.empty() ? text
            : WIFSIGNALED(status) ? "the row's process ended by signal " + std::to_string(WTERMSIG(status))
                                  : "the row's process ended with " + std::to_string(WEXITSTATUS(status)) +
                                        " and no result";
    return false;
}

void wholePath(benchmark::State& state, int chips, Medium medium, int perCall)
{
    RowResult r;
    std::string error;
    for (auto _ : state)
        if (!rowInChild(chips, medium, perCall, r, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    g_results[rowName(chips, medium, perCall)] = r;
    state.counters["fps"] = r.fps;
    state.counters["x_link"] = r.fps / linkFps(chips);
    state.counters["cpu_us"] = r.cpuUs;
    state.counters["acq_us"] = r.acqUs;
    if (r.floorUs >= 0) {
        state.counters["floor_us"] = r.floorUs;
        state.counters["floor_cpu_us"] = r.floorCpuUs;
    }
    state.counters["mask_us"] = r.maskUs;
    state.counters["clusters_us"] = r.clustersUs;
    if (r.opencvUs >= 0)
        state.counters["opencv_us"] = r.opencvUs;
    state.counters["preview_us"] = r.previewUs;
}

void printTable()
{
    std::printf("\nwhole path, per frame (us); floor = plain writes of the same files + one syncfs per call\n");
    std::printf("%-18s %8s %7s %6s %5s  %8s %8s %8s %9s %8s %8s %8s  %s\n", "row", "fps", "x link", "goal", "met",
                "acq", "floor", "mask", "clusters", "opencv", "preview", "cpu", "clusters a frame (plug-in/opencv)");
    for (const int chips : {1, 4})
        for (const Medium m : {Medium::Memory, Medium::Tmpfs, Medium::Disk})
            for (const int perCall : kCallSizes) {
                const std::string name = rowName(chips, m, perCall);
                const auto it = g_results.find(name);
                if (it == g_results.end())
                    continue;
                const RowResult& r = it->second;
                const double goal = goalFps(chips, m, perCall);
                char floor[16] = "-", opencv[16] = "-", goalText[16] = "-", found[32];
                if (r.floorUs >= 0)
                    std::snprintf(floor, sizeof floor, "%.1f", r.floorUs);
                if (r.opencvUs >= 0)
                    std::snprintf(opencv, sizeof opencv, "%.1f", r.opencvUs);
                if (goal > 0)
                    std::snprintf(goalText, sizeof goalText, ">=%.0f", goal);
                if (r.opencvClusters >= 0)
                    std::snprintf(found, sizeof found, "%.1f/%.0f", r.clustersPerFrame, r.opencvClusters);
                else
                    std::snprintf(found, sizeof found, "%.1f/-", r.clustersPerFrame);
                std::printf("%-18s %8.0f %6.2fx %6s %5s  %8.1f %8s %8.1f %9.1f %8s %8.1f %8.1f  %s\n", name.c_str(),
                            r.fps, r.fps / linkFps(chips), goalText, goal > 0 ? (r.fps >= goal ? "yes" : "NO") : "-",
                            r.acqUs, floor, r.maskUs, r.clustersUs, opencv, r.previewUs, r.cpuUs, found);
            }
}

} // namespace

int main(int argc, char** argv)
{
    // A row's own process: <program> --whole-path-row <chips> <medium> <frames per call>; the result line
    // (or the reason of a failure) goes to stdout.
    if (argc == 5 && std::strcmp(argv[1], kRowOption) == 0) {
        RowResult r;
        std::string error;
        const bool ok = measureRow(std::atoi(argv[2]), Medium(std::atoi(argv[3])), std::atoi(argv[4]), r, error);
        g_app.reset();
        std::fputs(ok ? resultLine(r).c_str() : (error + "\n").c_str(), stdout);
        return ok ? 0 : 1;
    }
    for (const int chips : {1, 4})
        for (const Medium m : {Medium::Memory, Medium::Tmpfs, Medium::Disk})
            for (const int perCall : kCallSizes)
                benchmark::RegisterBenchmark(("WholePath/" + rowName(chips, m, perCall)).c_str(),
                                             [=](benchmark::State& s) { wholePath(s, chips, m, perCall); })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
