// Acquisitions that save numbered files, and the memory a long acquisition leaves behind, on the simulated
// detector (256 x 256 i16 frames, zero exposure, no noise):
//   SavingStage/<medium>/<frames per call>
//                     Frames saved as binary files with description files by calls of 1, 10, 100 or 1000 frames
//                     each (every call under names of its own), on disk (the build tree's folder) and on tmpfs
//                     (/dev/shm), durable when each call returns. The saving stage is what saving adds to the
//                     same calls without files (FSAVE_NOFILE): wall time and the CPU time of all the process's
//                     threads (the sync worker's too). Beside it, from the same run, the same files (same names,
//                     same bytes) written by hand with open, write, close and made durable at each call's end
//                     the cheapest way its size allows - the durable floor: for one frame an fsync of each of
//                     its two files and of the folder, for more one syncfs. The ways are measured in turns, in
//                     blocks of 100 frames (or one call of 1000), 3000 frames each in all; each figure is the
//                     way's best block (the machine's other load only adds time). After every block its files
//                     are removed and the file system synced, so that no block pays for another. Per frame:
//                       stage_us, stage_cpu_us      the saving stage
//                       floor_us, floor_cpu_us      the durable floor of this call size
//                       x_floor, x_floor_cpu        stage / floor (target: <= 1.3 each)
//                       fsync_each_us, syncfs_us    both ways of making the plain writes durable
//                       plain_us                    the plain writes alone, not durable
//                       renamed_us, renamed_cpu_us  the floor's files each written to a temporary and
//                                                   renamed into place (what keeps a killed save from
//                                                   leaving a partial file), made durable as the floor
//                       fps, nosave_fps             frames/s of the calls with files, and without
//                       threads_added               threads that a further saving call leaves or shows
//                                                   in its acqCompl, beyond those before it (target: 0)
//   Memory/closeFrames  RSS before a 1000-frame acquisition kept in memory, after it, and after closeFrames
//                       (target: back within 16 MB of before); close_ms is the longest closeFrames.
// The device-control library runs on a private copy of tvkHwDummy.so in a scratch module folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/module.h"
#include "ctrl/tvk_ctrl.h"
#include "pluginfw/file_names.h"
#include "pluginfw/tvk_utils.h"
#include "bench_device.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPixels = 65536;
constexpr int kRowFrames = 1000;
constexpr int kBlockFrames = 100;
constexpr int kMemoryFrames = 1000;
constexpr int kRounds = 3;
constexpr int kItemPoissonNoise = 1;

// The simulated device without noise.
struct Setup : bench::OneDummyDevice {
    Setup() : OneDummyDevice("series-bench")
    {
        if (!error.empty())
            return;
        const int32_t noiseOff = 0;
        setHwInfoItem(0, kItemPoissonNoise, &noiseOff, sizeof noiseOff);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

std::string deviceError()
{
    int code = 0;
    const char* text = nullptr;
    getInfoMsg(0, &code, &text);
    return text ? text : "";
}

// Wall and CPU seconds of all the process's threads.
struct Cost {
    double wall = 1e9;
    double cpu = 1e9;
    void keepLeast(const Cost& c)
    {
        wall = std::min(wall, c.wall);
        cpu = std::min(cpu, c.cpu);
    }
};

double processCpu()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class Meter {
public:
    Meter() : wall_(Clock::now()), cpu_(processCpu()) {}
    Cost cost() const
    {
        return {std::chrono::duration<double>(Clock::now() - wall_).count(), processCpu() - cpu_};
    }

private:
    Clock::time_point wall_;
    double cpu_;
};

// The name a call is given, and the names of the data files it writes (numbered when it has several).
std::string callName(const std::string& folder, int call)
{
    char name[32];
    std::snprintf(name, sizeof name, "/c%04d_.bin", call);
    return folder + name;
}

std::vector<std::string> dataFilesOf(const std::string& name, int frames)
{
    if (frames == 1)
        return {name};
    const int digits = static_cast<int>(std::to_string(frames - 1).size());
    std::vector<std::string> files;
    char indexed[512];
    for (int f = 0; f < frames; ++f)
        files.emplace_back(makeIndexedFileName(indexed, name.c_str(), f, digits));
    return files;
}

std::string dscOf(const std::string& data)
{
    return data.substr(0, data.size() - 3) + "dsc";
}

size_t fileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<size_t>(size);
}

// Empties a folder and syncs its file system, so that the next measurement pays for nothing left by this
// one. Every measurement writes new names, as acquisitions usually do (a file replaced by a rename may cost
// its file system an early write-back).
void emptyFolder(const std::string& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove(entry.path(), ec);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// How a block of a row's calls is made: saved by the device-control library (with the flags), or written by
// hand and made durable at each call's end as asked.
enum class Way { Save, NoSave, FsyncEach, Syncfs, Plain, Renamed };

struct Files {
    std::vector<char> data;
    std::vector<char> dsc;
};

// Writes a file with open, write, close; renamed: through a temporary renamed into place.
bool plainWrite(const std::string& path, const std::vector<char>& bytes, bool fsyncIt, bool renamed)
{
    const std::string written = renamed ? path + ".~tmp" : path;
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | (renamed ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (ok && fsyncIt)
        ok = ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && (!renamed || ::rename(written.c_str(), path.c_str()) == 0);
}

// One block of calls (the calls numbered from firstCall on): its cost, or false with *error.
bool block(Way way, const std::string& folder, int perCall, int firstCall, int calls, const Files& files,
           Cost* cost, std::string* error)
{
    const Meter meter;
    for (int call = firstCall; call < firstCall + calls; ++call) {
        const std::string name = callName(folder, call);
        if (way == Way::Save || way == Way::NoSave) {
            const uint32_t flags = way == Way::Save ? FSAVE_BINARY : FSAVE_BINARY | FSAVE_NOFILE;
            if (performFrameAcq(0, perCall, 0.0, flags, name.c_str()) != 0) {
                *error = "performFrameAcq failed: " + deviceError();
                return false;
            }
            continue;
        }
        // The plain writes of the same files: per frame its description file and its data file.
        const bool fsyncEach = way == Way::FsyncEach || (way == Way::Renamed && perCall == 1);
        for (const std::string& file : dataFilesOf(name, perCall))
            if (!plainWrite(dscOf(file), files.dsc, fsyncEach, way == Way::Renamed) ||
                !plainWrite(file, files.data, fsyncEach, way == Way::Renamed)) {
                *error = "plain write of " + file + " failed";
                return false;
            }
        if (way == Way::Plain)
            continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int r = fd < 0 ? -1 : fsyncEach ? ::fsync(fd) : ::syncfs(fd);
        if (fd >= 0)
            ::close(fd);
        if (r != 0) {
            *error = "sync of " + folder + " failed";
            return false;
        }
    }
    *cost = meter.cost();
    return true;
}

size_t threadCount()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

size_t g_mostThreads = 0;
void countThreads(int)
{
    g_mostThreads = std::max(g_mostThreads, threadCount());
}

void savingStage(benchmark::State& state, const std::string& root)
{
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int perCall = static_cast<int>(state.range(0));
    const std::string folder = root + "/series-bench-" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        state.SkipWithError(("cannot create " + folder + ": " + ec.message()).c_str());
        return;
    }
    std::string error;

    // The files a call writes, from a first call's files.
    Files files;
    Cost cost;
    if (!block(Way::Save, folder, perCall, 0, 1, files, &cost, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string first = dataFilesOf(callName(folder, 0), perCall)[0];
    files.data.assign(fileSize(first), 'd');
    files.dsc.assign(fileSize(dscOf(first)), 't');
    emptyFolder(folder);

    // Blocks of at least kBlockFrames frames, the ways in turns, so that a busy spell of the machine falls on
    // all of them alike; each way's figure is its best block (the machine's other load only adds time).
    const int blockFrames = std::max(perCall, kBlockFrames);
    const int callsPerBlock = blockFrames / perCall;
    const int blocks = std::max(kRowFrames / blockFrames, 1) * kRounds;
    const Way ways[] = {Way::Save, Way::NoSave, Way::FsyncEach, Way::Syncfs, Way::Plain, Way::Renamed};
    Cost best[std::size(ways)];
    for (auto _ : state) {
        for (int b = 0; b < blocks && error.empty(); ++b) {
            for (size_t w = 0; w < std::size(ways) && error.empty(); ++w) {
                if (block(ways[w], folder, perCall, b * callsPerBlock, callsPerBlock, files, &cost, &error))
                    best[w].keepLeast(cost);
                emptyFolder(folder);
            }
        }
    }
    // One more saving call, watching the threads at each frame's completion and after it.
    const size_t before = threadCount();
    g_mostThreads = before;
    setCbAcqCompl(&countThreads);
    if (error.empty() && performFrameAcq(0, perCall, 0.0, FSAVE_BINARY, callName(folder, 0).c_str()) != 0)
        error = "performFrameAcq failed: " + deviceError();
    setCbAcqCompl(nullptr);
    countThreads(0);
    std::filesystem::remove_all(folder, ec);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const Cost& save = best[0];
    const Cost& noSave = best[1];
    const Cost& fsyncEach = best[2];
    const Cost& syncfs = best[3];
    const Cost& plain = best[4];
    const Cost& renamed = best[5];
    const Cost& floor = perCall == 1 ? fsyncEach : syncfs;
    const double perFrame = 1e6 / blockFrames;
    const double stageWall = save.wall - noSave.wall;
    const double stageCpu = save.cpu - noSave.cpu;
    state.counters["stage_us"] = stageWall * perFrame;
    state.counters["stage_cpu_us"] = stageCpu * perFrame;
    state.counters["floor_us"] = floor.wall * perFrame;
    state.counters["floor_cpu_us"] = floor.cpu * perFrame;
    state.counters["x_floor"] = stageWall / floor.wall;
    state.counters["x_floor_cpu"] = stageCpu / floor.cpu;
    state.counters["fsync_each_us"] = fsyncEach.wall * perFrame;
    state.counters["syncfs_us"] = syncfs.wall * perFrame;
    state.counters["plain_us"] = plain.wall * perFrame;
    state.counters["renamed_us"] = renamed.wall * perFrame;
    state.counters["renamed_cpu_us"] = renamed.cpu * perFrame;
    state.counters["fps"] = blockFrames / save.wall;
    state.counters["nosave_fps"] = blockFrames / noSave.wall;
    state.counters["threads_added"] = static_cast<double>(g_mostThreads - before);
}

void BM_SavingStage_Disk(benchmark::State& state)
{
    // The build tree: the benchmark programs live in build/bench.
    savingStage(state, plat::moduleFolderOf(reinterpret_cast<const void*>(&kPixels)));
}

void BM_SavingStage_Tmpfs(benchmark::State& state)
{
    if (!std::filesystem::is_directory("/dev/shm")) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    savingStage(state, "/dev/shm");
}

// Resident set size in MB.
double rssMB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1.0;
    long pages = 0;
    long resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20) : -1.0;
}

void BM_Memory_CloseFrames(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // Repeated rounds, as in a session with many acquisitions; each is measured against the RSS before
    // the first.
    const double before = rssMB();
    double acquired = 0, closed = 0, kept = 0, closeSeconds = 0;
    for (auto _ : state) {
        if (performFrameAcq(0, kMemoryFrames, 0.0, 0, nullptr) != 0) {
            state.SkipWithError(("performFrameAcq failed: " + deviceError()).c_str());
            return;
        }
        acquired = rssMB();
        const Clock::time_point begin = Clock::now();
        closeFrames(0);
        closeSeconds = std::max(closeSeconds, std::chrono::duration<double>(Clock::now() - begin).count());
        closed = rssMB();
        kept = std::max(kept, closed - before);
    }
    state.counters["rss_before_MB"] = before;
    state.counters["rss_acquired_MB"] = acquired;
    state.counters["rss_closed_MB"] = closed;
    state.counters["kept_MB"] = kept;
    state.counters["target_MB"] = 16;
    state.counters["close_ms"] = closeSeconds * 1e3;
}

BENCHMARK(BM_SavingStage_Disk)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SavingStage_Tmpfs)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Memory_CloseFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
